#pragma once

/* What the C codecs share: their error message and the hand-over of decoded pixels. */

#include <stdio.h>

#include "engine/image/ImageCodecs.h"

/* Copies the message into the caller's error buffer (when it has one), cut to fit. */
static inline void codec_set_error(char* error, size_t error_size, const char* message) {
  if (error && error_size > 0) {
    snprintf(error, error_size, "%s", message);
  }
}

/* Gives a complete decode to the caller, who owns the pixels from here on. */
static inline void codec_hand_over(gamehost_pixels* out, unsigned char* pixels, uint64_t length,
                                   uint32_t width, uint32_t height, int channels) {
  out->pixels = pixels;
  out->length = length;
  out->width = width;
  out->height = height;
  out->channels = channels;
}
