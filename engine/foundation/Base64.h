#pragma once

// Standard Base64 decoding.

#include <cstddef>
#include <cstdint>

// Decodes Base64 text; characters outside the alphabet (spaces, line breaks) are skipped.
// Returns the decoded length with *out holding a malloc-allocated buffer (freed by the
// caller with free()); 0 with *out null on failure or when nothing was decoded.
int64_t base64Decode(const unsigned char* in, size_t inLength, unsigned char** out);
