#pragma once

// Standard Base64 encoding and decoding.

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes Base64 text; characters outside the alphabet (spaces, line breaks) are skipped.
// Returns the decoded length with *out holding a malloc-allocated buffer (freed by the
// caller with free()); 0 with *out null on failure or when nothing was decoded.
int64_t base64Decode(const unsigned char* in, size_t inLength, unsigned char** out);

// Encodes bytes as Base64 text in one line (no line breaks), with "=" padding.
std::string base64Encode(const unsigned char* in, size_t inLength);
