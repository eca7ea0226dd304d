/* JPEG decoding and encoding. Plain C on purpose: the error manager leaves libjpeg with longjmp. */

#include "engine/image/ImageCodecs.h"
#include "engine/image/CodecCommon.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

/* Decodes JPEG data from memory into rows of 1 or 3 channels, top row first, and writes RGB rows
   as a JPEG to an open file, both through libjpeg. Each entry point installs an error manager
   whose exit handler copies libjpeg's message into the caller's buffer and longjmps back to a
   setjmp placed just before the codec is created. The resume branch destroys the codec state and
   frees whatever rows were allocated so far. CMYK and YCCK sources are read a row at a time into a
   scratch row and converted to RGB in the result. On success the pixel block goes to the caller
   through codec_hand_over. */
typedef struct jpeg_error_jump {
  struct jpeg_error_mgr manager; /* first, so the library's pointer is also ours */
  jmp_buf jump;
  char* error;
  size_t error_size;
} jpeg_error_jump;

/* libjpeg must not get control back from a fatal error, so after formatting its message this jumps
   to the setjmp of the running decode or encode. */
static void on_jpeg_exit(j_common_ptr info) {
  jpeg_error_jump* jump = (jpeg_error_jump*)info->err;
  char message[JMSG_LENGTH_MAX];
  (*info->err->format_message)(info, message);
  codec_set_error(jump->error, jump->error_size, message);
  longjmp(jump->jump, 1);
}

/* Warnings (a truncated file, extra bytes) are not printed; the decode carries on. */
static void on_jpeg_message(j_common_ptr info) {
  (void)info;
}

/* CMYK as Adobe applications write it (and libjpeg with its Adobe marker) is stored inverted:
 * 255 means no ink. Without the marker the values are taken as plain ink amounts. */
static void cmyk_row_to_rgb(const unsigned char* cmyk, unsigned char* rgb, uint32_t width,
                            int inverted) {
  uint32_t x;
  for (x = 0; x < width; ++x) {
    unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
    /* Plain ink amounts are flipped so both cases share the inverted form, where 255 means no ink. */
    if (!inverted) {
      c = 255 - c;
      m = 255 - m;
      y = 255 - y;
      k = 255 - k;
    }
    /* Each channel is the inverted colour times the inverted black, rounded: c 128 with k 255
       gives (32640 + 127) / 255 = 128, and any k of 0 gives 0, black. */
    rgb[0] = (unsigned char)((c * k + 127) / 255);
    rgb[1] = (unsigned char)((m * k + 127) / 255);
    rgb[2] = (unsigned char)((y * k + 127) / 255);
    cmyk += 4;
    rgb += 3;
  }
}

/* Sets up the error manager that reports into error and jumps back to the caller's setjmp. */
static struct jpeg_error_mgr* jpeg_error_init(jpeg_error_jump* jump, char* error,
                                              size_t error_size) {
  struct jpeg_error_mgr* manager = jpeg_std_error(&jump->manager);
  jump->manager.error_exit = on_jpeg_exit;
  jump->manager.output_message = on_jpeg_message;
  jump->error = error;
  jump->error_size = error_size;
  return manager;
}

int gamehost_jpeg_decode(const unsigned char* data, size_t size, uint32_t max_width,
                         uint32_t max_height, gamehost_pixels* out, char* error,
                         size_t error_size) {
  struct jpeg_decompress_struct info;
  jpeg_error_jump jump;
  /* volatile so the error branch sees the pointers as set after setjmp, not stale register copies. */
  unsigned char* volatile pixels = NULL;
  unsigned char* volatile cmyk_row = NULL;
  uint32_t width, height, row_bytes, y;
  int channels, cmyk;
  uint64_t length;

  /* Cleared first so a failed call leaves out empty. */
  memset(out, 0, sizeof(*out));
  /* jpeg_mem_src takes an unsigned long length; larger sizes are refused rather than truncated. */
  if (!data || size < 2 || (unsigned long)size != size) {
    codec_set_error(error, error_size, "not a JPEG file");
    return 0;
  }
  memset(&info, 0, sizeof(info));
  info.err = jpeg_error_init(&jump, error, error_size);
  /* Reached again from on_jpeg_exit; buffers not yet allocated are still NULL, so free skips them. */
  if (setjmp(jump.jump)) {
    jpeg_destroy_decompress(&info);
    free(cmyk_row);
    free(pixels);
    return 0;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, (unsigned long)size);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    codec_set_error(error, error_size, "no JPEG image");
    jpeg_destroy_decompress(&info);
    return 0;
  }
  /* Checked from the header alone, before jpeg_start_decompress and any malloc. */
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > max_width ||
      info.image_height > max_height) {
    codec_set_error(error, error_size, "image size out of range");
    jpeg_destroy_decompress(&info);
    return 0;
  }
  cmyk = 0;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    info.out_color_space = JCS_GRAYSCALE;
  } else if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) {
    info.out_color_space = JCS_CMYK;
    cmyk = 1;
  } else {
    info.out_color_space = JCS_RGB;
  }
  jpeg_start_decompress(&info);

  width = info.output_width;
  height = info.output_height;
  /* CMYK output has 4 components from libjpeg but 3 after conversion; any other layout is refused. */
  channels = cmyk ? 3 : info.output_components;
  if ((channels != 1 && channels != 3) || (cmyk && info.output_components != 4)) {
    codec_set_error(error, error_size, "unexpected JPEG output layout");
    jpeg_destroy_decompress(&info);
    return 0;
  }
  row_bytes = width * (uint32_t)channels;
  /* Worked in 64 bits: 1000 x 500 RGB gives row_bytes 3000 and length 1,500,000. */
  length = (uint64_t)row_bytes * (uint64_t)height;
  if (length > (uint64_t)SIZE_MAX) {
    codec_set_error(error, error_size, "image too large");
    jpeg_destroy_decompress(&info);
    return 0;
  }
  pixels = (unsigned char*)malloc((size_t)length);
  if (cmyk) {
    cmyk_row = (unsigned char*)malloc((size_t)width * 4);
  }
  if (!pixels || (cmyk && !cmyk_row)) {
    codec_set_error(error, error_size, "out of memory");
    jpeg_destroy_decompress(&info);
    free(cmyk_row);
    free(pixels);
    return 0;
  }
  y = 0;
  while (info.output_scanline < height) {
    /* Non-CMYK rows decode straight into place; CMYK rows go to the scratch row and are converted
       into row y. */
    JSAMPROW row = cmyk ? cmyk_row : pixels + (size_t)info.output_scanline * row_bytes;
    y = info.output_scanline;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) {
      break; /* cannot happen with a memory source; never loop forever */
    }
    if (cmyk) {
      cmyk_row_to_rgb(cmyk_row, pixels + (size_t)y * row_bytes, width, info.saw_Adobe_marker);
    }
  }
  if (info.output_scanline < height) {
    /* Rows that could not be read stay defined. */
    memset(pixels + (size_t)info.output_scanline * row_bytes, 0,
           (size_t)(height - info.output_scanline) * row_bytes);
  }
  jpeg_destroy_decompress(&info);
  free(cmyk_row);
  codec_hand_over(out, pixels, length, width, height, channels);
  return 1;
}

int gamehost_jpeg_encode(FILE* file, const unsigned char* pixels, uint32_t width, uint32_t height,
                         int quality, char* error, size_t error_size) {
  struct jpeg_compress_struct info;
  jpeg_error_jump jump;
  size_t row_bytes;

  /* 65500 is libjpeg's largest allowed dimension. */
  if (!file || !pixels || width == 0 || height == 0 || width > 65500 || height > 65500) {
    codec_set_error(error, error_size, "invalid arguments");
    return 0;
  }
  memset(&info, 0, sizeof(info));
  info.err = jpeg_error_init(&jump, error, error_size);
  /* Nothing is allocated by this function, so the error branch only destroys the codec state. */
  if (setjmp(jump.jump)) {
    jpeg_destroy_compress(&info);
    return 0;
  }
  jpeg_create_compress(&info);
  jpeg_stdio_dest(&info, file);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  /* TRUE limits the quantisation tables to baseline values. */
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  row_bytes = (size_t)width * 3;
  /* pixels must hold height rows of width x 3 bytes. */
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = (JSAMPROW)(pixels + (size_t)info.next_scanline * row_bytes);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return 1;
}
