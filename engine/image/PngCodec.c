/* PNG decoding and encoding. Plain C on purpose: libpng leaves its frames with longjmp. */

#include "engine/image/ImageCodecs.h"
#include "engine/image/CodecCommon.h"

#include <png.h>
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

typedef struct png_memory_source {
  const unsigned char* data;
  size_t size;
  size_t offset;
} png_memory_source;

typedef struct png_error_sink {
  char* error;
  size_t error_size;
} png_error_sink;

/* Both structures start with the error buffer, so one handler serves reading and writing. */
static void on_png_error(png_structp png, png_const_charp message) {
  /* Copies libpng's message into the caller's error buffer, then png_longjmp jumps back to the
     setjmp of the decode or encode call that owns this png struct; it never returns. */
  png_error_sink* sink = (png_error_sink*)png_get_error_ptr(png);
  if (sink) {
    codec_set_error(sink->error, sink->error_size, message);
  }
  png_longjmp(png, 1);
}

/* Warnings are dropped, so only a fatal error writes into the caller's error buffer. */
static void on_png_warning(png_structp png, png_const_charp message) {
  (void)png;
  (void)message;
}

static void read_from_memory(png_structp png, png_bytep out, size_t length) {
  png_memory_source* source = (png_memory_source*)png_get_io_ptr(png);
  /* Because offset never exceeds size, the check subtracts rather than adding to offset and cannot
     wrap; a read past the end raises a libpng error that ends the decode. */
  if (!source || length > source->size - source->offset) {
    png_error(png, "pngReaderCallback failed");
  }
  memcpy(out, source->data + source->offset, length);
  source->offset += length;
}

int gamehost_png_decode(const unsigned char* data, size_t size, uint32_t max_width,
                        uint32_t max_height, gamehost_pixels* out, char* error,
                        size_t error_size) {
  png_memory_source source;
  png_error_sink sink;
  png_structp png = NULL;
  png_infop info = NULL;
  /* Volatile because these are assigned after setjmp and read again in the setjmp branch; without
     it their values after png_longjmp would be indeterminate. */
  unsigned char* volatile pixels = NULL;
  png_bytep* volatile rows = NULL;
  png_uint_32 width, height, y;
  int bit_depth, color_type, channels;
  size_t row_bytes;
  uint64_t length;

  /* The output is zeroed first, so every failing return leaves an empty result. */
  memset(out, 0, sizeof(*out));
  /* The 8-byte signature is checked before libpng is set up, so input that is not PNG fails
     without allocating anything. */
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) {
    codec_set_error(error, error_size, "not a PNG file");
    return 0;
  }
  source.data = data;
  source.size = size;
  source.offset = 0;
  sink.error = error;
  sink.error_size = error_size;

  png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!png) {
    codec_set_error(error, error_size, "out of memory");
    return 0;
  }
  info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, NULL, NULL);
    codec_set_error(error, error_size, "out of memory");
    return 0;
  }
  /* Every png_error from here on lands in this branch: rows and pixels are still NULL if the
     failure came before their allocation, and free(NULL) does nothing. */
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, NULL);
    free(rows);
    free(pixels);
    return 0;
  }

  /* With the limits set, libpng itself rejects oversized headers inside png_read_info. */
  png_set_user_limits(png, max_width, max_height);
  png_set_read_fn(png, &source, read_from_memory);
  png_read_info(png, info);

  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  bit_depth = png_get_bit_depth(png, info);
  color_type = png_get_color_type(png, info);
  if (width == 0 || height == 0 || width > max_width || height > max_height || height > 65535) {
    png_error(png, "image size out of range");
  }

  /* The transforms turn every input into 8-bit samples: palette becomes RGB, grey below 8 bits
     becomes 8 bits, tRNS becomes an alpha channel and 16 bits are stripped. A palette image with
     tRNS therefore reads as RGB_ALPHA with 4 channels. */
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
  }
  if (bit_depth == 16) {
    png_set_strip_16(png);
  }
  if (bit_depth < 8) {
    png_set_packing(png);
  }
  png_read_update_info(png, info);

  /* The colour type after png_read_update_info, not the file's own, decides the channel count. */
  switch (png_get_color_type(png, info)) {
    case PNG_COLOR_TYPE_GRAY: channels = 1; break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: channels = 2; break;
    case PNG_COLOR_TYPE_RGB: channels = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: channels = 4; break;
    default: png_error(png, "unsupported colour type"); return 0;
  }
  row_bytes = png_get_rowbytes(png, info);
  /* Rows must be tightly packed 8-bit samples: for width 100 and 4 channels libpng must report 400
     row bytes. */
  if (png_get_bit_depth(png, info) != 8 || row_bytes != (size_t)width * (size_t)channels) {
    png_error(png, "unexpected row layout");
  }
  /* The product is formed in 64 bits and compared with SIZE_MAX, so it cannot silently truncate
     where size_t is 32 bits. */
  length = (uint64_t)row_bytes * (uint64_t)height;
  if (length > (uint64_t)SIZE_MAX) {
    png_error(png, "image too large");
  }
  pixels = (unsigned char*)malloc((size_t)length);
  rows = (png_bytep*)malloc(sizeof(png_bytep) * (size_t)height);
  if (!pixels || !rows) {
    png_error(png, "out of memory");
  }
  /* Every row pointer points into the single pixel block, each one row_bytes after the previous. */
  for (y = 0; y < height; ++y) {
    rows[y] = pixels + (size_t)y * row_bytes;
  }
  png_read_image(png, rows);
  png_read_end(png, NULL);

  png_destroy_read_struct(&png, &info, NULL);
  free(rows);
  /* Only the row table is freed here; the pixel block goes to codec_hand_over together with its
     size and dimensions. */
  codec_hand_over(out, pixels, length, width, height, channels);
  return 1;
}

int gamehost_png_encode(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                        int channels, char* error, size_t error_size) {
  png_error_sink sink;
  png_structp png = NULL;
  png_infop info = NULL;
  uint32_t y;
  size_t row_bytes;

  /* Only 8-bit RGB or RGBA input is accepted, with rows tightly packed at width times channels
     bytes. */
  if (!file || !pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) {
    codec_set_error(error, error_size, "invalid arguments");
    return 0;
  }
  sink.error = error;
  sink.error_size = error_size;
  png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_png_error, on_png_warning);
  if (!png) {
    codec_set_error(error, error_size, "out of memory");
    return 0;
  }
  info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, NULL);
    codec_set_error(error, error_size, "out of memory");
    return 0;
  }
  /* A failure releases only the libpng structures; the FILE is never closed here, on success or
     failure. */
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8,
               channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  row_bytes = (size_t)width * (size_t)channels;
  /* Rows are written top to bottom, each one width times channels bytes after the previous. */
  for (y = 0; y < height; ++y) {
    png_write_row(png, (png_const_bytep)(pixels + (size_t)y * row_bytes));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return 1;
}
