/*
 * Checks the engine's vertex and index buffers against the GL context they drive. VertexFormat
 * layouts are computed without a device, while VertexBuffer and IndexBuffer go through the
 * DeviceTest fixture's device. Uploads are checked two ways: by recording GL calls between
 * gltrace::start and stop, and by asking GL for the size of the resulting store. Error paths are
 * checked by capturing what the renderer logs to stdout. Every buffer the tests create with new is
 * released at the end, after destroy where the destroyed state is itself under test.
 * largestIndexIn and IndexBuffer::getLargestIndex are exercised over run lengths, byte offsets and
 * index types.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/gfx/DeviceGraphics.h"
#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/Indices.h"
#include "engine/gfx/StateCache.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/gfx/VertexFormat.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/gfx/support/Scene.h"

using namespace engine::renderer;
using gltrace::call;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

using BufferTest = gfxtest::DeviceTest;

// Binds buffer on target with engine::gfxBindBuffer and leaves it bound, then asks GL for its
// store size in bytes. The -1 start stays if GL writes nothing, so a failed query cannot pass for
// an empty store.
GLint storeSize(GLenum target, GLuint buffer) {
    engine::gfxBindBuffer(target, buffer);
    GLint size = -1;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    return size;
}

// a_position holds 2 floats, 8 bytes at offset 0, and a_color holds 4 unsigned bytes at offset 8.
// That makes a 12-byte vertex, and both interleaved elements share that stride. Lookup works both
// by name and by the std::hash of the name. a_color, given no stream, reports -1.
TEST(VertexFormatTest, LaysElementsOutInDeclarationOrder) {
    VertexFormat format({{"a_position", 2, GL_FLOAT, false}, {"a_color", 4, GL_UNSIGNED_BYTE, true}});
    EXPECT_EQ(format.getBytes(), 12u);
    const VertexFormat::Element* position = format.getElement("a_position");
    const VertexFormat::Element* color = format.getElement(std::hash<std::string>{}("a_color"));
    ASSERT_TRUE(position && color);
    EXPECT_EQ(position->offset, 0u);
    EXPECT_EQ(color->offset, 8u);
    EXPECT_EQ(position->stride, 12u);
    EXPECT_EQ(color->stride, 12u);
    EXPECT_EQ(color->bytes, 4u);
    EXPECT_EQ(color->stream, -1);
    EXPECT_TRUE(color->normalize);
    EXPECT_EQ(format.getElement("a_uv0"), nullptr);
    EXPECT_EQ(format.getNames(), (std::vector<std::string>{"a_position", "a_color"}));
}

// The unknown type 0x1234 is logged in decimal as 4660 and gets 0 bytes, so a_weird adds nothing.
// The two a_x elements both take space: one short is 2 bytes at offset 0, then two ints are 8
// bytes at offset 2, giving 10 bytes in all. A default-constructed format is 0 bytes.
TEST(VertexFormatTest, UnknownTypesAndRepeatedNames) {
    testing::internal::CaptureStdout();
    VertexFormat format({{"a_weird", 3, 0x1234, false}, {"a_x", 1, GL_SHORT, false}, {"a_x", 2, GL_INT, false}});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("W/renderer (47): Unknown ATTR_TYPE: 4660\n"));
    EXPECT_EQ(format.getElement("a_weird")->bytes, 0u);
    // The later element replaces the earlier one, and the size counts both.
    EXPECT_EQ(format.getElement("a_x")->num, 2u);
    EXPECT_EQ(format.getElement("a_x")->offset, 2u);
    EXPECT_EQ(format.getBytes(), 10u);
    EXPECT_EQ(VertexFormat().getBytes(), 0u);
}

// a_uv0 at offset 8 in the 20-byte formatPosUvColor shows that the position before it takes 8
// bytes. a_color0 sits at 20 in the 24-byte format.
TEST(VertexFormatTest, PredefinedFormats) {
    EXPECT_EQ(VertexFormat::formatPosUvColorColor0->getBytes(), 24u);
    EXPECT_EQ(VertexFormat::formatPosUvColorColor0->getElement("a_color0")->offset, 20u);
    EXPECT_EQ(VertexFormat::formatPosUvColor->getBytes(), 20u);
    EXPECT_EQ(VertexFormat::formatPosUvColor->getElement("a_uv0")->offset, 8u);
    EXPECT_EQ(VertexFormat::formatPosColor->getBytes(), 12u);
}

// Four vertices of the 20-byte formatPosUvColor make an 80-byte store. It is created at init even
// with no data, and with the usage passed in.
TEST_F(BufferTest, VertexStoreFollowsUploads) {
    auto* buffer = new VertexBuffer();
    ASSERT_TRUE(buffer->init(_device, VertexFormat::formatPosUvColor, GL_DYNAMIC_DRAW, nullptr, 0, 4));
    EXPECT_EQ(buffer->getBytes(), 80u);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, buffer->getHandle()), 80);
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);

    std::vector<uint8_t> bytes(200, 1);
    gltrace::start();
    buffer->update(20, bytes.data(), 40);  // fits: a sub-range
    buffer->update(0, bytes.data(), 200);  // grows the store
    // 20 + 40 = 60 bytes fits in 80, so only glBufferSubData runs. 200 bytes from offset 0 exceeds
    // the store, so glBufferData re-creates it with the usage from init, and the count becomes 200
    // / 20 = 10 vertices.
    EXPECT_EQ(recorded({"glBuffer"}),
              (std::vector<std::string>{call("glBufferSubData", GL_ARRAY_BUFFER, 20, 40, bytes.data()),
                                        call("glBufferData", GL_ARRAY_BUFFER, 200, bytes.data(), GL_DYNAMIC_DRAW)}));
    gltrace::stop();
    EXPECT_EQ(buffer->getBytes(), 200u);
    EXPECT_EQ(buffer->getCount(), 10u);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, buffer->getHandle()), 200);
    EXPECT_EQ(engine::gfxGetBoundArrayBuffer(), static_cast<GLint>(buffer->getHandle()));

    std::vector<uint8_t> more(220, 2);
    testing::internal::CaptureStdout();
    buffer->update(20, more.data(), 200);  // past the end at a non-zero offset
    // 20 + 200 = 220 bytes passes the end of the 200-byte store. At a non-zero offset the store is
    // not grown, so the update is refused with a log, and both the buffer's size and GL's store
    // stay at 200.
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                HasSubstr("E/renderer (88): Failed to update index buffer data, bytes exceed."));
    EXPECT_EQ(buffer->getBytes(), 200u);
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, buffer->getHandle()), 200);

    // destroy frees the GL buffer and clears handle and format, but the object stays usable for
    // calls. A later update only logs, and release still ends the object.
    buffer->destroy();
    EXPECT_EQ(buffer->getHandle(), 0u);
    EXPECT_EQ(buffer->getFormat(), nullptr);
    testing::internal::CaptureStdout();
    buffer->update(0, more.data(), 20);
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("E/renderer (81): The buffer is destroyed"));
    buffer->release();
}

TEST_F(BufferTest, InitWithShortDataAllocatesTheWholeStore) {
    // 4 vertices of 20 bytes, but only one vertex of data: nothing may be read past those 20 bytes.
    auto* data = new uint8_t[20]();
    auto* buffer = new VertexBuffer();
    gltrace::start();
    // With 20 bytes of data for an 80-byte store, init first allocates the whole store empty, then
    // uploads the 20 bytes as a sub-range.
    ASSERT_TRUE(buffer->init(_device, VertexFormat::formatPosUvColor, GL_STATIC_DRAW, data, 20, 4));
    gltrace::stop();
    EXPECT_EQ(recorded({"glBuffer"}),
              (std::vector<std::string>{call("glBufferData", GL_ARRAY_BUFFER, 80, nullptr, GL_STATIC_DRAW),
                                        call("glBufferSubData", GL_ARRAY_BUFFER, 0, 20, data)}));
    EXPECT_EQ(storeSize(GL_ARRAY_BUFFER, buffer->getHandle()), 80);
    buffer->release();

    auto* indices = new IndexBuffer();
    uint16_t two[2] = {0, 1};
    // Index buffers follow the same rule: two 2-byte indices are 4 bytes of data, but a count of 6
    // gives a 12-byte store.
    ASSERT_TRUE(indices->init(_device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, two, sizeof two, 6));
    EXPECT_EQ(storeSize(GL_ELEMENT_ARRAY_BUFFER, indices->getHandle()), 12);
    indices->release();
    delete[] data;
}

TEST_F(BufferTest, ANullFormatIsRefused) {
    auto* buffer = new VertexBuffer();
    testing::internal::CaptureStdout();
    gltrace::start();
    // With no format, init fails before touching GL, so the trace stays empty, and the reason is
    // logged.
    EXPECT_FALSE(buffer->init(_device, nullptr, GL_STATIC_DRAW, nullptr, 0, 4));
    gltrace::stop();
    EXPECT_THAT(testing::internal::GetCapturedStdout(), HasSubstr("no vertex format"));
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    buffer->release();
}

// Runs of 16-bit indices are scanned eight at a time: the largest is found at any place of any run
// length, upper half of the range included, and nothing past the run is read as part of it.
TEST(LargestIndex, SixteenBitRunsOfAnyLength) {
    // Lengths 7, 8, 9, 16 and 23 sit on and either side of multiples of eight. The vector holds 8
    // more entries than count, all 0xFFFF, so a scan that read past the run would return 0xFFFF
    // where it should not.
    for (const size_t count : {1, 7, 8, 9, 16, 23, 64}) {
        for (size_t at = 0; at < count; ++at) {
            for (const uint16_t value : {uint16_t{1}, uint16_t{0x7FFF}, uint16_t{0x8000}, uint16_t{0xFFFF}}) {
                std::vector<uint16_t> indices(count + 8, 0);
                for (size_t i = count; i < indices.size(); ++i) indices[i] = 0xFFFF;
                indices[at] = value;
                // For at > 0 the first entry is 0x7FFE, so the result must be the larger of it and
                // value. For example, value 1 at position 5 gives 0x7FFE, and value 0x8000 gives
                // 0x8000.
                if (at > 0) indices[0] = 0x7FFE;
                const uint32_t expected = at > 0 ? std::max<uint32_t>(value, 0x7FFE) : value;
                // The last argument is the bytes per index. A failure prints count, at and value.
                EXPECT_EQ(largestIndexIn(reinterpret_cast<const uint8_t*>(indices.data()), count, 2), expected)
                    << count << " " << at << " " << value;
            }
        }
    }
}

TEST_F(BufferTest, IndexStoreFollowsUploads) {
    auto* buffer = new IndexBuffer();
    // Six 4-byte indices give a 24-byte size, but with no data the GL store is not created until
    // the first upload.
    ASSERT_TRUE(buffer->init(_device, GL_UNSIGNED_INT, GL_STATIC_DRAW, nullptr, 0, 6));
    EXPECT_EQ(buffer->getBytes(), 24u);
    EXPECT_EQ(buffer->getBytesPerIndex(), 4u);
    // Nothing was uploaded yet: the store is still pending.
    EXPECT_EQ(storeSize(GL_ELEMENT_ARRAY_BUFFER, buffer->getHandle()), 0);

    uint32_t indices[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    gltrace::start();
    buffer->update(0, indices, 0);  // zero bytes: nothing at all
    EXPECT_THAT(gltrace::calls(), IsEmpty());
    // The pending store is created whole, with zeros where the range does not reach, so that every
    // index a draw may read is known.
    buffer->update(8, indices, 8);
    // Writing 8 bytes at byte 8 puts indices 0 and 1 into slots 2 and 3 of the 24-byte store. The
    // other slots are zero, so the largest of the first six is 1.
    uint32_t largest = 99;
    EXPECT_TRUE(buffer->getLargestIndex(GL_UNSIGNED_INT, 0, 6, &largest));
    EXPECT_EQ(largest, 1u);
    // 32 bytes from offset 0 exceed 24, so the store is re-created at 32 bytes, as the second
    // glBufferData shows, and the count becomes 8.
    buffer->update(0, indices, 32);
    gltrace::stop();
    EXPECT_EQ(recorded({"glBuffer"}),
              (std::vector<std::string>{call("glBufferData", GL_ELEMENT_ARRAY_BUFFER, 24, indices, GL_STATIC_DRAW),
                                        call("glBufferData", GL_ELEMENT_ARRAY_BUFFER, 32, indices, GL_STATIC_DRAW)}));
    EXPECT_EQ(buffer->getCount(), 8u);
    EXPECT_EQ(buffer->getStoreBytes(), 32u);
    EXPECT_TRUE(buffer->getLargestIndex(GL_UNSIGNED_INT, 0, 8, &largest));
    EXPECT_EQ(largest, 7u);
    // Ranges are read as the type given; none may reach past the store.
    EXPECT_TRUE(buffer->getLargestIndex(GL_UNSIGNED_SHORT, 4, 2, &largest));
    // The offset counts bytes. Bytes 4 to 7 hold the int 1, which read as two shorts gives 0 and
    // 1, so the largest is 1. Below, 4 + 8 * 4 = 36 bytes and a start at byte 36 both lie beyond
    // the 32-byte store, and GL_FLOAT is no index type, so each call returns false.
    EXPECT_EQ(largest, 1u);
    EXPECT_FALSE(buffer->getLargestIndex(GL_UNSIGNED_INT, 4, 8, &largest));
    EXPECT_FALSE(buffer->getLargestIndex(GL_UNSIGNED_INT, 36, 0, &largest));
    EXPECT_FALSE(buffer->getLargestIndex(GL_FLOAT, 0, 1, &largest));

    testing::internal::CaptureStdout();
    // 4 + 32 = 36 exceeds the 32-byte store at a non-zero offset, so that update is refused with a
    // log. After destroy, the next update logs that the buffer is destroyed.
    buffer->update(4, indices, 32);
    buffer->destroy();
    buffer->update(0, indices, 4);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("E/renderer (94): Failed to update index buffer data, bytes exceed."));
    EXPECT_THAT(out, HasSubstr("E/renderer (85): The buffer is destroyed"));
    buffer->release();

    auto* odd = new IndexBuffer();
    // GL_FLOAT gives 0 bytes per index, so the store is 0 bytes and an update leaves the count at
    // 0.
    odd->init(_device, GL_FLOAT, GL_STATIC_DRAW, nullptr, 0, 6);
    EXPECT_EQ(odd->getBytesPerIndex(), 0u);
    EXPECT_EQ(odd->getBytes(), 0u);
    odd->update(0, indices, 8);
    EXPECT_EQ(odd->getCount(), 0u);
    odd->release();
}

TEST_F(BufferTest, AnIndexUploadLeavesTheDevicesIndexBufferBound) {
    uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    auto* current = new IndexBuffer();
    current->init(_device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof indices, 6);
    auto* other = new IndexBuffer();
    other->init(_device, GL_UNSIGNED_SHORT, GL_STATIC_DRAW, indices, sizeof indices, 6);
    // The zero-count draw makes current the device's bound index buffer. Uploading into other
    // needs other's store bound, yet afterwards GL's element-array binding is current again.
    setDrawInputs();
    _device->setIndexBuffer(current);
    _device->draw(0, 0);
    other->update(0, indices, sizeof indices);
    GLint bound = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), current->getHandle());
    // Once prime leaves the engine's recorded element binding at 0, the upload restores 0 rather
    // than current.
    prime();
    EXPECT_EQ(engine::gfxGetBoundElementArrayBuffer(), 0);
    other->update(0, indices, sizeof indices);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    current->release();
    other->release();
}

TEST_F(BufferTest, DataFetcherIsStored) {
    auto* buffer = new VertexBuffer();
    uint8_t bytes[3] = {1, 2, 3};
    // The lambda captures bytes by reference. getDataFetcher hands it back, so calling it yields
    // the same pointer and a count of 3.
    buffer->setDataFetcher([&](size_t* count) {
        *count = sizeof bytes;
        return bytes;
    });
    size_t count = 0;
    ASSERT_TRUE(buffer->getDataFetcher());
    EXPECT_EQ(buffer->getDataFetcher()(&count), bytes);
    EXPECT_EQ(count, 3u);
    buffer->release();
}

}  // namespace
