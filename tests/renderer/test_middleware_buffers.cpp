// Middleware buffers: bounds-checked writes and growth, typed arrays recycled through the pool across
// engine cycles, arrays written after the engine has gone, and the mesh buffer's switch to the next GL
// pair when 16-bit indices run out.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/gfx/IndexBuffer.h"
#include "engine/gfx/VertexBuffer.h"
#include "engine/renderer/MiddlewareBuffer.h"
#include "engine/renderer/MiddlewareMeshBuffer.h"
#include "tests/gfx/support/GlTrace.h"
#include "tests/renderer/LogCapture.h"
#include "tests/renderer/MiddlewareFixture.h"

namespace {

using engine::middleware::IOBuffer;
using engine::middleware::IOTypedArray;
using engine::middleware::MeshBuffer;
using engine::middleware::PooledArray;
using engine::middleware::TypedArrayPool;
using ArrayType = se::Object::TypedArrayType;
using middlewaretest::MiddlewareTest;

// ---- IOBuffer ----

TEST(IOBuffer, WritesThatDoNotFitAreDroppedAndFlagged) {
    // Single values and runs: a run that does not fit whole writes nothing, not the part that would fit.
    enum Kind { kFloat, kUint32, kUint16, kBytes, kFloats, kIndices, kVertices, kHugeRun };
    // Each row starts one write in a fresh 1024-byte buffer at `position`. The row fits only if
    // `position` plus the write's size is at most 1024. For example, a float at 1020 ends exactly
    // at 1024 and fits, while one at 1022 would need 1026 bytes.
    struct Case {
        const char* what;
        size_t position;
        Kind kind;
        // A zero here means the case must leave the position, the contents and the return value
        // untouched and set the out-of-range flag.
        size_t advance;  // bytes written when it fits; 0: it does not
    } cases[] = {
        {"float at 1020", 1020, kFloat, 4},       {"float at 1022", 1022, kFloat, 0},
        {"uint32 at 1021", 1021, kUint32, 0},     {"uint16 at 1022", 1022, kUint16, 2},
        {"uint16 at 1023", 1023, kUint16, 0},     {"bytes at 1021", 1021, kBytes, 0},
        {"bytes at 1020", 1020, kBytes, 4},       {"3 floats at 1012", 1012, kFloats, 12},
        {"3 floats at 1013", 1013, kFloats, 0},   {"6 indices at 1011", 1011, kIndices, 12},
        {"6 indices at 1013", 1013, kIndices, 0}, {"2 vertices at 984", 984, kVertices, 40},
        {"2 vertices at 985", 985, kVertices, 0}, {"a run whose byte size overflows", 0, kHugeRun, 0},
    };
    // Sixteen bytes of floats plus four colour bytes make 20 bytes, so two vertices are 40 bytes.
    // At 984 they end at 1024; at 985 they would need 1025.
    struct Vertex {
        float x, y, u, v;
        uint8_t rgba[4];
    };
    const uint8_t four[4] = {1, 2, 3, 4};
    const float floats[3] = {1.5f, -2.0f, 3.25f};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    const Vertex vertices[2] = {{1, 2, 0, 1, {255, 0, 0, 255}}, {3, 4, 1, 0, {0, 255, 0, 128}}};
    // Every case gets its own buffer, so a flag or position left by one row cannot leak into the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IOBuffer buffer(1024);
        // Filling with 0xAB lets the checks below prove that a dropped write touched no byte, and
        // that a fitting one wrote nothing past its end.
        memset(buffer.getBuffer(), 0xAB, 1024);
        buffer.setCurPos(c.position);
        const void* source = nullptr;
        // Single-value writes return nothing that is checked, so -1 marks "no return to compare"
        // for them.
        int returned = -1;  // runs say whether they were written
        switch (c.kind) {
            case kFloat: buffer.writeFloat32(1.5f); source = &floats[0]; break;
            case kUint32: buffer.writeUint32(7); break;
            case kUint16: buffer.writeUint16(7); break;
            case kBytes: returned = buffer.writeBytes(four, 4); source = four; break;
            case kFloats: returned = buffer.writeFloats(floats, 3); source = floats; break;
            case kIndices: returned = buffer.writeUint16s(indices, 6); source = indices; break;
            case kVertices: returned = buffer.writeArray(vertices, 2); source = vertices; break;
            // With a 64-bit size_t this count is 2^62 + 1 floats, and times 4 bytes that wraps to
            // just 4. A size computed with wrapping would look as if it fits at position 0, yet
            // the row expects it to be refused.
            case kHugeRun: returned = buffer.writeFloats(floats, std::numeric_limits<size_t>::max() / 4 + 2); break;
        }
        const bool fits = c.advance > 0;
        EXPECT_EQ(buffer.isOutRange(), !fits);
        // Runs return 1 when written and something else when dropped; it must agree with the flag.
        if (returned >= 0) {
            EXPECT_EQ(returned == 1, fits);
        }
        // A dropped write must leave the position where it was and every byte from there to the
        // end still 0xAB.
        if (!fits) {
            EXPECT_EQ(buffer.getCurPos(), c.position);
            for (size_t i = c.position; i < 1024; ++i) ASSERT_EQ(buffer.getBuffer()[i], 0xAB) << i;
            // Growing the buffer with its contents kept is what clears the out-of-range flag; the
            // position survives the resize.
            buffer.resize(2048, true);
            EXPECT_FALSE(buffer.isOutRange()) << "resize clears the flag";
            EXPECT_EQ(buffer.getCurPos(), c.position);
        } else {
            EXPECT_EQ(buffer.getCurPos(), c.position + c.advance);
            if (source) {
                EXPECT_EQ(memcmp(buffer.getBuffer() + c.position, source, c.advance), 0);
            }
            // The byte right after the written run must still hold the fill. The check is skipped
            // when the run ends exactly at 1024, where no such byte exists.
            if (c.position + c.advance < 1024) {
                EXPECT_EQ(buffer.getBuffer()[c.position + c.advance], 0xAB);
            }
        }
    }
}

// The needed size is position plus size, rounded up to a whole kilobyte. 1020+10=1030 becomes
// 2048; 1020+4=1024 stays 1024; 0+5000 becomes 5120; 1024+1 becomes 2048.
TEST(IOBuffer, CheckSpaceGrowsInWholeKilobytesKeepingContentsWhenAsked) {
    struct Case {
        size_t position, size;
        bool copy;
        size_t capacity;
    } cases[] = {{1020, 10, true, 2048}, {1020, 4, true, 1024}, {0, 5000, false, 5120}, {1024, 1, true, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.position << " + " << c.size);
        IOBuffer buffer(1024);
        buffer.writeUint32(0xDEADBEEF);
        buffer.setCurPos(c.position);
        int resized = 0;
        buffer.setResizeCallback([&] { ++resized; });
        // With no maximum set, checkSpace returns false even when it grows the buffer; a true
        // result is kept for passing the maximum.
        EXPECT_FALSE(buffer.checkSpace(c.size, c.copy));
        EXPECT_EQ(buffer.getCapacity(), c.capacity);
        // The resize callback runs once, and only when the capacity actually changed.
        EXPECT_EQ(resized, c.capacity > 1024 ? 1 : 0);
        EXPECT_EQ(buffer.getCurPos(), c.position);
        // The first word written before the growth is checked only when contents were asked to be
        // kept; the 5000-byte row asks for no copy.
        if (c.copy) {
            uint32_t first = 0;
            memcpy(&first, buffer.getBuffer(), 4);
            EXPECT_EQ(first, 0xDEADBEEFu);
        }
    }
}

// Each of these sizes either overflows when added to position 1000 (max - 999 wraps to 0) or
// reaches the kMaxBytes limit, so none may change the buffer.
TEST(IOBuffer, SizesThatWouldOverflowAreRefused) {
    renderertest::LogCapture log;
    IOBuffer buffer(1024);
    buffer.setCurPos(1000);
    for (size_t size : {std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max() - 999,
                        IOBuffer::kMaxBytes}) {
        // The flag is cleared before each size, so each one must set it on its own.
        buffer.setOutRange(false);
        EXPECT_FALSE(buffer.checkSpace(size, true));
        EXPECT_TRUE(buffer.isOutRange());
        EXPECT_EQ(buffer.getCapacity(), 1024u);
        EXPECT_EQ(buffer.getCurPos(), 1000u);
    }
    // Moving by the largest size_t would wrap the position; the move is refused and the position
    // kept.
    buffer.move(std::numeric_limits<size_t>::max());
    EXPECT_EQ(buffer.getCurPos(), 1000u);
    // This explicit-position write would end past the largest size_t; it is dropped, and the
    // refusal logs a line containing "cannot hold".
    buffer.writeFloat32(std::numeric_limits<size_t>::max() - 1, 1.0f);  // dropped, not wrapped
    EXPECT_NE(log.take().find("cannot hold"), std::string::npos);
}

// Here the maximum is 1024, and 1000 + 40 = 1040 passes it. The full callback therefore runs, the
// position restarts at 0, and checkSpace returns true.
TEST(IOBuffer, PassingTheMaximumCallsFullAndStartsOverAtZero) {
    IOBuffer buffer(1024);
    buffer.setMaxSize(1024);
    int full = 0;
    size_t positionSeen = 99;
    buffer.setFullCallback([&] {
        ++full;
        // The callback runs before the reset, so it still sees position 1000, the amount written
        // so far.
        positionSeen = buffer.getCurPos();
    });
    buffer.setCurPos(1000);
    EXPECT_TRUE(buffer.checkSpace(40, true));
    EXPECT_EQ(full, 1);
    EXPECT_EQ(positionSeen, 1000u) << "the callback sees what was written";
    EXPECT_EQ(buffer.getCurPos(), 0u);
    // The 1040 bytes needed before the reset round up to 2048, so the buffer grows even though
    // writing restarts at 0.
    EXPECT_EQ(buffer.getCapacity(), 2048u) << "the needed size from before the reset still grows the buffer";
    // From position 0, 40 bytes fit within the maximum, so there is no second callback and the
    // result is false.
    EXPECT_FALSE(buffer.checkSpace(40, true));
    EXPECT_EQ(full, 1);
}

// ---- Typed arrays and their pool ----

class MiddlewareBuffers : public MiddlewareTest {};

// A request of 1000 bytes is rounded up to a 1024-byte array, and the pool files it under that
// size and type.
TEST_F(MiddlewareBuffers, PoolKeysArraysByTheirByteLengthSoReturnedArraysAreReused) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    PooledArray a = pool->pop(ArrayType::FLOAT32, 1000);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.bytes, 1024u);
    se::Object* first = a.array;
    pool->push(ArrayType::FLOAT32, a);
    EXPECT_EQ(pool->pooledCount(ArrayType::FLOAT32, 1024), 1u);
    PooledArray b = pool->pop(ArrayType::FLOAT32, 1024);
    // Because lists are keyed by rounded byte length, popping 1024 returns the same array that was
    // popped for 1000 and pushed back.
    EXPECT_EQ(b.array, first) << "pop (1000) and pop (1024) share one list";
    PooledArray c = pool->pop(ArrayType::UINT8, 1024);
    EXPECT_NE(c.array, first) << "types have lists of their own";
    pool->push(ArrayType::FLOAT32, b);
    pool->push(ArrayType::UINT8, c);

    // A buffer that grows hands its old array back; the next buffer of that size takes it.
    {
        // The third argument true draws the array from the pool; 100 bytes round up to the
        // 1024-byte list.
        IOTypedArray grown(ArrayType::UINT8, 100, true);
        se::Object* small = grown.getTypeArray();
        // Growing to 3000 rounds up to 3072 and pushes the old 1024-byte array back to the pool.
        grown.resize(3000, true);
        EXPECT_EQ(grown.getCapacity(), 3072u);
        // A 10-byte request also rounds to 1024, so it takes the array the grown buffer gave up.
        IOTypedArray next(ArrayType::UINT8, 10, true);
        EXPECT_EQ(next.getTypeArray(), small);
    }
}

// Each (type, size) list holds at most kMaxPerList arrays; a push beyond that releases the array
// instead of keeping it.
TEST_F(MiddlewareBuffers, PoolHoldsFiftyArraysPerListAndReleasesTheRest) {
    TypedArrayPool* pool = TypedArrayPool::getInstance();
    const size_t before = pool->pooledCount(ArrayType::INT16, 2048);
    std::vector<PooledArray> arrays;
    // The loop starts from the count already pooled, so exactly one array more than the cap is
    // offered in total.
    for (size_t i = before; i < TypedArrayPool::kMaxPerList + 1; ++i) arrays.push_back(TypedArrayPool::makeArray(ArrayType::INT16, 2048));
    for (PooledArray& a : arrays) pool->push(ArrayType::INT16, a);
    EXPECT_EQ(pool->pooledCount(ArrayType::INT16, 2048), TypedArrayPool::kMaxPerList);
}

TEST_F(MiddlewareBuffers, ScriptsReadWhatNativeCodeWrote) {
    IOTypedArray buffer(ArrayType::FLOAT32, 16, false);
    ASSERT_NE(buffer.getTypeArray(), nullptr);
    buffer.writeFloat32(2.5f);
    buffer.writeFloat32(-1.0f);
    engine()->getGlobalObject()->setProperty("shared", se::Value(buffer.getTypeArray()));
    EXPECT_EQ(evalNumber("shared[0] + shared[1] * 10"), -7.5);
    EXPECT_EQ(evalNumber("shared.length"), 4.0) << "outside the pool the size is as asked";
    // The global is cleared so the script no longer holds the array once the buffer goes out of
    // scope.
    eval("shared = null");

    // Sizes that are not whole elements round up to the next element: never less room than asked.
    struct Case {
        ArrayType type;
        size_t asked, resized;
    } cases[] = {{ArrayType::FLOAT32, 1001, 2003}, {ArrayType::UINT16, 7, 9}, {ArrayType::FLOAT64, 9, 17}};
    for (const Case& c : cases) {
        IOTypedArray odd(c.type, c.asked, false);
        // Rounding is up to whole elements, so the capacity is at least what was asked and less
        // than one largest element (8 bytes) more.
        EXPECT_GE(odd.getCapacity(), c.asked);
        EXPECT_LT(odd.getCapacity(), c.asked + 8);
        odd.resize(c.resized, true);
        EXPECT_GE(odd.getCapacity(), c.resized);
        // The last byte of the requested size must be writable. That proves the rounding after
        // resize never dropped below the request.
        odd.setCurPos(c.resized - 1);
        EXPECT_TRUE(odd.writeBytes("x", 1));
    }
}

// Pool arrays belong to the engine cycle that made them; a restart lets the pool's lists go
// without freeing memory that buffers still own.
TEST_F(MiddlewareBuffers, ArraysOutliveTheEngineAndArePooledOnlyInTheirOwnCycle) {
    auto* kept = new IOTypedArray(ArrayType::FLOAT32, 4096, true);
    auto* unpooled = new IOTypedArray(ArrayType::UINT32, 64, false);
    ASSERT_NE(kept->getTypeArray(), nullptr);
    restartEngine();
    // The cleanup let the pool's arrays go; these buffers still own live memory (ASan checks).
    for (int i = 0; i < 1024; ++i) kept->writeFloat32(static_cast<float>(i));
    EXPECT_FALSE(kept->isOutRange());
    unpooled->writeUint32(5);
    // The resize keeps the contents, so the last float stays at byte 1023 * 4 = 4092.
    kept->resize(8192, true);  // a new array of this cycle; the old one is not pooled
    float last = 0;
    memcpy(&last, kept->getBuffer() + 1023 * 4, 4);
    EXPECT_EQ(last, 1023.0f);
    // The 4096-byte array came from the previous cycle, so the resize releases it instead of
    // filing it in this cycle's pool.
    EXPECT_EQ(TypedArrayPool::getInstance()->pooledCount(ArrayType::FLOAT32, 4096), 0u);
    // The 8192-byte array was made in this cycle, so deleting its buffer pushes it into the pool.
    delete kept;  // its new array goes to the pool of this cycle
    EXPECT_EQ(TypedArrayPool::getInstance()->pooledCount(ArrayType::FLOAT32, 8192), 1u);
    delete unpooled;

    // Pushed while no engine runs: released, not pooled.
    auto* late = new IOTypedArray(ArrayType::FLOAT32, 100, true);
    // While the engine is stopped, pushes are not allowed, so deleting a pooled buffer releases
    // its array.
    stopEngine();
    delete late;
    EXPECT_EQ(TypedArrayPool::getInstance()->pooledCount(ArrayType::FLOAT32, 1024), 0u);
    restartEngine();
    // A restart allows pushes again, and a new pooled buffer gets a live array.
    EXPECT_TRUE(TypedArrayPool::getInstance()->pushAllowed());
    IOTypedArray fresh(ArrayType::FLOAT32, 100, true);
    EXPECT_NE(fresh.getTypeArray(), nullptr);
}

// Without an engine no typed array can be made. The buffer has capacity 0, every write is flagged,
// and checkSpace cannot grow it.
TEST_F(MiddlewareBuffers, BuffersWithoutAnEngineStayEmptyAndRefuseWrites) {
    stopEngine();
    IOTypedArray buffer(ArrayType::FLOAT32, 100, true);
    EXPECT_EQ(buffer.getTypeArray(), nullptr);
    buffer.writeFloat32(1);
    EXPECT_TRUE(buffer.isOutRange());
    renderertest::LogCapture log;
    buffer.checkSpace(100, true);
    EXPECT_EQ(buffer.getCapacity(), 0u);
    // The log lines from the refused growth are taken so they do not spill into later output.
    log.take();
    // The engine is restarted before the test ends.
    restartEngine();
}

// ---- Mesh buffer ----

void writeVertices(MeshBuffer& mesh, size_t count, uint8_t tag) {
    // Each vertex is 20 bytes: four floats and a 32-bit tag. Checking space per vertex lets the
    // mesh buffer switch pairs on a vertex boundary.
    IOBuffer& vb = mesh.getVB();
    for (size_t i = 0; i < count; ++i) {
        vb.checkSpace(20, true);
        vb.writeFloat32(static_cast<float>(i));
        vb.writeFloat32(0);
        vb.writeFloat32(0);
        vb.writeFloat32(0);
        vb.writeUint32(tag);
    }
}

// For format 5 the vertex buffer holds 65535 vertices of 20 bytes, 5 * 65535 * 4 = 1310700 bytes.
// The index buffer is 0xFA000 = 1024000 bytes, which is 512000 uint16 indices.
TEST_F(MiddlewareBuffers, TheVertexAfter65535GoesToTheNextPair) {
    MeshBuffer mesh(5);
    EXPECT_EQ(mesh.getVB().getCapacity(), 5u * 65535 * 4);
    EXPECT_EQ(mesh.getIB().getCapacity(), 0xFA000u);
    ASSERT_NE(mesh.getGLVB(0), nullptr);
    ASSERT_NE(mesh.getGLIB(0), nullptr);
    EXPECT_EQ(mesh.getGLVB(0)->getCount(), 65535u);
    EXPECT_EQ(mesh.getGLIB(0)->getCount(), 512000u);

    gltrace::Recorder recorder;
    // 65535 vertices fill the first pair's vertex room exactly; one index is then written into
    // pair 0.
    writeVertices(mesh, 65535, 1);
    mesh.getIB().checkSpace(2);
    mesh.getIB().writeUint16(65534);
    EXPECT_EQ(mesh.getBufferPos(), 0u);
    // Writing alone sends nothing to GL.
    EXPECT_EQ(gltrace::count("glBufferSubData") + gltrace::count("glBufferData"), 0u);
    // The 65536th vertex no longer fits in 16-bit indices, so its checkSpace moves writing to pair
    // 1 and creates that pair.
    writeVertices(mesh, 1, 2);  // vertex 65,536
    EXPECT_EQ(mesh.getBufferPos(), 1u);
    EXPECT_EQ(mesh.getPairCount(), 2u);
    EXPECT_EQ(mesh.getVB().getCurPos(), 20u) << "writing goes on at the start of pair 1";
    EXPECT_EQ(mesh.getIB().getCurPos(), 0u);
    // The needed size was 1310700 + 20 = 1310720, exactly 1280 kilobytes, and the buffer grew to
    // it before the switch reset the position to 20.
    EXPECT_EQ(mesh.getVB().getCapacity(), 5u * 65535 * 4 + 1024 - (5u * 65535 * 4) % 1024)
        << "the needed size passed the buffer too";
    uint32_t largest = 0;
    // Pair 0's GL index buffer holds the index 65534 written before the switch.
    ASSERT_TRUE(mesh.getGLIB(0)->getLargestIndex(GL_UNSIGNED_SHORT, 0, 1, &largest));
    EXPECT_EQ(largest, 65534u) << "pair 0 got its indices";
    // Pair 0's GL vertex store is at least the 65535 * 20 = 1310700 bytes written to it.
    EXPECT_GE(mesh.getGLVB(0)->getStoreBytes(), 65535u * 20);

    // The next frame starts over in pair 0 and uses the pairs made already.
    mesh.reset();
    EXPECT_EQ(mesh.getBufferPos(), 0u);
    writeVertices(mesh, 65536, 3);
    EXPECT_EQ(mesh.getPairCount(), 2u);
    EXPECT_EQ(mesh.getBufferPos(), 1u);
}

TEST_F(MiddlewareBuffers, UploadsSendOnlyWhatWasWritten) {
    MeshBuffer mesh(6);
    gltrace::Recorder recorder;
    // With nothing written, neither upload issues a GL buffer call.
    mesh.uploadVB();
    mesh.uploadIB();
    EXPECT_EQ(gltrace::count("glBufferSubData") + gltrace::count("glBufferData"), 0u) << "nothing written";
    // The first upload makes each GL store; from then on a frame sends what it wrote.
    for (int frame = 0; frame < 2; ++frame) {
        // The trace restarts each frame, so the two uploads expected below are the second frame's.
        gltrace::start();
        mesh.reset();
        mesh.getVB().checkSpace(24);
        mesh.getVB().writeBytes(std::vector<uint8_t>(24, 7).data(), 24);
        mesh.getIB().writeUint16(0);
        mesh.uploadIB();
        mesh.uploadVB();
    }
    std::vector<std::string> uploads;
    for (const gltrace::Call& call : gltrace::calls())
        if (call.name == "glBufferSubData" || call.name == "glBufferData") uploads.push_back(call.text());
    ASSERT_EQ(uploads.size(), 2u);
    // 34963 is GL_ELEMENT_ARRAY_BUFFER; uploadIB runs first, and its size is the 2 bytes of one
    // uint16 index.
    EXPECT_NE(uploads[0].find("34963"), std::string::npos) << uploads[0] << ": indices first";
    EXPECT_NE(uploads[0].find(", 2, "), std::string::npos) << uploads[0];
    // The vertex upload sends only the 24 bytes written, not the whole buffer.
    EXPECT_NE(uploads[1].find(", 24, "), std::string::npos) << uploads[1];
}

// A format-3 mesh gets GL vertex buffers with no format, so they have no store; an upload is
// refused with a log line.
TEST_F(MiddlewareBuffers, UnknownFormatsGetBuffersWithoutStore) {
    MeshBuffer mesh(3);
    ASSERT_NE(mesh.getGLVB(0), nullptr);
    EXPECT_EQ(mesh.getGLVB(0)->getFormat(), nullptr);
    writeVertices(mesh, 10, 1);
    mesh.uploadVB();  // no store: refused with a log line, nothing breaks
}

}  // namespace
