#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Ref.h"
#include "engine/foundation/RefVector.h"

namespace se {
class Object;
}

namespace engine {
namespace renderer {

class Pass;
class Texture;

// A new copy of each pass (Pass::copy: same parent, same own values), in order.
RefVector<Pass*> copyPasses(const RefVector<Pass*>& sources);

// An ordered list of passes (each retained). An effect draws with the passes of its current technique.
class Technique : public Ref {
public:
    // One named value a pass hands to a shader uniform: scalars, vectors, matrices or colours of
    // 32-bit elements, or one or more textures. The value lives in a buffer the parameter owns, in one
    // texture or an owned array of textures (all retained), or in a script typed array the parameter
    // keeps rooted ("direct" parameters: scripts change the value in place). Engine thread only.
    class Parameter {
    public:
        enum class Type : uint8_t {
            UNKNOWN = 0,
            INT = 5,
            INT2 = 6,
            INT3 = 7,
            INT4 = 8,
            FLOAT = 13,
            FLOAT2 = 14,
            FLOAT3 = 15,
            FLOAT4 = 16,
            MAT2 = 18,
            MAT3 = 22,
            MAT4 = 26,
            TEXTURE_2D = 29,
            TEXTURE_CUBE = 31,
            COLOR3 = 99,
            COLOR4 = 100,
        };

        // The count is 8-bit and the byte size 16-bit: values past these are refused.
        static constexpr size_t kMaxCount = 255;
        static constexpr size_t kMaxBytes = 65535;

        // 32-bit scalars in one value of the type; 0 for textures and codes not listed.
        static uint8_t getElements(Type type);
        static bool isTexture(Type type) { return type == Type::TEXTURE_2D || type == Type::TEXTURE_CUBE; }

        Parameter();
        // Count 1 and a zeroed value ((0, 0, 0, 1) for COLOR4); textures and UNKNOWN hold nothing.
        Parameter(const std::string& name, Type type);
        // INT to INT4: count values of the type copied from values.
        Parameter(const std::string& name, Type type, const int32_t* values, size_t count);
        // FLOAT to FLOAT4, MAT2 to MAT4, COLOR3 and COLOR4: count values copied from values.
        Parameter(const std::string& name, Type type, const float* values, size_t count);
        // A direct parameter on a script typed array (rooted and referenced while attached).
        Parameter(const std::string& name, Type type, se::Object* typedArray, size_t count);
        // One texture (retained; null gives a texture parameter without value).
        Parameter(const std::string& name, Type type, Texture* texture);
        // A list of textures, each retained.
        Parameter(const std::string& name, Type type, const std::vector<Texture*>& textures);

        Parameter(const Parameter& other);
        Parameter(Parameter&& other) noexcept;
        Parameter& operator=(const Parameter& other);
        Parameter& operator=(Parameter&& other) noexcept;
        ~Parameter();

        const std::string& getName() const { return _name; }
        size_t getHashName() const { return _nameHash; }
        Type getType() const { return _type; }
        uint8_t getCount() const { return _count; }
        uint16_t getBytes() const { return _bytes; }
        // The texture of a one-texture parameter, the scalars otherwise (a direct parameter's array
        // memory). Null when there is no value, also once the script array's engine cycle has ended.
        void* getValue() const;
        // The textures of a texture parameter (empty for other types).
        std::vector<Texture*> getTextureArray() const;
        // Texture i of a texture parameter, null past the count.
        Texture* getTexture(size_t i) const;
        // Only for TEXTURE_2D; any other type logs and keeps its value.
        void setTexture(Texture* texture);

        bool isDirect() const { return _attachedArray != nullptr; }
        se::Object* getAttachedArray() const { return _attachedArray; }

    private:
        // A buffer holding count values of the type, copied (nothing for null values or a refused size).
        void copyValues(const void* values, size_t count);
        void freeValue();
        void copyValue(const Parameter& other);
        void attach(se::Object* typedArray);
        void moveFrom(Parameter& other);

        uint8_t* _attachedData = nullptr;
        se::Object* _attachedArray = nullptr;
        std::string _name;
        size_t _nameHash = 0;
        uint8_t _count = 0;
        Type _type = Type::UNKNOWN;
        void* _value = nullptr;
        uint16_t _bytes = 0;
    };

    // Id 0 and no passes: the target of copy.
    Technique();
    // The next id of the process-wide counter (the first is 0) and the passes, each retained.
    explicit Technique(const RefVector<Pass*>& passes);
    ~Technique() override;

    // Takes the other's id and a new copy of each of its passes.
    void copy(const Technique& other);

    uint32_t getId() const { return _id; }
    RefVector<Pass*>& getPasses() { return _passes; }
    const RefVector<Pass*>& getPasses() const { return _passes; }

private:
    uint32_t _id = 0;
    RefVector<Pass*> _passes;
};

}  // namespace renderer
}  // namespace engine
