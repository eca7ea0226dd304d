/*
 * Exercises the engine's inflate, CCZ, XXTEA and Base64 helpers on input built inside the test.
 * zlib is called directly to make gzip and zlib streams, a CCZ container is assembled byte by byte
 * around a zlib stream, XXTEA encryption is written out here, and a small Base64 encoder produces
 * wrapped text. Failure tests first set the output pointer to a non-null dummy, so a return of 0
 * or -1 can be shown to come with nullptr. Two of the tests change the process-wide inflation cap
 * and restore it through CapGuard, so the setting does not carry over to later tests.
 */
#include "engine/foundation/Base64.h"
#include "engine/foundation/ZipUtils.h"
#include "engine/foundation/xxtea.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using engine::ZipUtils;
using Bytes = std::vector<unsigned char>;

namespace {

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A deflate stream with a zlib header (windowBits 15) or a gzip header (15 + 16).
Bytes deflateBytes(const Bytes& plain, int windowBits) {
    // Zero-initialising leaves zalloc, zfree and opaque null, which tells zlib to use its default
    // allocator.
    z_stream s{};
    EXPECT_EQ(deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound is the worst-case output for all of plain at once, so a single deflate call
    // with Z_FINISH can finish. The 32 extra bytes are spare room.
    Bytes out(deflateBound(&s, plain.size()) + 32);
    s.next_in = const_cast<Bytef*>(plain.data());
    s.avail_in = static_cast<uInt>(plain.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // With room for the whole output, one call must reach Z_STREAM_END.
    EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
    // Trims the buffer to the bytes actually written.
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

Bytes gzip(const Bytes& plain) { return deflateBytes(plain, 15 + 16); }
Bytes zlibStream(const Bytes& plain) { return deflateBytes(plain, 15); }

// Bytes that compress well but are not all alike.
Bytes pattern(size_t n) {
    Bytes b(n);
    // Byte i is 7i + i / 1000, modulo 256. For i = 1000 that is 7001, whose low byte is 89.
    // Because 7 is odd, every block of 256 bytes uses every byte value, and the i / 1000 term
    // shifts the sequence after each thousand bytes.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 7 + i / 1000) & 0xFF);
    return b;
}

// Produces a 16-byte header followed by a zlib stream of plain. The header holds 'C', 'C', 'Z' and
// kind, then type and version as big-endian 16-bit values, then four zero bytes, then the declared
// uncompressed length as big-endian 32 bits. A declaredLength of UINT32_MAX means the real size,
// so tests can pass any other value to declare a wrong length.
Bytes cczContainer(const Bytes& plain, char kind = '!', uint16_t type = 0, uint16_t version = 2,
                   uint32_t declaredLength = UINT32_MAX) {
    // Example: 70000 bytes of plain text are declared as 70000 = 0x00011170, stored as bytes 00 01
    // 11 70.
    uint32_t len = declaredLength == UINT32_MAX ? static_cast<uint32_t>(plain.size()) : declaredLength;
    Bytes out = {'C', 'C', 'Z', static_cast<unsigned char>(kind),
                 static_cast<unsigned char>(type >> 8), static_cast<unsigned char>(type),
                 static_cast<unsigned char>(version >> 8), static_cast<unsigned char>(version),
                 0, 0, 0, 0,
                 static_cast<unsigned char>(len >> 24), static_cast<unsigned char>(len >> 16),
                 static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len)};
    Bytes z = zlibStream(plain);
    out.insert(out.end(), z.begin(), z.end());
    return out;
}

// XXTEA encryption of whole words (at least two).
Bytes xxteaEncryptWords(std::vector<uint32_t> v, const Bytes& key) {
    const size_t n = v.size();
    // The key is copied into 16 zeroed bytes, so a shorter key is zero-padded and a longer one is
    // cut. ShortKeysArePaddedLongKeysCut expects xxtea_decrypt to handle key lengths the same way.
    unsigned char kb[16] = {};
    memcpy(kb, key.data(), std::min<size_t>(key.size(), 16));
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) {
        // Key words are little-endian. The top byte is widened to uint32_t before the shift by 24,
        // so that shift happens on an unsigned value.
        k[i] = kb[4 * i] | (kb[4 * i + 1] << 8) | (kb[4 * i + 2] << 16) | (uint32_t{kb[4 * i + 3]} << 24);
    }
    const uint32_t delta = 0x9E3779B9;
    // The round count is 6 + 52 / n: 32 rounds for two words, 16 for five, and 6 once n exceeds 52
    // (for example 251 words for 1000 bytes). z starts as the last word because the first update
    // mixes in the word before v[0].
    uint32_t rounds = 6 + 52 / static_cast<uint32_t>(n), sum = 0, z = v[n - 1], y;
    // Each round adds delta to sum and takes e from bits 2 and 3 of sum. It then updates every
    // word from y, the next word (wrapping to v[0]), and z, the word updated just before it.
    while (rounds-- > 0) {
        sum += delta;
        uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            y = v[(p + 1) % n];
            z = v[p] += (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
        }
    }
    Bytes out(4 * n);
    // Writes the words back out as little-endian bytes.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(v[i / 4] >> (8 * (i % 4)));
    return out;
}

// The text as little-endian words, followed by a word holding the given length.
std::vector<uint32_t> wordsWithLength(const Bytes& plain, uint32_t length) {
    // Makes one word per 4 text bytes, rounded up, plus the length word. The zero fill pads the
    // last partial word. Example: 10 bytes give (10 + 3) / 4 = 3 text words, 4 words in all.
    std::vector<uint32_t> v((plain.size() + 3) / 4 + 1, 0);
    for (size_t i = 0; i < plain.size(); ++i) v[i / 4] |= uint32_t{plain[i]} << (8 * (i % 4));
    // The length may differ from plain.size(); StoredLengthMustFitTheData uses this to store
    // invalid lengths.
    v.back() = length;
    return v;
}

Bytes xxteaEncrypt(const Bytes& plain, const Bytes& key) {
    return xxteaEncryptWords(wordsWithLength(plain, static_cast<uint32_t>(plain.size())), key);
}

// Every 3 input bytes become 4 characters. A final group of 1 byte gives 2 characters and "==",
// and a final group of 2 bytes gives 3 characters and "=".
std::string base64Encode(const Bytes& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t{in[i]} << 16;
        if (i + 1 < in.size()) v |= uint32_t{in[i + 1]} << 8;
        if (i + 2 < in.size()) v |= in[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < in.size() ? a[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? a[v & 63] : '=';
    }
    return out;
}

// Releases a buffer returned by the functions under test with free at the end of the scope,
// including when an ASSERT returns early. free(nullptr) does nothing, so failed calls that leave
// the pointer null are also handled.
struct Freed {
    unsigned char* p = nullptr;
    ~Freed() { free(p); }
};

// Restores the inflation cap at scope end.
struct CapGuard {
    size_t saved = ZipUtils::getMaxInflatedSize();
    ~CapGuard() { ZipUtils::setMaxInflatedSize(saved); }
};

}  // namespace

// 256 KiB and one byte more sit on either side of a power-of-two size. Every size, including 1
// MiB, stays under the default 256 MiB cap, and the returned length must equal the input length.
TEST(ZipUtilsInflate, GzipAndZlibStreamsOfVariousSizes) {
    for (size_t size : {size_t{1}, size_t{1000}, size_t{256 * 1024}, size_t{256 * 1024 + 1}, size_t{1024 * 1024}}) {
        Bytes plain = pattern(size);
        // Each size is run through both a gzip-headed and a zlib-headed stream of the same data.
        for (const Bytes& packed : {gzip(plain), zlibStream(plain)}) {
            Freed out;
            size_t n = ZipUtils::inflateMemory(packed.data(), packed.size(), &out.p);
            ASSERT_EQ(n, size);
            ASSERT_NE(out.p, nullptr);
            EXPECT_EQ(memcmp(out.p, plain.data(), size), 0);
        }
    }
}

// Hints of 0, 1 and 3 bytes are far below the 100000-byte result, and 1 MiB is far above it. The
// full data must come back whatever the hint.
TEST(ZipUtilsInflate, HintsFromTinyToZero) {
    Bytes plain = pattern(100000);
    Bytes packed = gzip(plain);
    for (size_t hint : {size_t{0}, size_t{1}, size_t{3}, size_t{100000}, size_t{1 << 20}}) {
        Freed out;
        ASSERT_EQ(ZipUtils::inflateMemoryWithHint(packed.data(), packed.size(), &out.p, hint), plain.size()) << hint;
        EXPECT_EQ(memcmp(out.p, plain.data(), plain.size()), 0);
    }
}

// A stream of no data inflates to length 0. Freed releases whatever pointer the call stores.
TEST(ZipUtilsInflate, EmptyStream) {
    Bytes packed = gzip(Bytes{});
    Freed out;
    EXPECT_EQ(ZipUtils::inflateMemory(packed.data(), packed.size(), &out.p), 0u);
}

TEST(ZipUtilsInflate, BadInputFailsWithNullOutput) {
    Bytes packed = gzip(pattern(600000));
    // Three inputs must fail: half a stream that ends early, a full stream with two bytes changed
    // in the middle of its 600000-byte content, and plain text with no header.
    Bytes truncated(packed.begin(), packed.begin() + static_cast<long>(packed.size() / 2));
    Bytes corrupt = packed;
    corrupt[corrupt.size() / 2] ^= 0xFF;
    corrupt[corrupt.size() / 2 + 1] ^= 0x5A;
    Bytes headerless = bytesOf("plain text, not deflated");
    for (const Bytes* in : {&truncated, &corrupt, &headerless}) {
        // The dummy address is never dereferenced. It only makes the later write of nullptr
        // visible.
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(ZipUtils::inflateMemory(in->data(), in->size(), &out), 0u);
        EXPECT_EQ(out, nullptr);
    }
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    // A null input of length 0 must also fail and clear the output.
    EXPECT_EQ(ZipUtils::inflateMemory(nullptr, 0, &out), 0u);
    EXPECT_EQ(out, nullptr);
}

// A small input cannot expand beyond the configured cap.
TEST(ZipUtilsInflate, OutputIsCappedBySetting) {
    CapGuard guard;
    // The default cap is 256 MiB.
    EXPECT_EQ(ZipUtils::getMaxInflatedSize(), size_t{256} * 1024 * 1024);
    Bytes zeros(4 * 1024 * 1024, 0);
    // 4 MiB of zeros compress to a few KiB, so a 1 MiB cap must stop the output even though the
    // input is tiny.
    Bytes packed = gzip(zeros);  // a few KiB
    ZipUtils::setMaxInflatedSize(1024 * 1024);
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(ZipUtils::inflateMemory(packed.data(), packed.size(), &out), 0u);
    EXPECT_EQ(out, nullptr);

    // Exactly at the cap is still fine.
    ZipUtils::setMaxInflatedSize(zeros.size());
    Freed ok;
    // With the cap at exactly 4 MiB the full output is allowed. The 3 MiB hint is below the
    // result, so the output must still grow past the hint up to the cap.
    EXPECT_EQ(ZipUtils::inflateMemoryWithHint(packed.data(), packed.size(), &ok.p, 3 * 1024 * 1024), zeros.size());
}

TEST(ZipUtilsDetect, GzipAndCCZSignatures) {
    const unsigned char gz[] = {0x1F, 0x8B};
    // Both gzip signature bytes are required: one byte alone, or a different second byte, is
    // rejected.
    EXPECT_TRUE(ZipUtils::isGZipBuffer(gz, 2));
    EXPECT_FALSE(ZipUtils::isGZipBuffer(gz, 1));
    EXPECT_FALSE(ZipUtils::isGZipBuffer(reinterpret_cast<const unsigned char*>("\x1F\x8C"), 2));

    Bytes plain = cczContainer(pattern(10));
    Bytes enciphered = cczContainer(pattern(10), 'p', 0, 0);
    EXPECT_TRUE(ZipUtils::isCCZBuffer(plain.data(), plain.size()));
    // Sixteen bytes, the header alone, are enough for detection, and the 'p' kind is accepted just
    // like '!'.
    EXPECT_TRUE(ZipUtils::isCCZBuffer(enciphered.data(), 16));
    // Fifteen bytes, one short of the header, are rejected.
    EXPECT_FALSE(ZipUtils::isCCZBuffer(plain.data(), 15));
    Bytes other = plain;
    // Changing the fourth byte to anything other than an accepted kind makes the buffer
    // unrecognised.
    other[3] = '?';
    EXPECT_FALSE(ZipUtils::isCCZBuffer(other.data(), other.size()));
}

// Versions 0, 1 and 2 with compression type 0 unpack. Version 3 is refused in RefusesBadHeaders.
TEST(ZipUtilsCCZ, UnpacksPlainContainers) {
    for (uint16_t version : {0, 1, 2}) {
        Bytes plain = pattern(70000);
        Bytes ccz = cczContainer(plain, '!', 0, version);
        Freed out;
        // The result is an int length, 70000 here, with -1 reserved for failure, unlike the size_t
        // result of inflateMemory.
        ASSERT_EQ(ZipUtils::inflateCCZBuffer(ccz.data(), ccz.size(), &out.p), 70000);
        EXPECT_EQ(memcmp(out.p, plain.data(), plain.size()), 0);
    }
}

TEST(ZipUtilsCCZ, RefusesBadHeaders) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes plain = pattern(1000);
    Bytes badZlib = cczContainer(plain);
    // Bytes 20 and 21 lie inside the deflate data, which starts after the 16-byte CCZ header and
    // the 2-byte zlib header.
    badZlib[20] ^= 0xFF;
    badZlib[21] ^= 0xFF;
    const Bytes good = cczContainer(plain);
    // Every case must return -1 with a null output. The cut stream loses its last 10 bytes, which
    // include the 4-byte zlib trailer.
    const Case cases[] = {
        {"version 3", cczContainer(plain, '!', 0, 3)},
        {"compression type 1", cczContainer(plain, '!', 1, 0)},
        {"enciphered", cczContainer(plain, 'p', 0, 0)},
        {"too short", Bytes(good.begin(), good.begin() + 15)},
        {"corrupt stream", badZlib},
        {"cut stream", Bytes(good.begin(), good.end() - 10)},
    };
    for (const Case& c : cases) {
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(ZipUtils::inflateCCZBuffer(c.bytes.data(), c.bytes.size(), &out), -1) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

// The key of the enciphered form is unknown: such data is refused with a log line.
TEST(ZipUtilsCCZ, EncipheredContainersAreRefusedWithALogLine) {
    Bytes ccz = cczContainer(pattern(100), 'p', 0, 0);
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    // The refusal is logged to stdout, and the text must match exactly, newline included.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ZipUtils::inflateCCZBuffer(ccz.data(), ccz.size(), &out), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZipUtils: enciphered CCZ data is not supported\n");
    EXPECT_EQ(out, nullptr);
}

// The result is the length zlib produced, and it must match the header.
TEST(ZipUtilsCCZ, LengthMustMatchTheHeader) {
    Bytes plain = pattern(1000);
    // Declared lengths one above, well above and one below the real 1000 bytes must all fail. An
    // empty container that declares 0 succeeds and returns 0.
    for (uint32_t declared : {1001u, 2000u, 999u}) {
        Bytes ccz = cczContainer(plain, '!', 0, 2, declared);
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(ZipUtils::inflateCCZBuffer(ccz.data(), ccz.size(), &out), -1) << declared;
        EXPECT_EQ(out, nullptr);
    }
    Bytes empty = cczContainer(Bytes{}, '!', 0, 2, 0);
    Freed out;
    EXPECT_EQ(ZipUtils::inflateCCZBuffer(empty.data(), empty.size(), &out.p), 0);
}

TEST(ZipUtilsCCZ, DeclaredLengthAboveTheCapIsRefused) {
    CapGuard guard;
    ZipUtils::setMaxInflatedSize(4096);
    // The 1000 real bytes would fit under the 4096 cap, so the refusal can only come from checking
    // the declared 0xFFFFFFF0 before inflating.
    Bytes ccz = cczContainer(pattern(1000), '!', 0, 2, 0xFFFFFFF0u);
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(ZipUtils::inflateCCZBuffer(ccz.data(), ccz.size(), &out), -1);
    EXPECT_EQ(out, nullptr);
}

// Sizes 1, 3, 4, 5 and 8 cover partial words, whole words and word boundaries. With the length
// word added, even 1 byte becomes two words.
TEST(Xxtea, DecryptsWhatWasEncrypted) {
    const Bytes key = bytesOf("0123456789abcdef");
    for (size_t size : {size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{8}, size_t{1000}}) {
        Bytes plain = pattern(size);
        Bytes enc = xxteaEncrypt(plain, key);
        // The preset 12345 matches none of the sizes, so the check shows that the function writes
        // the length.
        uint32_t outLength = 12345;
        Freed out;
        out.p = xxtea_decrypt(enc.data(), static_cast<uint32_t>(enc.size()), key.data(), 16, &outLength);
        ASSERT_NE(out.p, nullptr) << size;
        ASSERT_EQ(outLength, size);
        EXPECT_EQ(memcmp(out.p, plain.data(), size), 0);
        // The returned buffer holds one byte beyond the plain length.
        EXPECT_EQ(out.p[size], 0);  // terminating zero byte
    }
}

TEST(Xxtea, ShortKeysArePaddedLongKeysCut) {
    const Bytes plain = bytesOf("var x = 1;");
    const Bytes tenBytes = bytesOf("shortkey10");
    // Encrypts with the 10-byte key padded with zeros to 16. Decrypting with the raw 10 bytes and
    // key length 10 must give the same result.
    Bytes padded = tenBytes;
    padded.resize(16, 0);
    Bytes enc = xxteaEncrypt(plain, padded);
    uint32_t len = 0;
    Freed a, b, c;
    a.p = xxtea_decrypt(enc.data(), static_cast<uint32_t>(enc.size()), tenBytes.data(), 10, &len);
    ASSERT_NE(a.p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a.p), len), "var x = 1;");
    b.p = xxtea_decrypt(enc.data(), static_cast<uint32_t>(enc.size()), padded.data(), 16, &len);
    ASSERT_NE(b.p, nullptr);

    // Encryption used only the first 16 of these 23 bytes. Passing the full length of 23 to
    // decrypt must give the same text, so the bytes beyond 16 are ignored.
    Bytes longKey = bytesOf("0123456789abcdefIGNORED");
    Bytes enc2 = xxteaEncrypt(plain, longKey);
    c.p = xxtea_decrypt(enc2.data(), static_cast<uint32_t>(enc2.size()), longKey.data(), 16, &len);
    ASSERT_NE(c.p, nullptr);
    Freed d;
    d.p = xxtea_decrypt(enc2.data(), static_cast<uint32_t>(enc2.size()), longKey.data(),
                        static_cast<uint32_t>(longKey.size()), &len);
    ASSERT_NE(d.p, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.p), len), "var x = 1;");
}

TEST(Xxtea, InvalidTextGivesNull) {
    const Bytes key = bytesOf("0123456789abcdef");
    struct Case {
        const char* what;
        Bytes data;
        Bytes key;
    };
    const Case cases[] = {
        {"wrong key", xxteaEncrypt(bytesOf("hello world!"), key), bytesOf("fedcba9876543210")},
        {"empty", Bytes{}, key},
        {"one word", Bytes{0, 0, 0, 0}, key},
        {"one byte", Bytes{1}, key},
    };
    for (const Case& c : cases) {
        // Starts at 99 so the check that failure sets the length to 0 is meaningful. Empty input,
        // one word and one byte are all shorter than the two-word minimum.
        uint32_t len = 99;
        EXPECT_EQ(xxtea_decrypt(c.data.data(), static_cast<uint32_t>(c.data.size()), c.key.data(), 16, &len),
                  nullptr)
            << c.what;
        EXPECT_EQ(len, 0u);
    }
}

// The stored plain length must lie between the byte length minus 7 and minus 4.
TEST(Xxtea, StoredLengthMustFitTheData) {
    const Bytes key = bytesOf("k");
    const Bytes text = pattern(16);  // 4 words of text + the length word: 20 bytes
    struct Case {
        uint32_t stored;
        bool valid;
    };
    // With 20 encrypted bytes, the stored length must be 13 to 16, since 20 - 7 = 13 and 20 - 4 =
    // 16. A length of 12 would leave a whole word unused, and 17 exceeds the 16 text bytes.
    const Case cases[] = {{0, false}, {12, false}, {13, true}, {16, true}, {17, false}, {0xFFFFFFFFu, false}};
    for (const Case& c : cases) {
        Bytes enc = xxteaEncryptWords(wordsWithLength(text, c.stored), key);
        uint32_t len = 0;
        Freed out;
        // Key length 1: the single byte is zero-padded to 16, as in the encryption helper.
        out.p = xxtea_decrypt(enc.data(), static_cast<uint32_t>(enc.size()), key.data(), 1, &len);
        EXPECT_EQ(out.p != nullptr, c.valid) << c.stored;
        if (c.valid) {
            EXPECT_EQ(len, c.stored);
            // A valid shorter length returns only that prefix of the text.
            EXPECT_EQ(memcmp(out.p, text.data(), len), 0);
        }
    }
}

TEST(Base64, DecodesStandardText) {
    struct Case {
        std::string text;
        std::string plain;
    };
    const Case cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {"QQ=", "A"},
        {"aGVsbG8gd29ybGQ=", "hello world"},
        {"aGVs bG8g\r\nd29y\tbGQ=", "hello world"},
        {"TWFuTQ", "Man"},  // pending characters without '=' are dropped
        {"TWFuT", "Man"},
        {"TWFu=TWFu", "Man"},  // decoding ends at the first '='
        {"+/+/", "\xFB\xFF\xBF"},
    };
    // "+/+/" checks the values 62 and 63: bits 111110 111111 111110 111111 regroup into the bytes
    // FB, FF, BF.
    for (const Case& c : cases) {
        Freed out;
        // The result is the decoded length as int64_t, so the string is built from that length.
        int64_t n = base64Decode(reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), &out.p);
        ASSERT_EQ(n, static_cast<int64_t>(c.plain.size())) << c.text;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.p), static_cast<size_t>(n)), c.plain) << c.text;
    }
}

TEST(Base64, LineBreaksEvery76CharactersAreIgnored) {
    Bytes plain = pattern(1000);
    std::string encoded = base64Encode(plain);
    std::string wrapped;
    // Breaks the text every 76 characters and also after the last line. 1000 bytes give 1336
    // characters, which makes 18 lines.
    for (size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\n";
    Freed out;
    int64_t n = base64Decode(reinterpret_cast<const unsigned char*>(wrapped.data()), wrapped.size(), &out.p);
    ASSERT_EQ(n, 1000);
    EXPECT_EQ(memcmp(out.p, plain.data(), 1000), 0);
}

TEST(Base64, OneCharacterBeforePaddingFails) {
    // After "TWFu", one character (6 bits) stands before '='. A byte needs 8 bits, hence the
    // message about at least 2 missing bits on stderr, and the whole decode fails with 0 and null.
    const std::string text = "TWFuT=";
    testing::internal::CaptureStderr();
    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    EXPECT_EQ(base64Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "base64Decode: encoding incomplete: at least 2 bits missing"),
              std::string::npos);
}

TEST(Base64, NothingToDecode) {
    // "QQ" has no '=', so its pending characters are dropped and nothing is left, while "QQ=" in
    // DecodesStandardText gives one byte.
    for (const std::string text : {"", "====", " \n", "QQ"}) {
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        EXPECT_EQ(base64Decode(reinterpret_cast<const unsigned char*>(text.data()), text.size(), &out), 0) << text;
        EXPECT_EQ(out, nullptr);
    }
}
