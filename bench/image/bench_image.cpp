// Decoding the same PNG, JPEG and WebP files through engine::Image and straight through each
// library, in the same run. The direct versions do the same work with the fewest calls the
// library needs: the goal is that engine::Image costs at most 10 % more.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "engine/image/Image.h"
#include "tests/image/ImageFixtures.h"

namespace {

using fixtures::Bytes;

// The frame size sets the work of every benchmark. SetBytesProcessed multiplies iterations by
// kWidth * kHeight, so the reported rate counts one unit per pixel whatever the channel count:
// 786,432 per decode.
constexpr uint32_t kWidth = 1024;
constexpr uint32_t kHeight = 768;

// Smooth gradients with some noise: closer to real artwork than flat colour or pure noise.
Bytes artwork(int channels) {
    Bytes pixels(static_cast<size_t>(kWidth) * kHeight * channels);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // A fixed linear congruential step from a fixed seed, so every run encodes the same
            // pixels. Bits 16 to 19 give 0..15, shifted to a noise of -8..7.
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) & 15) - 8;
            unsigned char* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * channels];
            // Clamps to 0..255. For example x = 1023 gives 1023 / 4 = 255, and noise 7 makes 262,
            // stored as 255.
            p[0] = static_cast<unsigned char>(std::min(255, std::max(0, static_cast<int>(x / 4) + noise)));
            p[1] = static_cast<unsigned char>(std::min(255, std::max(0, static_cast<int>(y / 3) + noise)));
            p[2] = static_cast<unsigned char>(std::min(255, std::max(0, static_cast<int>((x + y) / 7) + noise)));
            if (channels == 4) {
                // Alpha falls along the diagonal and wraps every 256: x + y = 300 gives 300 % 256
                // = 44, so 211.
                p[3] = static_cast<unsigned char>(255 - (x + y) % 256);
            }
        }
    }
    return pixels;
}

const Bytes& pngFile() {
    // A function-local static is encoded on the first call only. Each benchmark calls it before
    // its timed loop, so the encoding is never timed, and both sides of a pair decode the same
    // bytes.
    static const Bytes file = fixtures::makePngRgba(kWidth, kHeight, artwork(4));
    return file;
}

const Bytes& jpegFile() {
    static const Bytes file = fixtures::makeJpeg(kWidth, kHeight, 3, artwork(3), 90);
    return file;
}

const Bytes& webpFile() {
    static const Bytes file = fixtures::makeWebpLossyRgb(kWidth, kHeight, artwork(3));
    return file;
}

void decodeWithImage(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        // A fresh Image per iteration puts its allocation and setup inside the timed cost, as a
        // caller would pay it.
        auto* image = new engine::Image();
        const bool ok = image->initWithImageData(file.data(), static_cast<int64_t>(file.size()));
        // Keeps the decoded pixels observable so the decode cannot be optimised away.
        benchmark::DoNotOptimize(image->getData());
        image->release();
        // The failure is tested after release, so the failed image is still released before the
        // loop stops.
        if (!ok) {
            state.SkipWithError("decode failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

// --- libpng directly ---------------------------------------------------------------------

struct PngSource {
    const unsigned char* data;
    size_t size;
    size_t offset;
};

void pngRead(png_structp png, png_bytep out, size_t length) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Compares against the bytes left rather than offset + length, which cannot overflow. offset
    // only grows after this check, so it never passes size. png_error does not return: it jumps
    // back to decodePngDirect's setjmp.
    if (length > source->size - source->offset) {
        png_error(png, "read past the end");
    }
    std::memcpy(out, source->data + source->offset, length);
    source->offset += length;
}

// No C++ object lives in this frame (libpng may leave it with longjmp).
unsigned char* decodePngDirect(const unsigned char* data, size_t size) {
    PngSource source{data, size, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Both are assigned after setjmp and read in the error branch. volatile keeps their latest
    // values valid after longjmp returns there, and free of a still-null pointer does nothing.
    unsigned char* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::free(rows);
        std::free(pixels);
        return nullptr;
    }
    png_set_read_fn(png, &source, pngRead);
    png_read_info(png, info);
    // Must come before the row size is read, so png_get_rowbytes matches the rows png_read_image
    // will write.
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // For this 8-bit RGBA fixture: 1024 * 4 = 4096 bytes per row, and 4096 * 768 = 3,145,728 for
    // the image.
    const size_t rowBytes = png_get_rowbytes(png, info);
    pixels = static_cast<unsigned char*>(std::malloc(rowBytes * height));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
    for (png_uint_32 y = 0; y < height; ++y) {
        // Every row pointer indexes into the one contiguous block that is returned, so the caller
        // frees a single pointer.
        rows[y] = pixels + y * rowBytes;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    return pixels;
}

// --- libjpeg directly --------------------------------------------------------------------

struct JpegError {
    // manager is the first member, so the err pointer libjpeg holds, which points at it, is also
    // the address of the whole JpegError.
    jpeg_error_mgr manager;
    jmp_buf jump;
};

void jpegExit(j_common_ptr info) {
    // libjpeg expects error_exit never to return. This jumps back to decodeJpegDirect's setjmp,
    // which destroys the decompressor and frees the pixels.
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// No C++ object lives in this frame (libjpeg may leave it with longjmp).
unsigned char* decodeJpegDirect(const unsigned char* data, size_t size) {
    jpeg_decompress_struct info;
    JpegError error;
    unsigned char* volatile pixels = nullptr;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpegExit;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(pixels);
        return nullptr;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    // Set between reading the header and starting decompression, so output_components is 3 and
    // rows are 1024 * 3 = 3072 bytes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t rowBytes = static_cast<size_t>(info.output_width) * info.output_components;
    pixels = static_cast<unsigned char*>(std::malloc(rowBytes * info.output_height));
    while (info.output_scanline < info.output_height) {
        // Each jpeg_read_scanlines call writes the row at output_scanline and advances it, which
        // ends the loop after 768 rows.
        JSAMPROW row = pixels + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_destroy_decompress(&info);
    return pixels;
}

// --- the benchmarks ----------------------------------------------------------------------

void BM_PngImage(benchmark::State& state) {
    decodeWithImage(state, pngFile());
}

void BM_PngLibpng(benchmark::State& state) {
    const Bytes& file = pngFile();
    for (auto _ : state) {
        unsigned char* pixels = decodePngDirect(file.data(), file.size());
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_JpegImage(benchmark::State& state) {
    decodeWithImage(state, jpegFile());
}

void BM_JpegLibjpeg(benchmark::State& state) {
    const Bytes& file = jpegFile();
    for (auto _ : state) {
        unsigned char* pixels = decodeJpegDirect(file.data(), file.size());
        benchmark::DoNotOptimize(pixels);
        std::free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

void BM_WebpImage(benchmark::State& state) {
    decodeWithImage(state, webpFile());
}

void BM_WebpLibwebp(benchmark::State& state) {
    const Bytes& file = webpFile();
    for (auto _ : state) {
        int width = 0, height = 0;
        // The library allocates the pixels and reports the size; they are released with WebPFree
        // rather than std::free.
        uint8_t* pixels = WebPDecodeRGB(file.data(), file.size(), &width, &height);
        benchmark::DoNotOptimize(pixels);
        WebPFree(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}

// Each pair runs side by side so that both see the same machine state.
BENCHMARK(BM_PngImage)->Unit(benchmark::kMillisecond);
// Each engine benchmark is registered just before its direct counterpart, so each pair runs one
// after the other.
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JpegLibjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebpLibwebp)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
