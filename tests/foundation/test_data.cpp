/*
 * Tests Data, which owns a malloc'd byte buffer and its size. copy duplicates bytes, fastSet
 * adopts a pointer, takeBuffer hands the pointer back, and clear or destruction frees it. Copy
 * construction and assignment duplicate the bytes, while moves transfer the pointer and empty the
 * source. After each change the tests check getBytes, getSize and isNull.
 */
#include "engine/foundation/Data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

using engine::Data;

namespace {

// The copy has no terminating zero. Its length travels separately, as the size given to fastSet.
unsigned char* mallocBytes(const char* text) {
    size_t n = strlen(text);
    auto* p = static_cast<unsigned char*>(malloc(n));
    memcpy(p, text, n);
    return p;
}

// Builds the string from exactly getSize bytes, so the buffer needs no terminator.
std::string bytesOf(const Data& d) {
    return std::string(reinterpret_cast<const char*>(d.getBytes()), static_cast<size_t>(d.getSize()));
}

}  // namespace

TEST(Data, StartsEmptyAndNull) {
    Data d;
    EXPECT_EQ(d.getBytes(), nullptr);
    EXPECT_EQ(d.getSize(), 0);
    EXPECT_TRUE(d.isNull());
    // The static Data::Null is null as well.
    EXPECT_TRUE(Data::Null.isNull());
}

TEST(Data, CopyStoresAnIndependentCopy) {
    char src[] = "hello";
    Data d;
    d.copy(reinterpret_cast<unsigned char*>(src), 5);
    // A later change to the source must not show in d.
    src[0] = 'j';
    EXPECT_FALSE(d.isNull());
    EXPECT_EQ(bytesOf(d), "hello");
}

TEST(Data, CopyWithSizeZeroOrNegativeLeavesItEmpty) {
    const unsigned char bytes[] = {1, 2, 3};
    for (int64_t size : {int64_t{0}, int64_t{-1}, int64_t{-100}}) {
        Data d;
        d.copy(bytes, 3);
        // A size of 0 or below leaves the Data empty, even though it held 3 bytes before.
        d.copy(bytes, size);
        EXPECT_EQ(d.getBytes(), nullptr) << size;
        EXPECT_EQ(d.getSize(), 0) << size;
    }
}

TEST(Data, CopyFromItsOwnBytesSurvives) {
    Data d;
    d.fastSet(mallocBytes("abcdefgh"), 8);
    // The source points into the very buffer that copy replaces, so copy must read it before
    // releasing the old buffer.
    d.copy(d.getBytes() + 2, 4);  // a view into its own buffer
    EXPECT_EQ(bytesOf(d), "cdef");
    d.copy(d.getBytes(), d.getSize());  // the whole buffer onto itself
    EXPECT_EQ(bytesOf(d), "cdef");
}

TEST(Data, IsNullWithBytesButSizeZero) {
    Data d;
    // A non-null buffer with size 0 still counts as null.
    d.fastSet(mallocBytes("x"), 0);
    EXPECT_TRUE(d.isNull());
}

TEST(Data, CopyConstructionAndAssignmentAreDeep) {
    Data a;
    a.fastSet(mallocBytes("abc"), 3);
    Data b(a);
    ASSERT_NE(a.getBytes(), b.getBytes());
    EXPECT_EQ(bytesOf(b), "abc");
    Data c;
    c = a;
    ASSERT_NE(a.getBytes(), c.getBytes());
    EXPECT_EQ(bytesOf(c), "abc");
    Data& itself = c;
    c = itself;  // self-assignment keeps the contents
    EXPECT_EQ(bytesOf(c), "abc");
}

TEST(Data, MoveTakesTheBufferAndEmptiesTheSource) {
    Data a;
    unsigned char* p = mallocBytes("abc");
    a.fastSet(p, 3);
    Data b;
    b.fastSet(mallocBytes("zz"), 2);
    // Move assignment replaces b's own two bytes and takes p itself, so the address is unchanged.
    b = std::move(a);
    EXPECT_EQ(b.getBytes(), p);
    EXPECT_EQ(b.getSize(), 3);
    EXPECT_TRUE(a.isNull());
    EXPECT_EQ(a.getBytes(), nullptr);
    Data c(std::move(b));
    EXPECT_EQ(c.getBytes(), p);
    EXPECT_EQ(b.getBytes(), nullptr);
}

TEST(Data, FastSetAdoptsWithoutCopying) {
    Data d;
    d.fastSet(mallocBytes("old"), 3);
    unsigned char* p = mallocBytes("new!");
    d.fastSet(p, 4);  // the old buffer is freed (the leak checker would notice otherwise)
    EXPECT_EQ(d.getBytes(), p);
    EXPECT_EQ(d.getSize(), 4);
}

TEST(Data, TakeBufferHandsOverOwnership) {
    Data d;
    unsigned char* p = mallocBytes("abcd");
    d.fastSet(p, 4);
    int64_t size = -1;
    unsigned char* taken = d.takeBuffer(&size);
    EXPECT_EQ(taken, p);
    EXPECT_EQ(size, 4);
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(d.getSize(), 0);
    free(taken);  // destroying d afterwards frees nothing (no double free)

    Data e;
    e.fastSet(mallocBytes("x"), 1);
    // takeBuffer with no argument does not report the size. The caller must still free the buffer.
    free(e.takeBuffer());
    EXPECT_EQ(e.getBytes(), nullptr);
}

TEST(Data, ClearFreesAndEmpties) {
    Data d;
    d.fastSet(mallocBytes("abc"), 3);
    d.clear();
    EXPECT_EQ(d.getBytes(), nullptr);
    EXPECT_EQ(d.getSize(), 0);
}
