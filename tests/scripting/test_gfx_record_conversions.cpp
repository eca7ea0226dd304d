// Texture records read from script values: options, one whole level, one region.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "engine/scripting/manual/jsb_record_conversions.h"
#include "tests/scripting/gfx_fixture.h"

using engine::renderer::Texture;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using RecordConversionTest = GfxScriptTest;

// Converts the value of a script expression, capturing what the converter reports.
template <typename Record>
bool convert(bool (*converter)(const se::Value&, Record*), const std::string& code, Record* out,
             std::string* err = nullptr) {
    se::Value v;
    EXPECT_TRUE(se::ScriptEngine::getInstance()->evalString(code.c_str(), -1, &v, "test.js")) << code;
    testing::internal::CaptureStderr();
    bool ok = converter(v, out);
    std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return ok;
}

// The first element is a 16-byte typed array and the second is null. Both survive as entries, so
// the converter keeps a null slot rather than dropping it. The key genMipmaps is read into the
// field hasMipmap.
TEST_F(RecordConversionTest, TextureOptionsReadEveryKey) {
    Texture::Options o;
    ASSERT_TRUE(convert(seval_to_TextureOptions,
                        "({images: [new Uint8Array(16), null], genMipmaps: true, width: 8, height: 2, "
                        "glInternalFormat: 6408, glFormat: 6408, glType: 5121, anisotropy: 4, minFilter: 0, "
                        "magFilter: 0, mipFilter: 255, wrapS: 10497, wrapT: 33648, flipY: true, "
                        "premultiplyAlpha: true, compressed: false})",
                        &o));
    // Two entries: one per element of the images array, counting the null one.
    ASSERT_EQ(o.images.size(), 2u);
    EXPECT_NE(o.images[0].data, nullptr);
    EXPECT_EQ(o.images[0].length, 16u);
    // The null element becomes an entry with no data.
    EXPECT_EQ(o.images[1].data, nullptr);
    EXPECT_TRUE(o.hasMipmap);
    EXPECT_EQ(o.width, 8);
    EXPECT_EQ(o.height, 2);
    EXPECT_EQ(o.glInternalFormat, 6408u);
    EXPECT_EQ(o.glFormat, 6408u);
    EXPECT_EQ(o.glType, 5121u);
    EXPECT_EQ(o.anisotropy, 4);
    EXPECT_EQ(o.minFilter, 0);
    EXPECT_EQ(o.magFilter, 0);
    EXPECT_EQ(o.mipFilter, 0xFF);  // -1 as int8 is the "none" mip filter
    EXPECT_EQ(o.wrapS, 10497);
    EXPECT_EQ(o.wrapT, 33648);
    EXPECT_TRUE(o.flipY);
    EXPECT_TRUE(o.premultiplyAlpha);
    EXPECT_FALSE(o.compressed);
}

// Each case runs on a fresh record with width 9 and anisotropy 7. The expected width and
// anisotropy show whether the key was written, cleared or left alone.
TEST_F(RecordConversionTest, TextureOptionsEdgeCases) {
    struct Case {
        const char* code;
        bool ok;
        size_t images;
        uint16_t width;
        int32_t anisotropy;
        const char* report;  // empty: nothing reported
    };
    // Each case starts from width 9 and anisotropy 7, so left-alone fields are visible.
    const Case cases[] = {
        {"({images: [null, new Uint8Array(4)]})", true, 2, 9, 7, ""},
        {"({images: [5]})", true, 0, 9, 7, "Texture image isn't a typed array object or null!"},
        // The first refused image is reported, the list then says how many were refused.
        {"({images: [[1, 2], new Float32Array(2), {}]})", true, 1, 9, 7,
         "Convert parameter to TextureOption: 2 of its 3 images were refused and left out"},
        {"({images: 'abc'})", true, 0, 9, 7, ""},
        {"({width: 'x'})", true, 0, 0, 7, ""},
        {"({width: undefined})", true, 0, 0, 7, ""},
        {"({anisotropy: undefined})", true, 0, 9, 7, ""},
        {"({anisotropy: 'q'})", true, 0, 9, 0, ""},
        {"({width: 65537})", true, 0, 1, 7, ""},
        // One image per mip level: at most 16, and only those the array holds.
        {"({images: new Array(16).fill(null)})", true, 16, 9, 7, ""},
        {"({images: new Array(17).fill(null)})", false, 0, 9, 7,
         "Convert parameter to TextureOption failed! (its length 17 is more than the 16 it can use)"},
        {"({images: Object.setPrototypeOf([null, , null], new Array(3).fill(new Uint8Array(4)))})", false, 0, 9, 7,
         "Convert parameter to TextureOption failed! (element 1 of its 3 is missing: a sparse sequence is refused)"},
        {"42", false, 0, 9, 7, "Convert parameter to TextureOption failed!"},
        {"null", false, 0, 9, 7, "Convert parameter to TextureOption failed!"},
    };
    // SCOPED_TRACE tags every failure with the script text, so a failing case can be found among
    // the others.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Texture::Options o;
        o.width = 9;
        o.anisotropy = 7;
        std::string err;
        // The record is converted in place, so the preset width and anisotropy survive only where
        // the converter does not touch them.
        EXPECT_EQ(convert(seval_to_TextureOptions, c.code, &o, &err), c.ok);
        EXPECT_EQ(o.images.size(), c.images);
        // Only the first case expects two images: a null one and one of 4 bytes. The null element
        // must come out as an empty entry with length 0.
        if (c.images == 2) {
            EXPECT_EQ(o.images[0].data, nullptr);
            EXPECT_EQ(o.images[0].length, 0u);
            EXPECT_EQ(o.images[1].length, 4u);
        }
        // For a width of 65537, uint16_t keeps 65537 mod 65536, which is 1. For width 'x' or
        // undefined, the test expects the width cleared to 0, not left at 9.
        EXPECT_EQ(o.width, c.width);
        // Anisotropy is left at 7 for undefined but becomes 0 for 'q', so undefined and a
        // non-number are handled differently.
        EXPECT_EQ(o.anisotropy, c.anisotropy);
        // A non-empty report must appear in the captured stderr; an empty one requires stderr to
        // stay empty.
        if (*c.report) {
            EXPECT_THAT(err, HasSubstr(c.report));
        } else {
            EXPECT_THAT(err, IsEmpty());
        }
    }
    // However many images are refused, the first one's line is the only one.
    Texture::Options o;
    std::string err;
    // Sixteen elements are accepted as a count, but every one of them is a number rather than a
    // typed array or null, so all 16 are refused.
    EXPECT_TRUE(convert(seval_to_TextureOptions, "({images: new Array(16).fill(5)})", &o, &err));
    const std::string line = "Texture image isn't a typed array object or null!";
    // find and rfind agree only when the line occurs at most once, so a line per refused image
    // would fail this.
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_THAT(err, HasSubstr("16 of its 16 images were refused"));
}

// premultiplyAlpha: 1 reads as true, so a number is accepted for that flag.
TEST_F(RecordConversionTest, TextureImageOption) {
    Texture::ImageOption o;
    ASSERT_TRUE(convert(seval_to_TextureImageOption,
                        "({image: new Uint8Array(12), width: 3, level: 2, height: 1, flipY: true, "
                        "premultiplyAlpha: 1})",
                        &o));
    EXPECT_NE(o.image.data, nullptr);
    EXPECT_EQ(o.image.length, 12u);
    EXPECT_EQ(o.width, 3);
    EXPECT_EQ(o.level, 2);
    EXPECT_EQ(o.height, 1);
    EXPECT_TRUE(o.flipY);
    EXPECT_TRUE(o.premultiplyAlpha);

    // An image that is not a typed array leaves the record's image as it was.
    uint8_t keep[4] = {};
    Texture::ImageOption k;
    k.image.data = keep;
    k.image.length = 4;
    // The plain array is refused as an image without failing the call; level is still read from
    // the same object.
    ASSERT_TRUE(convert(seval_to_TextureImageOption, "({image: [1, 2, 3], level: 1})", &k));
    EXPECT_EQ(k.image.data, keep);
    EXPECT_EQ(k.image.length, 4u);
    EXPECT_EQ(k.level, 1);

    std::string err;
    // A string is not an object, so the whole conversion fails and the failure is reported.
    EXPECT_FALSE(convert(seval_to_TextureImageOption, "'image'", &k, &err));
    EXPECT_THAT(err, HasSubstr("Convert parameter to TextureImageOption failed!"));
}

// A sub-image record: eight little-endian words, then the image bytes.
TEST_F(RecordConversionTest, TextureSubImageOptionReadsTheHeader) {
    // The header is eight 32-bit words: x, y, width, height, level, flipY, premultiplyAlpha and
    // the image byte count. Here that count is 16. Uint32Array(12) is 48 bytes, so the 16 bytes
    // after the 32-byte header are filled with 0xAB.
    Texture::SubImageOption o;
    ASSERT_TRUE(convert(seval_to_TextureSubImageOption,
                        "var a = new Uint32Array(12); a.set([1, 2, 3, 4, 0, 1, 0, 16]);"
                        "new Uint8Array(a.buffer).fill(0xAB, 32); a",
                        &o));
    EXPECT_EQ(o.x, 1);
    EXPECT_EQ(o.y, 2);
    EXPECT_EQ(o.width, 3);
    EXPECT_EQ(o.height, 4);
    EXPECT_EQ(o.level, 0);
    EXPECT_TRUE(o.flipY);
    EXPECT_FALSE(o.premultiplyAlpha);
    EXPECT_EQ(o.imageDataLength, 16u);
    // imageData points at the bytes right after the header. The first and last of the 16 both read
    // 0xAB.
    ASSERT_NE(o.imageData, nullptr);
    EXPECT_EQ(o.imageData[0], 0xAB);
    EXPECT_EQ(o.imageData[15], 0xAB);

    // Words keep their low 16 (level: 8) bits; the header may sit at any byte offset.
    Texture::SubImageOption w;
    // The header starts at byte 1 of the buffer, so the words are unaligned. They are written
    // little-endian through a DataView. The buffer holds 1 + 32 + 2 bytes, leaving exactly the 2
    // image bytes the last word declares.
    ASSERT_TRUE(convert(seval_to_TextureSubImageOption,
                        "var b = new Uint8Array(1 + 32 + 2); var d = new DataView(b.buffer, 1);"
                        "[0x10005, 0x20006, 7, 8, 0x103, 0, 5, 2].forEach((v, i) => d.setUint32(i * 4, v, true));"
                        "new Uint8Array(b.buffer, 1)",
                        &w));
    // 0x10005 keeps its low 16 bits, 5, and 0x20006 keeps 6. The level 0x103 keeps its low 8 bits,
    // 3.
    EXPECT_EQ(w.x, 5);
    EXPECT_EQ(w.y, 6);
    EXPECT_EQ(w.width, 7);
    EXPECT_EQ(w.height, 8);
    EXPECT_EQ(w.level, 3);
    EXPECT_FALSE(w.flipY);
    EXPECT_TRUE(w.premultiplyAlpha);
    EXPECT_EQ(w.imageDataLength, 2u);
}

TEST_F(RecordConversionTest, TextureSubImageOptionChecksItsLength) {
    struct Case {
        const char* code;
        bool ok;
        const char* report;
    };
    // The 32-byte header plus the declared byte count must fit in the array. Uint32Array(9) is 36
    // bytes, so 4 declared bytes fit and 5 do not. Uint32Array(7) is only 28 bytes. A plain array
    // or an ArrayBuffer is refused outright.
    const Case cases[] = {
        {"new Uint32Array([0, 0, 1, 1, 0, 0, 0, 0])", true, ""},  // exactly the header, no image
        {"var a = new Uint32Array(9); a.set([0, 0, 1, 1, 0, 0, 0, 4]); a", true, ""},  // exact fit
        {"new Uint32Array(7)", false, "fewer than its 32-byte header"},
        {"new Uint8Array(0)", false, "fewer than its 32-byte header"},
        {"var a = new Uint32Array(9); a.set([0, 0, 1, 1, 0, 0, 0, 5]); a", false, "declares 5 image bytes"},
        {"var a = new Uint32Array(8); a[7] = 0xFFFFFFFF; a", false, "declares 4294967295 image bytes"},
        {"[1, 2, 3, 4, 0, 1, 0, 16]", false, "Convert parameter to TextureSubImageOption failed!"},
        {"new ArrayBuffer(64)", false, "Convert parameter to TextureSubImageOption failed!"},
        {"7", false, "Convert parameter to TextureSubImageOption failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Texture::SubImageOption o;
        std::string err;
        EXPECT_EQ(convert(seval_to_TextureSubImageOption, c.code, &o, &err), c.ok);
        if (*c.report) {
            EXPECT_THAT(err, HasSubstr(c.report));
            // A refused record keeps its imageData as default-constructed, so imageData stays
            // null.
            EXPECT_EQ(o.imageData, nullptr);  // a refused record is left alone
        } else {
            EXPECT_THAT(err, IsEmpty());
        }
    }
}

}  // namespace
