#pragma once

// Conversions of engine records that scripts describe as plain objects or typed arrays:
// the texture creation and update options, one whole texture level and one texture
// region. They follow the convention of jsb_conversions.h: bool result, output
// pointer, a top-level value of the wrong kind reported on standard error.
//
// Image data taken from script typed arrays is a pointer into the script's buffer, not
// a copy: it is valid only for the duration of the bound call that converted it.

#include "engine/gfx/Texture.h"
#include "engine/scripting/jswrapper/v8/SeApi.h"

// An object with the keys "images", "genMipmaps", "width", "height",
// "glInternalFormat", "glFormat", "glType", "anisotropy", "minFilter", "magFilter",
// "mipFilter", "wrapS", "wrapT", "flipY", "premultiplyAlpha" and "compressed". Absent
// keys leave the record's values; a value that does not convert gives 0 or false.
bool seval_to_TextureOptions(const se::Value& v, engine::renderer::Texture::Options* ret);

// An object with the keys "image" (a typed array), "width", "level", "height", "flipY"
// and "premultiplyAlpha".
bool seval_to_TextureImageOption(const se::Value& v, engine::renderer::Texture::ImageOption* ret);

// One typed array: a 32-byte header of eight little-endian 32-bit words (x, y, width,
// height, level, flipY, premultiplyAlpha, image byte length) followed by the image
// bytes. Refused, with a report, unless the value is a typed array that holds the whole
// header and the image length it declares.
bool seval_to_TextureSubImageOption(const se::Value& v, engine::renderer::Texture::SubImageOption* ret);
