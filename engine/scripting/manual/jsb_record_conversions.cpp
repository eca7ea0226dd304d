/*
 * Converts script objects into texture, effect, program-template and downloader-hint records, and
 * turns download tasks and manifest assets back into plain script objects. Small helpers in the
 * anonymous namespaces do the reading: readKey and readDefinedKey fetch fields, the read* wrappers
 * store 0 or false when a conversion fails, and readScriptSequence walks script arrays while
 * ElementReports gathers per-element refusals into one summary line. Effect conversion nests: an
 * asset array yields techniques, each technique's "_passes" yields passes built by passOf, and
 * each pass's "_properties" become parameters through seval_to_TechniqueParameter. Property
 * getters can run script, so several converters check se::scriptExceptionPending after their
 * reads, and seval_to_Effect_setProperty does all its script reads before it touches any pass.
 */
#include "engine/scripting/manual/jsb_record_conversions.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"

#include "engine/scripting/manual/jsb_conversions.h"

namespace {

using engine::renderer::Texture;

// The property when the object has it; false when it is absent.
bool readKey(se::Object* obj, const char* key, se::Value* out) { return obj->getProperty(key, out); }

// Present and not undefined.
bool readDefinedKey(se::Object* obj, const char* key, se::Value* out) {
    // Unlike readKey, a key that is present but undefined counts as absent here, so the caller's
    // field keeps its earlier value.
    return obj->getProperty(key, out) && !out->isUndefined();
}

// Converters whose failure value is 0 or false, as every field of the texture records takes.
template <typename T>
void convertOrZero(bool (*convert)(const se::Value&, T*), const se::Value& v, T* out) {
    // The output is overwritten even on failure, so a field whose key exists but does not convert
    // ends as 0 or false rather than keeping its earlier value.
    if (!convert(v, out)) *out = T();
}

void readUint16(const se::Value& v, uint16_t* out) { convertOrZero(seval_to_uint16, v, out); }
void readUint32(const se::Value& v, uint32_t* out) { convertOrZero(seval_to_uint32, v, out); }
void readInt32(const se::Value& v, int32_t* out) { convertOrZero(seval_to_int32, v, out); }
void readBool(const se::Value& v, bool* out) { convertOrZero(seval_to_boolean, v, out); }
// The filter goes through a signed 8-bit conversion and is then cast to unsigned, so a script
// value of -1 arrives as 255.
void readFilter(const se::Value& v, uint8_t* out) {
    int8_t filter = 0;
    convertOrZero(seval_to_int8, v, &filter);
    *out = static_cast<uint8_t>(filter);
}

// The bytes of a typed array; false for anything else.
bool typedArrayBytes(const se::Value& v, uint8_t** data, size_t* length) {
    *data = nullptr;
    *length = 0;
    // Plain arrays and ArrayBuffers are refused here; only typed-array views give bytes.
    if (!v.isObject() || !v.toObject()->isTypedArray()) return false;
    return v.toObject()->getTypedArrayData(data, length);
}

// Byte 0 is the least significant, so the bytes 0x78 0x56 0x34 0x12 give 0x12345678 on any host
// byte order.
uint32_t readLittleEndian32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The sub-image header is eight little-endian 32-bit words: x, y, width, height, level, flipY,
// premultiplyAlpha and the image byte count at offset 28.
constexpr size_t kSubImageHeaderBytes = 32;

// One image per mip level, and a texture's 16-bit sides have at most 16 levels.
constexpr uint32_t kMaxTextureImages = 16;

}  // namespace

// Fails only when the value is not an object, when reading the image list threw, when that read is
// not usable, or when a getter left an exception pending; fields whose keys are missing keep what
// *out already held.
bool seval_to_TextureOptions(const se::Value& v, Texture::Options* out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to TextureOption failed!");
    se::Object* obj = v.toObject();
    se::Value field;

    // Only a real array is read, and at most kMaxTextureImages elements of it; any other "images"
    // value leaves out->images as it was.
    if (readKey(obj, "images", &field) && field.isObject() && field.toObject()->isArray()) {
        engine::ElementReports reports;
        const SequenceRead read =
            readScriptSequence(field.toObject(), kMaxTextureImages, [&](uint32_t, const se::Value& item, bool fetched) {
                // An element that was not fetched is passed over without being counted as read or
                // refused.
                if (!fetched) return true;
                reports.element([&] {
                    Texture::Image image;
                    // A null element enters as a default-constructed Image, so the list keeps one
                    // slot per mip level.
                    if (!item.isNull() && !typedArrayBytes(item, &image.data, &image.length)) {
                        // QuietReports::admit decides whether this element's message is printed;
                        // suppressed ones still count toward the summary below.
                        if (engine::QuietReports::admit()) {
                            fprintf(stderr, "Texture image isn't a typed array object or null!\n");
                            fflush(stderr);
                        }
                        return false;
                    }
                    out->images.push_back(image);
                    return true;
                });
                return true;
            });
        // A refused or thrown read drops the images already pushed, so *out never holds part of a
        // list.
        if (read.refused() || read.threw()) out->images.clear();
        if (read.threw()) return false;
        if (reports.quieted())
            SCRIPT_REPORT_ERROR("Convert parameter to TextureOption: %u of its %u images were refused and left out",
                                reports.refused(), reports.read());
        SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert parameter to TextureOption failed!");
    }

    // Keys in this group go through the converter even when they are undefined, so a present key
    // that does not convert stores 0 or false.
    if (readKey(obj, "genMipmaps", &field)) readBool(field, &out->hasMipmap);
    if (readKey(obj, "width", &field)) readUint16(field, &out->width);
    if (readKey(obj, "height", &field)) readUint16(field, &out->height);
    if (readKey(obj, "glInternalFormat", &field)) readUint32(field, &out->glInternalFormat);
    if (readKey(obj, "glFormat", &field)) readUint32(field, &out->glFormat);
    if (readKey(obj, "glType", &field)) readUint32(field, &out->glType);

    // Keys in this group skip undefined, so a script can leave a default in place by passing
    // undefined.
    if (readDefinedKey(obj, "anisotropy", &field)) readInt32(field, &out->anisotropy);
    if (readDefinedKey(obj, "minFilter", &field)) readFilter(field, &out->minFilter);
    if (readDefinedKey(obj, "magFilter", &field)) readFilter(field, &out->magFilter);
    if (readDefinedKey(obj, "mipFilter", &field)) readFilter(field, &out->mipFilter);
    if (readDefinedKey(obj, "wrapS", &field)) readUint16(field, &out->wrapS);
    if (readDefinedKey(obj, "wrapT", &field)) readUint16(field, &out->wrapT);
    if (readDefinedKey(obj, "flipY", &field)) readBool(field, &out->flipY);
    if (readDefinedKey(obj, "premultiplyAlpha", &field)) readBool(field, &out->premultiplyAlpha);
    if (readDefinedKey(obj, "compressed", &field)) readBool(field, &out->compressed);
    // A getter that threw left its field and every later one unread.
    return !se::scriptExceptionPending();
}

// The image is taken only when "image" is a typed array; anything else leaves out->image unchanged
// and is not an error.
bool seval_to_TextureImageOption(const se::Value& v, Texture::ImageOption* out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to TextureImageOption failed!");
    se::Object* obj = v.toObject();
    se::Value field;

    if (readKey(obj, "image", &field)) {
        uint8_t* data = nullptr;
        size_t length = 0;
        if (typedArrayBytes(field, &data, &length)) {
            out->image.data = data;
            out->image.length = length;
        }
    }
    if (readKey(obj, "width", &field)) readUint16(field, &out->width);
    if (readKey(obj, "level", &field)) readInt32(field, &out->level);
    if (readKey(obj, "height", &field)) readUint16(field, &out->height);
    if (readKey(obj, "flipY", &field)) readBool(field, &out->flipY);
    if (readKey(obj, "premultiplyAlpha", &field)) readBool(field, &out->premultiplyAlpha);
    return !se::scriptExceptionPending();
}

// The whole value is one typed array: a 32-byte header followed by the pixel bytes. No key is
// read, so no script runs.
bool seval_to_TextureSubImageOption(const se::Value& v, Texture::SubImageOption* out) {
    uint8_t* data = nullptr;
    size_t length = 0;
    SCRIPT_REQUIRE(typedArrayBytes(v, &data, &length), false, "Convert parameter to TextureSubImageOption failed!");
    // The length check comes before any header word is read, so none of the eight 4-byte reads
    // below can go past the data.
    SCRIPT_REQUIRE(data && length >= kSubImageHeaderBytes, false,
                     "Texture sub-image data holds %zu bytes, fewer than its 32-byte header", length);
    const uint32_t imageLength = readLittleEndian32(data + 28);
    // The subtraction cannot wrap because the length is at least 32 here; for a 100-byte array the
    // header may declare at most 68 image bytes, so 70 is refused.
    SCRIPT_REQUIRE(imageLength <= length - kSubImageHeaderBytes, false,
                     "Texture sub-image header declares %u image bytes, the data holds %zu after the header",
                     imageLength, length - kSubImageHeaderBytes);

    // Each header word is truncated to its field's width: a word of 0x00012345 gives x = 0x2345,
    // and a level word of 300 gives 44.
    out->x = static_cast<uint16_t>(readLittleEndian32(data));
    out->y = static_cast<uint16_t>(readLittleEndian32(data + 4));
    out->width = static_cast<uint16_t>(readLittleEndian32(data + 8));
    out->height = static_cast<uint16_t>(readLittleEndian32(data + 12));
    out->level = static_cast<uint8_t>(readLittleEndian32(data + 16));
    out->flipY = readLittleEndian32(data + 20) != 0;
    out->premultiplyAlpha = readLittleEndian32(data + 24) != 0;
    out->imageDataLength = imageLength;
    // imageData points into the same bytes the typed array handed over, just past the header, and
    // imageDataLength bounds it by the check above.
    out->imageData = data + kSubImageHeaderBytes;
    return true;
}

// ---------------------------------------------------------------------------------------
// Effect records

namespace {

using engine::RefVector;
using engine::renderer::EffectBase;
using engine::renderer::Pass;
using engine::renderer::ProgramLib;
using engine::renderer::Technique;
using Parameter = engine::renderer::Technique::Parameter;
using ParamType = Parameter::Type;

bool isIntegerType(ParamType t) {
    return t == ParamType::INT || t == ParamType::INT2 || t == ParamType::INT3 || t == ParamType::INT4;
}

// Matrix and colour types count as float types, so they share the float paths for scalar,
// typed-array and copied values.
bool isFloatType(ParamType t) {
    switch (t) {
        case ParamType::FLOAT:
        case ParamType::FLOAT2:
        case ParamType::FLOAT3:
        case ParamType::FLOAT4:
        case ParamType::MAT2:
        case ParamType::MAT3:
        case ParamType::MAT4:
        case ParamType::COLOR3:
        case ParamType::COLOR4:
            return true;
        default:
            return false;
    }
}

// A Number key of the record read as an unsigned 32-bit value; `fallback` when absent or not a Number.
uint32_t numberKey(se::Object* obj, const char* key, uint32_t fallback) {
    se::Value v;
    uint32_t value = fallback;
    if (readKey(obj, key, &v) && v.isNumber()) seval_to_uint32(v, &value);
    return value;
}

// Only a real Boolean is read: a Number 1 or a string gives the fallback rather than true.
bool booleanKey(se::Object* obj, const char* key, bool fallback) {
    se::Value v;
    return readKey(obj, key, &v) && v.isBoolean() ? v.toBoolean() : fallback;
}

// The native texture of a script object; null for anything else.
engine::renderer::Texture* textureOf(const se::Value& v) {
    engine::renderer::Texture* texture = nullptr;
    // Any value the native-pointer conversion rejects, such as a Number or an unbound object,
    // gives null rather than an error.
    if (!seval_to_native_ptr(v, &texture)) return nullptr;
    return texture;
}

// The textures of a script array (an element that is not a texture gives null); a sparse array is
// refused, leaving *textures empty.
SequenceRead texturesOf(se::Object* array, std::vector<engine::renderer::Texture*>* textures) {
    // The fetched flag is ignored, so each visited element adds exactly one entry and keeps its
    // position in the list; an element that is not a texture adds null.
    const SequenceRead read = readScriptSequence(array, kAnySequenceLength, [&](uint32_t, const se::Value& e, bool) {
        textures->push_back(textureOf(e));
        return true;
    });
    if (read.refused()) textures->clear();
    return read;
}

// A parameter of the type from `count` values of the bytes (count x elements x 4 of them).
Parameter numericParameter(const std::string& name, ParamType type, const uint8_t* bytes, size_t count) {
    if (isIntegerType(type)) return Parameter(name, type, reinterpret_cast<const int32_t*>(bytes), count);
    return Parameter(name, type, reinterpret_cast<const float*>(bytes), count);
}

// Calls fn(object) for each element of a script array or array-like that is an object, in order,
// while fn answers true.
template <typename Fn>
SequenceRead forEachObjectElement(se::Object* array, Fn&& fn) {
    // Elements that were not fetched or are not objects are skipped and the walk goes on; only fn
    // answering false stops it.
    return readScriptSequence(array, kAnySequenceLength, [&](uint32_t, const se::Value& element, bool fetched) {
        return !fetched || !element.isObject() || fn(element);
    });
}

// One pass record: the pass, with its stage and every render-state word.
Pass* passOf(se::Object* record) {
    se::Value field;
    Pass::Properties properties;
    engine::ValueMap defines;
    std::string programName;
    if (readKey(record, "_properties", &field) && field.isObject()) seval_to_EffectProperty(field, &properties);
    if (readKey(record, "_defines", &field) && field.isObject()) seval_to_ccvaluemap(field, &defines);
    if (readKey(record, "_programName", &field) && field.isString()) programName = field.toString();

    // Nothrow allocation, so an out-of-memory failure shows up as a null pass, which the caller
    // counts as a refused element.
    auto* pass = new (std::nothrow) Pass(programName, properties, defines);
    if (!pass) return nullptr;
    if (readKey(record, "_stage", &field) && field.isString()) pass->setStage(field.toString());

    // A key the record lacks takes the pass's own default word.
    const int32_t* defaults = Pass::kDefaultStates;
    // The word index in each read call picks the default from kDefaultStates; a Number in the
    // record is truncated to 16 bits, so 0x10405 becomes 0x0405.
    auto read16 = [&](const char* key, size_t word) {
        return static_cast<uint16_t>(numberKey(record, key, static_cast<uint32_t>(defaults[word])));
    };
    auto read8 = [&](const char* key, size_t word) {
        return static_cast<uint8_t>(numberKey(record, key, static_cast<uint32_t>(defaults[word])));
    };
    // Going through uint32 and back to int32 keeps negative defaults intact: -1 becomes 4294967295
    // and returns to -1.
    auto read32 = [&](const char* key, size_t word) {
        return static_cast<int32_t>(numberKey(record, key, static_cast<uint32_t>(defaults[word])));
    };
    pass->setCullMode(read16("_cullMode", 0));
    pass->setBlend(booleanKey(record, "_blend", defaults[1] != 0), read16("_blendEq", 2), read16("_blendSrc", 3),
                   read16("_blendDst", 4), read16("_blendAlphaEq", 5), read16("_blendSrcAlpha", 6),
                   read16("_blendDstAlpha", 7), numberKey(record, "_blendColor", static_cast<uint32_t>(defaults[8])));
    pass->setDepth(booleanKey(record, "_depthTest", defaults[9] != 0),
                   booleanKey(record, "_depthWrite", defaults[10] != 0), read16("_depthFunc", 11));
    pass->setStencilFront(read16("_stencilFuncFront", 13), read32("_stencilRefFront", 14),
                          read8("_stencilMaskFront", 15), read16("_stencilFailOpFront", 16),
                          read16("_stencilZFailOpFront", 17), read16("_stencilZPassOpFront", 18),
                          read8("_stencilWriteMaskFront", 19));
    pass->setStencilBack(read16("_stencilFuncBack", 20), read32("_stencilRefBack", 21), read8("_stencilMaskBack", 22),
                         read16("_stencilFailOpBack", 23), read16("_stencilZFailOpBack", 24),
                         read16("_stencilZPassOpBack", 25), read8("_stencilWriteMaskBack", 26));
    // A getter that threw left its key and every later one unread: no pass of half a record.
    if (se::scriptExceptionPending()) {
        // The pass is released rather than handed back, since its later state words were never
        // read.
        pass->release();
        return nullptr;
    }
    return pass;
}

// The value of a vector, matrix or colour property from a typed array: a copy, or the array itself.
bool vectorParameter(const std::string& name, ParamType type, const se::Value& value, bool directly,
                     Parameter* out) {
    if (!value.isObject() || !value.toObject()->isTypedArray()) return false;
    se::Object* array = value.toObject();
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!array->getTypedArrayData(&data, &length)) return false;
    // The count is whole values of the type: for a type of 4 elements, a 64-byte array gives 64 /
    // 4 / 4 = 4 values, and trailing bytes that make no whole value are dropped.
    const size_t count = length / 4 / Parameter::getElements(type);
    *out = directly ? Parameter(name, type, array, count) : numericParameter(name, type, data, count);
    return true;
}

}  // namespace

// Walks the object elements of an array, converting each through seval_to_EffectTechnique and
// appending it to *out. Non-object elements are skipped, and the answer is true only when the
// whole array was read.
bool seval_to_EffectAsset(const se::Value& v, RefVector<Technique*>* out) {
    SCRIPT_REQUIRE(v.isObject() && v.toObject()->isArray(), false, "Convert Effect Asset Failed!");
    // A technique that fails ends the read; those that only reported problems are kept.
    engine::ElementReports reports;
    const SequenceRead read = forEachObjectElement(v.toObject(), [&](const se::Value& element) {
        Technique* technique = nullptr;
        // A failed technique answers false to the walk, which ends it; techniques appended before
        // the failure stay in *out.
        if (!reports.element([&] { return seval_to_EffectTechnique(element, &technique); })) {
            SCRIPT_REPORT_ERROR("Effect Technique Create Failed!");
            return false;
        }
        out->pushBack(technique);
        return true;
    });
    if (read.threw()) return false;
    if (reports.quieted())
        SCRIPT_REPORT_ERROR("Convert Effect Asset: %u of its %u techniques reported problems, the first one's report is "
                            "above",
                            reports.refused(), reports.read());
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert Effect Asset Failed!");
    // A walk stopped early by a failed technique does not end Complete, so the answer is false
    // even though *out is not emptied.
    return read.end == SequenceRead::End::Complete;
}

// Needs an object whose "_passes" is an object that converts; *out is written only on success and
// then holds an autoreleased technique.
bool seval_to_EffectTechnique(const se::Value& v, Technique** out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert Effect Technique failed!");
    se::Object* obj = v.toObject();
    se::Value field;
    // The record's "_name" is not kept.
    if (!readKey(obj, "_passes", &field) || !field.isObject()) return false;
    RefVector<Pass*> passes;
    if (!seval_to_EffectPass(field, &passes)) return false;
    auto* technique = new (std::nothrow) Technique(passes);
    if (!technique) return false;
    technique->autorelease();
    *out = technique;
    return true;
}

// A value that is not an object answers true with nothing appended. A pass that cannot be built is
// counted as refused, and reading goes on with the next element.
bool seval_to_EffectPass(const se::Value& v, RefVector<Pass*>* out) {
    if (!v.isObject()) return true;
    engine::ElementReports reports;
    const SequenceRead read = forEachObjectElement(v.toObject(), [&](const se::Value& element) {
        reports.element([&] {
            Pass* pass = passOf(element.toObject());
            if (!pass) return false;
            pass->autorelease();
            out->pushBack(pass);
            return true;
        });
        return true;
    });
    if (read.threw()) return false;
    if (reports.quieted())
        SCRIPT_REPORT_ERROR("Convert Effect Pass: %u of its %u passes reported problems, the first one's report is above",
                            reports.refused(), reports.read());
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert Effect Pass failed!");
    return true;
}

// Null or undefined empties the map. Otherwise each own key whose value is an object becomes one
// parameter, keyed by hashName(key); non-object values are skipped without a report.
bool seval_to_EffectProperty(const se::Value& v, Pass::Properties* out) {
    if (v.isNullOrUndefined()) {
        out->clear();
        return true;
    }
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to EffectProperty failed!");
    se::Object* obj = v.toObject();
    std::vector<std::string> keys;
    // The key list is taken once, up front, so keys a getter adds later are not visited.
    obj->getAllKeys(&keys);
    engine::ElementReports reports;
    for (const std::string& key : keys) {
        // Script run by listing the keys or by reading a property threw: no later one is read.
        if (se::scriptExceptionPending()) return false;
        reports.element([&] {
            se::Value element;
            if (!obj->getProperty(key.c_str(), &element) || !element.isObject()) return true;
            const size_t hash = engine::renderer::hashName(key);
            // When two keys hash alike, the one listed first keeps its entry and the later one is
            // skipped, though still counted as read.
            if (out->count(hash)) return true;
            Parameter parameter;
            const bool converted = seval_to_TechniqueParameter(element, &parameter);
            out->emplace(hash, std::move(parameter));  // a record that fails enters empty
            return converted;
        });
    }
    if (se::scriptExceptionPending()) return false;
    if (reports.quieted())
        SCRIPT_REPORT_ERROR("Convert parameter to EffectProperty: %u of its %u properties were refused, the first "
                            "one's report is above",
                            reports.refused(), reports.read());
    return true;
}

// Builds one parameter from a record with "name", "type", "size" and "value"; a type that is
// neither numeric nor a texture leaves *out untouched yet answers true.
bool seval_to_TechniqueParameter(const se::Value& v, Parameter* out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to TechniqueParameter failed!");
    se::Object* obj = v.toObject();
    se::Value field;
    // An object that has "updateSubImage" is taken as the texture itself, with an empty name, and
    // none of its other keys is read.
    if (readKey(obj, "updateSubImage", &field)) {
        *out = Parameter("", ParamType::TEXTURE_2D, textureOf(v));
        return true;
    }

    std::string name;
    uint8_t typeCode = 0;
    uint8_t size = 0;
    if (readKey(obj, "name", &field)) seval_to_std_string(field, &name);
    // A missing "type" or "size" stays 0; when present, each must convert to an unsigned 8-bit
    // value or the record fails.
    if (readKey(obj, "type", &field))
        SCRIPT_REQUIRE(seval_to_uint8(field, &typeCode), false, "Convert Parameter type failed!");
    if (readKey(obj, "size", &field))
        SCRIPT_REQUIRE(seval_to_uint8(field, &size), false, "Convert Parameter size failed!");
    const auto type = static_cast<ParamType>(typeCode);
    const bool texture = Parameter::isTexture(type);

    std::vector<engine::renderer::Texture*> textures;
    const uint8_t* bytes = nullptr;
    size_t byteLength = 0;
    bool scalarGiven = false;
    double scalar = 0;
    if (readKey(obj, "value", &field)) {
        // A plain array is allowed only for texture types; it becomes a texture list with one slot
        // per element.
        if (field.isObject() && field.toObject()->isArray()) {
            SCRIPT_REQUIRE(texture, false, "Convert Parameter val failed!");
            const SequenceRead read = texturesOf(field.toObject(), &textures);
            SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert Parameter val failed!");
        } else if (field.isObject() && field.toObject()->isTypedArray()) {
            uint8_t* data = nullptr;
            field.toObject()->getTypedArrayData(&data, &byteLength);
            bytes = data;
        } else if (field.isObject() && field.toObject()->isArrayBuffer()) {
            uint8_t* data = nullptr;
            field.toObject()->getArrayBufferData(&data, &byteLength);
            bytes = data;
        } else if (field.isObject()) {
            if (texture) textures.push_back(textureOf(field));
        } else if (field.isNumber()) {
            scalarGiven = true;
            scalar = field.toNumber();
            // A Number forces size 1, so a texture type given a Number takes the single-texture
            // branch below with no texture.
            size = 1;
        }
    }
    // A getter that threw left its key and every later one unread.
    if (se::scriptExceptionPending()) return false;

    // Numeric types never read "size": the length comes from the bytes, or is exactly one value.
    if (isIntegerType(type) || isFloatType(type)) {
        // Each value has getElements(type) 4-byte words, so a 20-byte buffer for a type of 4
        // elements gives 20 / 16 = 1 value.
        const size_t elementBytes = Parameter::getElements(type) * 4u;
        if (bytes) {
            // The script's bytes, whatever the size says: never more than it holds.
            *out = numericParameter(name, type, bytes, byteLength / elementBytes);
        } else {
            // One value: a Number fills its first element, the others are 0.
            std::vector<uint8_t> one(elementBytes, 0);
            // The value vector starts zeroed, so a type of 2 elements given the Number 7 becomes
            // {7, 0}, and a value that is neither a Number nor bytes becomes all zeros.
            if (scalarGiven) {
                if (isIntegerType(type)) {
                    int32_t i = 0;
                    // field still holds "value", since no key has been read since; integer types
                    // convert from it directly instead of from the double.
                    seval_to_int32(field, &i);
                    memcpy(one.data(), &i, 4);
                } else {
                    const float f = static_cast<float>(scalar);
                    memcpy(one.data(), &f, 4);
                }
            }
            *out = numericParameter(name, type, one.data(), 1);
        }
    } else if (texture) {
        // Any size other than 1, including the default 0, keeps the whole list, which is empty
        // when no value was given.
        if (size == 1) {
            // An array given for one texture: its first element.
            *out = Parameter(name, type, textures.empty() ? nullptr : textures[0]);
        } else {
            *out = Parameter(name, type, textures);
        }
    }
    return true;
}

namespace {

// The passes an effect operation selects: every pass for -1, the one at passIdx, or none (logged).
bool selectPasses(const RefVector<Pass*>& passes, int passIdx, size_t* first, size_t* last) {
    *first = 0;
    *last = passes.size();
    // -1 keeps the full range set above. With 3 passes, passIdx 1 selects [1, 2) and passIdx 3 is
    // logged and selects nothing.
    if (passIdx == -1) return true;
    if (passIdx < 0 || static_cast<size_t>(passIdx) >= passes.size()) {
        engine::log("D/renderer (109): EffectBase::setProperty error passIdx [%d]\n", passIdx);
        return false;
    }
    *first = static_cast<size_t>(passIdx);
    *last = *first + 1;
    return true;
}

}  // namespace

// Sets the named property on every selected pass that already has it, converting the value to that
// pass's existing type. A passIdx out of range or a pass without the property is not an error;
// only a failed texture-list read or a value that is not a matching typed array gives false.
bool seval_to_Effect_setProperty(const std::string& name, const se::Value& value, EffectBase* effect, int passIdx,
                                 bool directly) {
    size_t first = 0;
    size_t last = 0;
    // A list of textures is read before any pass is touched, once: its getters run script, which can
    // clear the effect or give it new techniques and so free the passes selected before the read.
    std::vector<engine::renderer::Texture*> textures;
    const bool textureList = value.isObject() && value.toObject()->isArray();
    if (textureList) {
        // This first selection only decides whether the list must be read; the range is chosen
        // again after the read.
        if (!selectPasses(effect->getPasses(), passIdx, &first, &last)) return true;
        bool needed = false;
        // The texture list is read only when some selected pass has a texture property of this
        // name, so a list given for numeric properties runs no getters.
        for (size_t i = first; i < last && !needed; ++i) {
            const Parameter* existing = effect->getPasses()[i]->getProperty(name);
            needed = existing && Parameter::isTexture(existing->getType());
        }
        if (needed) {
            const SequenceRead read = texturesOf(value.toObject(), &textures);
            if (read.threw()) return false;
            SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert parameter to texture array failed!");
            // The script may also have ended what the call was handed: the effect or a texture.
            SCRIPT_REQUIRE_LIVE_NATIVES();
        }
    }
    // From here on no script runs: the passes are those the effect has now.
    const RefVector<Pass*>& passes = effect->getPasses();
    // Re-selecting here reads the passes the effect holds after any script ran, rather than the
    // range chosen before the read.
    if (!selectPasses(passes, passIdx, &first, &last)) return true;
    for (size_t i = first; i < last; ++i) {
        Pass* pass = passes[i];
        const Parameter* existing = pass->getProperty(name);
        // Passes without the property are left as they are; a property is never added here.
        if (!existing) continue;
        const ParamType type = existing->getType();
        Parameter parameter;
        if (type == ParamType::INT) {
            int32_t number = 0;
            seval_to_int32(value, &number);
            parameter = Parameter(name, type, &number, 1);
        } else if (isIntegerType(type)) {
            // A failure here returns false after passes earlier in the range have already been
            // updated.
            SCRIPT_REQUIRE(vectorParameter(name, type, value, directly, &parameter), false,
                             "Convert parameter to int array failed!");
        } else if (type == ParamType::FLOAT) {
            float number = 0;
            seval_to_float(value, &number);
            parameter = Parameter(name, type, &number, 1);
        } else if (isFloatType(type)) {
            SCRIPT_REQUIRE(vectorParameter(name, type, value, directly, &parameter), false,
                             "Convert parameter to float array failed!");
        } else if (Parameter::isTexture(type)) {
            if (textureList) {
                // A list holding exactly one texture becomes a single-texture parameter; any other
                // length stays a list.
                parameter = textures.size() == 1 ? Parameter(name, type, textures[0]) : Parameter(name, type, textures);
            } else {
                // Without a list, any non-object value sets the texture to null.
                parameter = Parameter(name, type, value.isObject() ? textureOf(value) : nullptr);
            }
        }
        pass->setProperty(name, std::move(parameter));
    }
    return true;
}

// "id" and "defines", when present, must convert or the template fails; name and sources are read
// without a check.
bool seval_to_ProgramLib_Template(const se::Value& v, ProgramLib::Template* out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to ProgramLib Template failed!");
    se::Object* obj = v.toObject();
    se::Value field;
    if (readKey(obj, "id", &field)) SCRIPT_REQUIRE(seval_to_uint32(field, &out->id), false, "Convert id failed!");
    if (readKey(obj, "name", &field)) seval_to_std_string(field, &out->name);
    if (readKey(obj, "vert", &field)) seval_to_std_string(field, &out->vertexSource);
    if (readKey(obj, "frag", &field)) seval_to_std_string(field, &out->fragmentSource);
    if (readKey(obj, "defines", &field))
        SCRIPT_REQUIRE(seval_to_ccvaluevector(field, &out->defines), false, "Convert defines failed!");
    // A getter that threw left its key and every later one unread.
    return !se::scriptExceptionPending();
}

// Each element goes through seval_to_ProgramLib_Template; elements that were not fetched or do not
// convert are counted as refused and left out.
bool seval_to_std_vector_ProgramLib_Template(const se::Value& v, std::vector<ProgramLib::Template>* out) {
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to vector of ProgramLib Template failed!");
    // The script's length sizes nothing: the list grows with the templates really there.
    engine::ElementReports reports;
    const SequenceRead read =
        readScriptSequence(v.toObject(), kAnySequenceLength, [&](uint32_t, const se::Value& element, bool fetched) {
            reports.element([&] {
                ProgramLib::Template t;
                if (!fetched || !seval_to_ProgramLib_Template(element, &t)) return false;
                out->push_back(std::move(t));
                return true;
            });
            return true;
        });
    // A thrown read empties *out and fails; a refused read, checked further down, also empties it,
    // but after the summary line is reported.
    if (read.threw()) {
        out->clear();
        return false;
    }
    if (reports.quieted())
        SCRIPT_REPORT_ERROR("Convert parameter to vector of ProgramLib Template: %u of its %u templates were refused and "
                            "left out, the first one's report is above",
                            reports.refused(), reports.read());
    if (read.refused()) out->clear();
    SCRIPT_REQUIRE_USABLE_SEQUENCE(read, false, "Convert parameter to vector of ProgramLib Template failed!");
    return true;
}

// ---------------------------------------------------------------------------------------
// Download records

bool seval_to_DownloaderHints(const se::Value& v, engine::network::DownloaderHints* out) {
    // All three keys are required, read in this order with Number, Number and String checks; the
    // first miss ends the read, so later getters never run.
    SCRIPT_REQUIRE(v.isObject(), false, "Convert parameter to DownloaderHints failed!");
    se::Object* obj = v.toObject();
    se::Value count;
    se::Value timeout;
    se::Value suffix;
    const bool ok = obj->getProperty("countOfMaxProcessingTasks", &count) && count.isNumber() &&
                    obj->getProperty("timeoutInSeconds", &timeout) && timeout.isNumber() &&
                    obj->getProperty("tempFileNameSuffix", &suffix) && suffix.isString();
    // On failure every field is reset: timeoutInSeconds given as the string "30" leaves count,
    // timeout and suffix at 0, 0 and empty.
    if (!ok) {
        out->countOfMaxProcessingTasks = 0;
        out->timeoutInSeconds = 0;
        out->tempFileNameSuffix.clear();
        return false;
    }
    out->countOfMaxProcessingTasks = count.toUint32();
    out->timeoutInSeconds = timeout.toUint32();
    out->tempFileNameSuffix = suffix.toString();
    return true;
}

bool DownloadTask_to_seval(const engine::network::DownloadTask& v, se::Value* out) {
    // The rooted handle keeps the new object alive while its properties are set.
    se::RootedObject obj(se::Object::createPlainObject());
    // When the object cannot be created, *out becomes undefined and the answer is false.
    if (!obj) {
        out->setUndefined();
        return false;
    }
    obj->setProperty("identifier", se::Value(v.identifier));
    obj->setProperty("requestURL", se::Value(v.requestURL));
    obj->setProperty("storagePath", se::Value(v.storagePath));
    out->setObject(obj.get(), true);
    return true;
}

// Builds a plain object with md5, path, compressed, size and downloadState; the state enum is
// passed to script as its int32 value.
bool ManifestAsset_to_seval(const engine::extension::ManifestAsset& v, se::Value* out) {
    se::RootedObject obj(se::Object::createPlainObject());
    if (!obj) {
        out->setUndefined();
        return false;
    }
    // md5 and path are wrapped in std::string so script receives them as strings.
    obj->setProperty("md5", se::Value(std::string(v.md5)));
    obj->setProperty("path", se::Value(std::string(v.path)));
    obj->setProperty("compressed", se::Value(v.compressed));
    obj->setProperty("size", se::Value(v.size));
    obj->setProperty("downloadState", se::Value(static_cast<int32_t>(v.downloadState)));
    out->setObject(obj.get(), true);
    return true;
}
