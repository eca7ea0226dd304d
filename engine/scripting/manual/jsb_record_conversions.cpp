#include "engine/scripting/manual/jsb_record_conversions.h"

#include <cstdio>

#include "engine/scripting/manual/jsb_conversions.h"

namespace {

using engine::renderer::Texture;

// The property when the object has it; false when it is absent.
bool readKey(se::Object* obj, const char* key, se::Value* out) { return obj->getProperty(key, out); }

// Present and not undefined.
bool readDefinedKey(se::Object* obj, const char* key, se::Value* out) {
    return obj->getProperty(key, out) && !out->isUndefined();
}

// Converters whose failure value is 0 or false, as every field of the texture records takes.
template <typename T>
void convertOrZero(bool (*convert)(const se::Value&, T*), const se::Value& v, T* out) {
    if (!convert(v, out)) *out = T();
}

void readUint16(const se::Value& v, uint16_t* out) { convertOrZero(seval_to_uint16, v, out); }
void readUint32(const se::Value& v, uint32_t* out) { convertOrZero(seval_to_uint32, v, out); }
void readInt32(const se::Value& v, int32_t* out) { convertOrZero(seval_to_int32, v, out); }
void readBool(const se::Value& v, bool* out) { convertOrZero(seval_to_boolean, v, out); }
void readFilter(const se::Value& v, uint8_t* out) {
    int8_t filter = 0;
    convertOrZero(seval_to_int8, v, &filter);
    *out = static_cast<uint8_t>(filter);
}

// The bytes of a typed array; false for anything else.
bool typedArrayBytes(const se::Value& v, uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    return v.toObject()->getTypedArrayData(data, length);
}

uint32_t readLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

constexpr size_t kSubImageHeaderBytes = 32;

}  // namespace

bool seval_to_TextureOptions(const se::Value& v, Texture::Options* ret) {
    SE_PRECONDITION2(v.isObject(), false, "Convert parameter to TextureOption failed!");
    se::Object* obj = v.toObject();
    se::Value tmp;

    if (readKey(obj, "images", &tmp) && tmp.isObject() && tmp.toObject()->isArray()) {
        se::Object* images = tmp.toObject();
        uint32_t count = 0;
        images->getArrayLength(&count);
        se::Value item;
        for (uint32_t i = 0; i < count; ++i) {
            if (!images->getArrayElement(i, &item)) continue;
            Texture::Image image;
            if (item.isNull()) {
                ret->images.push_back(image);
            } else if (typedArrayBytes(item, &image.data, &image.length)) {
                ret->images.push_back(image);
            } else {
                fprintf(stderr, "Texture image isn't a typed array object or null!");
                fflush(stderr);
            }
        }
    }

    if (readKey(obj, "genMipmaps", &tmp)) readBool(tmp, &ret->hasMipmap);
    if (readKey(obj, "width", &tmp)) readUint16(tmp, &ret->width);
    if (readKey(obj, "height", &tmp)) readUint16(tmp, &ret->height);
    if (readKey(obj, "glInternalFormat", &tmp)) readUint32(tmp, &ret->glInternalFormat);
    if (readKey(obj, "glFormat", &tmp)) readUint32(tmp, &ret->glFormat);
    if (readKey(obj, "glType", &tmp)) readUint32(tmp, &ret->glType);

    if (readDefinedKey(obj, "anisotropy", &tmp)) readInt32(tmp, &ret->anisotropy);
    if (readDefinedKey(obj, "minFilter", &tmp)) readFilter(tmp, &ret->minFilter);
    if (readDefinedKey(obj, "magFilter", &tmp)) readFilter(tmp, &ret->magFilter);
    if (readDefinedKey(obj, "mipFilter", &tmp)) readFilter(tmp, &ret->mipFilter);
    if (readDefinedKey(obj, "wrapS", &tmp)) readUint16(tmp, &ret->wrapS);
    if (readDefinedKey(obj, "wrapT", &tmp)) readUint16(tmp, &ret->wrapT);
    if (readDefinedKey(obj, "flipY", &tmp)) readBool(tmp, &ret->flipY);
    if (readDefinedKey(obj, "premultiplyAlpha", &tmp)) readBool(tmp, &ret->premultiplyAlpha);
    if (readDefinedKey(obj, "compressed", &tmp)) readBool(tmp, &ret->compressed);
    return true;
}

bool seval_to_TextureImageOption(const se::Value& v, Texture::ImageOption* ret) {
    SE_PRECONDITION2(v.isObject(), false, "Convert parameter to TextureImageOption failed!");
    se::Object* obj = v.toObject();
    se::Value tmp;

    if (readKey(obj, "image", &tmp)) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (typedArrayBytes(tmp, &data, &length)) {
            ret->image.data = data;
            ret->image.length = length;
        }
    }
    if (readKey(obj, "width", &tmp)) readUint16(tmp, &ret->width);
    if (readKey(obj, "level", &tmp)) readInt32(tmp, &ret->level);
    if (readKey(obj, "height", &tmp)) readUint16(tmp, &ret->height);
    if (readKey(obj, "flipY", &tmp)) readBool(tmp, &ret->flipY);
    if (readKey(obj, "premultiplyAlpha", &tmp)) readBool(tmp, &ret->premultiplyAlpha);
    return true;
}

bool seval_to_TextureSubImageOption(const se::Value& v, Texture::SubImageOption* ret) {
    uint8_t* data = nullptr;
    size_t length = 0;
    SE_PRECONDITION2(typedArrayBytes(v, &data, &length), false, "Convert parameter to TextureSubImageOption failed!");
    SE_PRECONDITION2(data && length >= kSubImageHeaderBytes, false,
                     "Texture sub-image data holds %zu bytes, fewer than its 32-byte header", length);
    const uint32_t imageLength = readLittleEndian32(data + 28);
    SE_PRECONDITION2(imageLength <= length - kSubImageHeaderBytes, false,
                     "Texture sub-image header declares %u image bytes, the data holds %zu after the header",
                     imageLength, length - kSubImageHeaderBytes);

    ret->x = static_cast<uint16_t>(readLittleEndian32(data));
    ret->y = static_cast<uint16_t>(readLittleEndian32(data + 4));
    ret->width = static_cast<uint16_t>(readLittleEndian32(data + 8));
    ret->height = static_cast<uint16_t>(readLittleEndian32(data + 12));
    ret->level = static_cast<uint8_t>(readLittleEndian32(data + 16));
    ret->flipY = readLittleEndian32(data + 20) != 0;
    ret->premultiplyAlpha = readLittleEndian32(data + 24) != 0;
    ret->imageDataLength = imageLength;
    ret->imageData = data + kSubImageHeaderBytes;
    return true;
}
