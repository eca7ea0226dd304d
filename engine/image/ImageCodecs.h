#pragma once

/* PNG and JPEG coding through libpng and libjpeg.
 *
 * Both libraries report errors by jumping out of their own frames (setjmp/longjmp). These functions
 * are written in C so that no such jump can ever skip a C++ destructor: every buffer they own is a
 * plain malloc block that the error path frees by hand. Callers get either a complete result or a
 * failure with a message; a failed call leaves nothing allocated. */

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decoded pixels: rows of width x channels bytes, top row first. */
typedef struct gamehost_pixels {
  unsigned char* pixels; /* malloc block owned by the caller after success */
  uint64_t length;       /* bytes in pixels */
  uint32_t width;
  uint32_t height;
  int channels;          /* 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA */
} gamehost_pixels;

/* Decodes a PNG from memory. Palette images become RGB, grey below 8 bits becomes 8-bit grey,
 * a tRNS chunk becomes an alpha channel, 16-bit samples are stripped to 8. Images wider than
 * max_width or taller than max_height are refused before any pixel memory is allocated.
 * Returns 1 on success; 0 with a message in error (error_size bytes) otherwise. */
int gamehost_png_decode(const unsigned char* data, size_t size, uint32_t max_width,
                        uint32_t max_height, gamehost_pixels* out, char* error, size_t error_size);

/* Decodes a JPEG from memory: greyscale files give 1 channel, every other colour space 3 (RGB);
 * CMYK and YCCK files are converted to RGB here. Same limits and results as the PNG decoder. */
int gamehost_jpeg_decode(const unsigned char* data, size_t size, uint32_t max_width,
                         uint32_t max_height, gamehost_pixels* out, char* error, size_t error_size);

/* Writes 8-bit RGB (channels 3) or RGBA (channels 4) rows as a PNG to an open file. */
int gamehost_png_encode(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                        int channels, char* error, size_t error_size);

/* Writes 8-bit RGB rows as a baseline JPEG of the given quality (1 to 100) to an open file. */
int gamehost_jpeg_encode(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                         int quality, char* error, size_t error_size);

#ifdef __cplusplus
}
#endif
