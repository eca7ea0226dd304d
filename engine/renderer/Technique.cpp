/*
 * Implements techniques, which hold an id and a list of passes, and their parameters. A parameter
 * holds its value in one of three forms, chosen by its type and count: an owned byte buffer of
 * _bytes bytes, one retained texture or an owned array of retained textures, or an attached script
 * typed array that is rooted and referenced, with _attachedData pointing into it. Every
 * constructor picks one form, freeValue releases whichever is held, and copy and move keep one
 * owner per buffer and one reference per texture or array. getValue resolves a direct parameter to
 * the array's memory while the array's handle still exists.
 */
#include "engine/renderer/Technique.h"

#include <cstring>
#include <new>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/gfx/GraphicsHandle.h"
#include "engine/gfx/Texture.h"
#include "engine/renderer/Pass.h"
#include "engine/scripting/jswrapper/v8/Object.h"

namespace engine {
namespace renderer {

namespace {
// Shared by every technique built with passes; the default constructor leaves its id at 0 and
// takes no number.
uint32_t g_nextTechniqueId = 0;
}

RefVector<Pass*> copyPasses(const RefVector<Pass*>& sources) {
    RefVector<Pass*> copies;
    copies.reserve(sources.size());
    for (Pass* source : sources) {
        auto* pass = new (std::nothrow) Pass();
        // A failed allocation skips that pass, so the copy can hold fewer passes than the source.
        if (!pass) continue;
        pass->copy(*source);
        copies.pushBack(pass);
        // The local reference is dropped once the list holds the pass.
        pass->release();
    }
    return copies;
}

Technique::Technique() = default;

Technique::Technique(const RefVector<Pass*>& passes) : _id(g_nextTechniqueId++), _passes(passes) {}

Technique::~Technique() = default;

void Technique::copy(const Technique& other) {
    // The id is taken as is, so after a copy two techniques report the same id.
    _id = other._id;
    // The copies are made first: copying a technique onto itself must not read the list it replaces.
    _passes = copyPasses(other._passes);
}


namespace {

using Type = Technique::Parameter::Type;

bool isIntType(Type t) { return t == Type::INT || t == Type::INT2 || t == Type::INT3 || t == Type::INT4; }

bool isFloatType(Type t) {
    switch (t) {
        case Type::FLOAT:
        case Type::FLOAT2:
        case Type::FLOAT3:
        case Type::FLOAT4:
        case Type::MAT2:
        case Type::MAT3:
        case Type::MAT4:
        case Type::COLOR3:
        case Type::COLOR4:
            return true;
        default:
            return false;
    }
}

// The byte size of count values of the type, or 0 (with a log line) when the count or the size does
// not fit the parameter's fields.
size_t checkedBytes(const std::string& name, size_t count, size_t elements) {
    if (count > Technique::Parameter::kMaxCount) {
        engine::log("W/renderer: Parameter %s refused: %zu values, at most %zu fit", name.c_str(), count,
                    Technique::Parameter::kMaxCount);
        return 0;
    }
    // For example, 10 MAT4 values are 10*16*4 = 640 bytes; 255 MAT4 values, 16320 bytes, still
    // fit. A type with 0 elements gives 0 without a log line, so nothing is stored.
    size_t bytes = count * elements * 4;
    if (bytes > Technique::Parameter::kMaxBytes) {
        engine::log("W/renderer: Parameter %s refused: %zu bytes, at most %zu fit", name.c_str(), bytes,
                    Technique::Parameter::kMaxBytes);
        return 0;
    }
    return bytes;
}

}  // namespace

uint8_t Technique::Parameter::getElements(Type type) {
    switch (type) {
        case Type::INT:
        case Type::FLOAT:
            return 1;
        case Type::INT2:
        case Type::FLOAT2:
            return 2;
        case Type::INT3:
        case Type::FLOAT3:
        case Type::COLOR3:
            return 3;
        case Type::INT4:
        case Type::FLOAT4:
        case Type::MAT2:
        case Type::COLOR4:
            return 4;
        case Type::MAT3:
            return 9;
        case Type::MAT4:
            return 16;
        default:
            return 0;
    }
}

Technique::Parameter::Parameter() : _nameHash(hashName(_name)) {}

Technique::Parameter::Parameter(const std::string& name, Type type)
    : _name(name), _nameHash(hashName(name)), _count(1), _type(type) {
    if (type == Type::UNKNOWN || isTexture(type)) return;
    // MAT3 gives 9*4 = 36 bytes; a type code not listed in getElements gives 0, and the parameter
    // holds no value.
    const size_t bytes = getElements(type) * 4u;
    if (bytes == 0) return;
    auto* buffer = new (std::nothrow) uint8_t[bytes]();
    if (!buffer) return;
    if (type == Type::COLOR4) {
        const float one = 1.0f;
        // Offset 12 is the fourth float, so a new COLOR4 reads (0, 0, 0, 1).
        memcpy(buffer + 12, &one, sizeof one);
    }
    _value = buffer;
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const int32_t* values, size_t count)
    : _name(name), _nameHash(hashName(name)), _type(type) {
    // An oversized count is stored as 0, while copyValues still gets the original count and
    // refuses it through checkedBytes.
    _count = static_cast<uint8_t>(count <= kMaxCount ? count : 0);
    if (!isIntType(type)) {
        engine::log("W/renderer (139): This constructor only supports INT/INT2/INT3/INT4.");
        return;
    }
    // The caller must provide count*elements 32-bit values; exactly that many bytes are read.
    copyValues(values, count);
}

Technique::Parameter::Parameter(const std::string& name, Type type, const float* values, size_t count)
    : _name(name), _nameHash(hashName(name)), _type(type) {
    _count = static_cast<uint8_t>(count <= kMaxCount ? count : 0);
    if (!isFloatType(type)) {
        engine::log("W/renderer (191): This constructor only supports "
                    "FLAOT/FLOAT2/FLOAT3/FLOAT4/MAT2/MAT3/MAT4/COLOR3/COLOR4.");
        return;
    }
    copyValues(values, count);
}

void Technique::Parameter::copyValues(const void* values, size_t count) {
    if (!values) return;
    const size_t bytes = checkedBytes(_name, count, getElements(_type));
    if (bytes == 0) return;
    auto* buffer = new (std::nothrow) uint8_t[bytes];
    if (!buffer) return;
    memcpy(buffer, values, bytes);
    _value = buffer;
    _bytes = static_cast<uint16_t>(bytes);
}

Technique::Parameter::Parameter(const std::string& name, Type type, se::Object* typedArray, size_t count)
    : _name(name), _nameHash(hashName(name)), _type(type) {
    if (count > kMaxCount) {
        engine::log("W/renderer: Parameter %s refused: %zu values, at most %zu fit", name.c_str(), count, kMaxCount);
        return;
    }
    // When attach refuses the array, the count stays set but the parameter has no value.
    _count = static_cast<uint8_t>(count);
    attach(typedArray);
}

Technique::Parameter::Parameter(const std::string& name, Type type, Texture* texture)
    : _name(name), _nameHash(hashName(name)), _count(1), _type(type) {
    if (texture) {
        texture->retain();
        _value = texture;
    }
}

Technique::Parameter::Parameter(const std::string& name, Type type, const std::vector<Texture*>& textures)
    : _name(name), _nameHash(hashName(name)), _type(type) {
    if (textures.size() > kMaxCount) {
        engine::log("W/renderer: Parameter %s refused: %zu textures, at most %zu fit", name.c_str(), textures.size(),
                    kMaxCount);
        return;
    }
    _count = static_cast<uint8_t>(textures.size());
    if (textures.empty()) return;
    if (textures.size() == 1) {
        // One texture is held as the value itself, as a single-texture parameter holds it.
        if (textures[0]) {
            textures[0]->retain();
            _value = textures[0];
        }
        return;
    }
    // Two or more textures go to an owned array; null entries are kept in place and not retained.
    auto* list = new (std::nothrow) Texture*[textures.size()];
    if (!list) {
        // Count 0 keeps freeValue and getTexture from treating a null list as a value.
        _count = 0;
        return;
    }
    for (size_t i = 0; i < textures.size(); ++i) {
        list[i] = textures[i];
        if (list[i]) list[i]->retain();
    }
    _value = list;
}

Technique::Parameter::Parameter(const Technique::Parameter& other)
    : _name(other._name), _nameHash(other._nameHash), _count(other._count), _type(other._type) {
    // copyValue is called after the type and count are set, since it picks the form from them.
    copyValue(other);
}

Technique::Parameter::Parameter(Technique::Parameter&& other) noexcept { moveFrom(other); }

Technique::Parameter& Technique::Parameter::operator=(const Technique::Parameter& other) {
    // Without this check freeValue would release the value before it was copied from itself.
    if (this == &other) return *this;
    freeValue();
    _name = other._name;
    _nameHash = other._nameHash;
    _count = other._count;
    _type = other._type;
    copyValue(other);
    return *this;
}

Technique::Parameter& Technique::Parameter::operator=(Technique::Parameter&& other) noexcept {
    if (this == &other) return *this;
    freeValue();
    moveFrom(other);
    return *this;
}

Technique::Parameter::~Parameter() { freeValue(); }

// The source keeps its type, but with no value, array or count, its destructor releases nothing.
void Technique::Parameter::moveFrom(Technique::Parameter& other) {
    _attachedData = other._attachedData;
    _attachedArray = other._attachedArray;
    _name = std::move(other._name);
    _nameHash = other._nameHash;
    _count = other._count;
    _type = other._type;
    _value = other._value;
    _bytes = other._bytes;
    other._attachedData = nullptr;
    other._attachedArray = nullptr;
    other._value = nullptr;
    other._bytes = 0;
    other._count = 0;
}

void Technique::Parameter::freeValue() {
    if (_value) {
        if (isTexture(_type)) {
            // The count tells the forms apart: 1 is a single texture pointer, more is an owned
            // array.
            if (_count == 1) {
                static_cast<Texture*>(_value)->release();
            } else {
                auto** list = static_cast<Texture**>(_value);
                for (size_t i = 0; i < _count; ++i)
                    if (list[i]) list[i]->release();
                delete[] list;
            }
        } else {
            delete[] static_cast<uint8_t*>(_value);
        }
        _value = nullptr;
    }
    if (_attachedArray) {
        // The array is released in the reverse order of attach: unrooted, then its reference
        // dropped.
        _attachedArray->unroot();
        _attachedArray->decRef();
        _attachedArray = nullptr;
        _attachedData = nullptr;
        _bytes = 0;
    }
}

void Technique::Parameter::copyValue(const Technique::Parameter& other) {
    _bytes = other._bytes;
    if (isTexture(_type)) {
        _bytes = 0;
        if (_count == 0 || !other._value) return;
        if (_count == 1) {
            static_cast<Texture*>(other._value)->retain();
            _value = other._value;
            return;
        }
        auto** source = static_cast<Texture**>(other._value);
        auto** list = new (std::nothrow) Texture*[_count];
        if (!list) {
            _count = 0;
            return;
        }
        for (size_t i = 0; i < _count; ++i) {
            list[i] = source[i];
            if (list[i]) list[i]->retain();
        }
        _value = list;
        return;
    }
    if (_count == 0) {
        _bytes = 0;
        return;
    }
    // A direct parameter's copy attaches the same script array instead of copying bytes, so script
    // writes reach both parameters.
    if (other._attachedArray) {
        _bytes = 0;
        attach(other._attachedArray);
        return;
    }
    if (!other._value || other._bytes == 0) {
        _bytes = 0;
        return;
    }
    auto* buffer = new (std::nothrow) uint8_t[other._bytes];
    if (!buffer) {
        _bytes = 0;
        return;
    }
    memcpy(buffer, other._value, other._bytes);
    _value = buffer;
}

void Technique::Parameter::attach(se::Object* typedArray) {
    // Attaching the array already held changes nothing, so it is not unrooted and rooted again.
    if (!typedArray || typedArray == _attachedArray) return;
    uint8_t* data = nullptr;
    size_t length = 0;
    if (!typedArray->isTypedArray() || !typedArray->getTypedArrayData(&data, &length)) {
        engine::log("W/renderer: Parameter %s refused: the value is not a typed array", _name.c_str());
        return;
    }
    // A refused array leaves any previously attached array in place.
    if (length > kMaxBytes) {
        engine::log("W/renderer: Parameter %s refused: %zu bytes, at most %zu fit", _name.c_str(), length, kMaxBytes);
        return;
    }
    // The old array is released only after the new one has passed both checks.
    if (_attachedArray) {
        _attachedArray->unroot();
        _attachedArray->decRef();
    }
    typedArray->root();
    typedArray->incRef();
    _attachedArray = typedArray;
    _attachedData = data;
    _bytes = static_cast<uint16_t>(length);
}

void* Technique::Parameter::getValue() const {
    if (_attachedArray) {
        // The array's memory goes with its engine cycle: after a restart there is no value.
        if (_attachedArray->getPersistentHandle().isEmpty()) return nullptr;
        return _attachedData;
    }
    return _value;
}

std::vector<Texture*> Technique::Parameter::getTextureArray() const {
    std::vector<Texture*> textures;
    if (!isTexture(_type)) return textures;
    // Built through getTexture, so a one-texture parameter gives a one-element vector.
    for (size_t i = 0; i < _count; ++i) textures.push_back(getTexture(i));
    return textures;
}

Texture* Technique::Parameter::getTexture(size_t i) const {
    if (!isTexture(_type) || !_value || i >= _count) return nullptr;
    if (_count == 1) return static_cast<Texture*>(_value);
    return static_cast<Texture**>(_value)[i];
}

void Technique::Parameter::setTexture(Texture* texture) {
    if (_type != Type::TEXTURE_2D) {
        engine::log("D/renderer (413): Not support Parameter::setValue with type : %d\n", static_cast<int>(_type));
        return;
    }
    if (_count == 1 && _value == texture) return;
    // The new texture is retained before the old value is freed, so a texture that was also in the
    // old list keeps a reference.
    if (texture) texture->retain();
    freeValue();
    _value = texture;
    _count = 1;
    _type = Type::TEXTURE_2D;
}

}  // namespace renderer
}  // namespace engine
