// Hot update, on real files in a scratch directory:
// - applying an update: 1,000 downloaded files of 4 KiB already staged, over an installed version
//   of 1,000 files: each staged file hashed and checked against its digest, then the install
//   (the staging directory completed with links to the installed files, its manifest saved, the
//   tree flushed, the two directories swapped). The baseline is a plain loop over the same staged
//   files that reads each one, hashes it with the same MD5 calls and writes a copy, then flushes
//   its copies the same way (one flush of the file system and of the directory). Both are also
//   measured without their flush (watched). The flush waits for every file the machine has
//   written and not yet stored, other programs' too: a side that flushes against one that does
//   not measured 1.6 to 2.1 times the copy loop while other programs were writing.
// - reading a 10,000-entry manifest file into a Manifest against rapidjson parsing the same file
//   into a document (with the same iterative parser); the file read is counted on both sides.
// - the difference of two such manifests (reported only).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <rapidjson/document.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/assets-manager/AssetsManagerEx.h"
#include "engine/assets-manager/FileDigest.h"
#include "engine/assets-manager/FileOperations.h"
#include "engine/assets-manager/Manifest.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"

namespace {

using engine::extension::AssetsManagerEx;
using engine::extension::Manifest;

constexpr int kFiles = 1000;
constexpr size_t kFileBytes = 4096;
constexpr int kManifestEntries = 10000;

void writeFile(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string readFile(const std::string& path) {
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return text;
}

std::string hexMd5(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_md5(), nullptr);
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 15]);
    }
    return hex;
}

// File `i` of a set, spread over ten directories.
std::string assetPath(const char* set, int i) {
    return std::string(set) + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
}

std::string fileBytes(int seed) {
    std::string bytes(kFileBytes, '\0');
    uint32_t x = 2463534242u + static_cast<uint32_t>(seed) * 7919u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

struct Entry {
    std::string path;
    std::string md5;
};

std::string manifestJson(const std::string& version, const std::vector<Entry>& entries) {
    std::string json = "{\"version\":\"" + version + "\",\"packageUrl\":\"http://127.0.0.1/\",\"assets\":{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) json += ",";
        json += "\"" + entries[i].path + "\":{\"md5\":\"" + entries[i].md5 + "\",\"size\":4096}";
    }
    return json + "},\"searchPaths\":[\"res/\"]}";
}

struct Scratch {
    Scratch() {
        char pattern[] = "/tmp/gamehost-bench-hotupdate-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) std::abort();
        root = std::string(made) + "/";
        os::setMainBundlePath(root);
        engine::FileUtils::setDelegate(nullptr);
        engine::FileUtils::getInstance()->setWritablePath(root);
    }
    ~Scratch() { std::system(("rm -rf '" + root + "'").c_str()); }
    std::string root;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// An installed version S of 1,000 files, and 1,000 new files staged in T. The new manifest keeps
// every installed file (so the install links all of them into T) and adds the staged ones.
struct ApplyFixture {
    ApplyFixture() {
        base = scratch().root + "apply/";
        storage = base + "store/";
        staging = base + "store_temp/";
        copies = base + "copies/";
        std::vector<Entry> installed;
        std::vector<Entry> incoming;
        for (int i = 0; i < kFiles; ++i) {
            const std::string bytes = fileBytes(i);
            installedBytes.push_back(bytes);
            installed.push_back({assetPath("a", i), hexMd5(bytes)});
            const std::string staged = fileBytes(kFiles + i);
            stagedBytes.push_back(staged);
            stagedFiles.push_back(assetPath("b", i));
            stagedMd5.push_back(hexMd5(staged));
        }
        incoming = installed;
        for (int i = 0; i < kFiles; ++i) incoming.push_back({stagedFiles[i], stagedMd5[i]});
        installedJson = manifestJson("1.0.0", installed);
        incomingJson = manifestJson("2.0.0", incoming);
        ::mkdir(base.c_str(), 0755);
        ::mkdir(copies.c_str(), 0755);
        for (int d = 0; d < 10; ++d) ::mkdir((copies + "b" + std::to_string(d)).c_str(), 0755);
    }

    // Puts S and T back to their state before the install, on disk (see settle()).
    void reset() {
        // In this process: a shell started here would leave every page of the process to be
        // copied on its next write, which the timed part would pay.
        engine::extension::FileOperations plain;
        if (!plain.remove(storage) || !plain.remove(staging)) std::abort();
        ::mkdir(storage.c_str(), 0755);
        ::mkdir(staging.c_str(), 0755);
        for (int d = 0; d < 10; ++d) {
            ::mkdir((storage + "a" + std::to_string(d)).c_str(), 0755);
            ::mkdir((staging + "b" + std::to_string(d)).c_str(), 0755);
        }
        for (int i = 0; i < kFiles; ++i) {
            writeFile(storage + assetPath("a", i), installedBytes[i]);
            writeFile(staging + stagedFiles[i], stagedBytes[i]);
        }
        writeFile(storage + "project.manifest", installedJson);
        writeFile(staging + "project.manifest.temp", incomingJson);
        settle();
    }

    // Every timed repetition of either side starts with nothing of the file system left to do:
    // the files written and removed before it (its own set-up, the previous repetition's files)
    // stored and their changes committed. The staged files were downloaded over a while before
    // the install: on disk already, as the installed ones are. Without this a side's time
    // depended on how much of the previous repetition's writing was still waiting to be stored.
    void settle() {
        const int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::syncfs(fd) != 0) std::abort();
        ::close(fd);
    }

    std::string base, storage, staging, copies;
    std::vector<std::string> installedBytes, stagedBytes, stagedFiles, stagedMd5;
    std::string installedJson, incomingJson;
};

ApplyFixture& applyFixture() {
    static ApplyFixture f;
    return f;
}

// The plain file operations without the flush: what the install costs besides waiting for the disk.
class NoFlush : public engine::extension::FileOperations {
public:
    bool flush(const std::string&) override { return true; }
};

void BM_ApplyUpdate(benchmark::State& state) {
    ApplyFixture& f = applyFixture();
    NoFlush noFlush;
    engine::extension::FileOperations::setCurrent(state.range(0) ? nullptr : &noFlush);
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        Manifest* installed = new Manifest(f.installedJson, f.storage);
        Manifest* incoming = new Manifest(f.incomingJson, f.staging);
        Manifest* working = new Manifest(f.incomingJson, f.staging);
        state.ResumeTiming();

        bool ok = true;
        std::string digest;
        for (int i = 0; i < kFiles && ok; ++i) {
            ok = engine::extension::md5OfFile(f.staging + f.stagedFiles[i], &digest) &&
                 engine::extension::sameMd5(digest, f.stagedMd5[i]);
        }
        std::string failed;
        ok = ok && AssetsManagerEx::installStagedVersion(f.storage, *installed, *incoming, *working, &failed);

        state.PauseTiming();
        struct stat st;
        if (!ok || ::stat((f.storage + f.stagedFiles[kFiles - 1]).c_str(), &st) != 0 ||
            ::stat((f.storage + assetPath("a", kFiles - 1)).c_str(), &st) != 0 ||
            ::stat(f.staging.c_str(), &st) == 0) {
            state.SkipWithError(("the install did not happen: " + failed).c_str());
        }
        installed->release();
        incoming->release();
        working->release();
        state.ResumeTiming();
    }
    engine::extension::FileOperations::setCurrent(nullptr);
    state.SetItemsProcessed(state.iterations() * kFiles);
}
// 1: as installed (flushed); 0: the same without the flush.
BENCHMARK(BM_ApplyUpdate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// 1: the copies flushed as the install flushes its tree; 0: not flushed.
void BM_ReadHashCopy(benchmark::State& state) {
    ApplyFixture& f = applyFixture();
    f.reset();
    const bool flushed = state.range(0) != 0;
    for (auto _ : state) {
        // Fresh copies each time, as the install writes fresh files (rewriting a file in place
        // makes the file system flush it at close).
        state.PauseTiming();
        for (int i = 0; i < kFiles; ++i) ::unlink((f.copies + f.stagedFiles[i]).c_str());
        f.settle();
        state.ResumeTiming();
        bool ok = true;
        for (int i = 0; i < kFiles && ok; ++i) {
            const std::string bytes = readFile(f.staging + f.stagedFiles[i]);
            ok = hexMd5(bytes) == f.stagedMd5[i];
            const int fd = ::open((f.copies + f.stagedFiles[i]).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ok = ok && fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            if (fd >= 0) ::close(fd);
        }
        ok = ok && (!flushed || engine::extension::FileOperations::current().flush(f.copies));
        if (!ok) {
            state.SkipWithError("a file could not be read, hashed, copied or flushed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ReadHashCopy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Two manifests of 10,000 entries; the second changes every tenth digest, drops 100 entries and
// adds 100.
struct ParseFixture {
    ParseFixture() {
        std::vector<Entry> first;
        std::vector<Entry> second;
        for (int i = 0; i < kManifestEntries; ++i) {
            const std::string path = "res/dir" + std::to_string(i % 100) + "/asset" + std::to_string(i) + ".png";
            std::string md5 = hexMd5(std::to_string(i));
            first.push_back({path, md5});
            if (i < 100) continue;
            if (i % 10 == 0) md5 = hexMd5("changed" + std::to_string(i));
            second.push_back({path, md5});
        }
        for (int i = 0; i < 100; ++i) second.push_back({"res/new/asset" + std::to_string(i) + ".png", hexMd5("new")});
        const std::string dir = scratch().root + "parse/";
        ::mkdir(dir.c_str(), 0755);
        firstPath = dir + "first.manifest";
        secondPath = dir + "second.manifest";
        writeFile(firstPath, manifestJson("1.0.0", first));
        writeFile(secondPath, manifestJson("1.1.0", second));
    }
    std::string firstPath, secondPath;
};

ParseFixture& parseFixture() {
    static ParseFixture f;
    return f;
}

void BM_ManifestParseFile(benchmark::State& state) {
    const std::string& path = parseFixture().firstPath;
    for (auto _ : state) {
        Manifest* manifest = new Manifest();
        manifest->parseFile(path);
        const bool ok = manifest->isLoaded() && manifest->getAssets().size() == kManifestEntries;
        manifest->release();
        if (!ok) {
            state.SkipWithError("the manifest was not read");
            return;
        }
    }
}
BENCHMARK(BM_ManifestParseFile)->Unit(benchmark::kMillisecond);

void BM_RapidJsonDocument(benchmark::State& state) {
    const std::string& path = parseFixture().firstPath;
    for (auto _ : state) {
        const std::string text = readFile(path);
        rapidjson::Document document;
        document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
        if (document.HasParseError() || !document.IsObject() ||
            document["assets"].MemberCount() != static_cast<unsigned>(kManifestEntries)) {
            state.SkipWithError("the file could not be parsed");
            return;
        }
        benchmark::DoNotOptimize(&document);
    }
}
BENCHMARK(BM_RapidJsonDocument)->Unit(benchmark::kMillisecond);

void BM_ComputeDiff(benchmark::State& state) {
    Manifest* first = new Manifest(parseFixture().firstPath);
    Manifest* second = new Manifest(parseFixture().secondPath);
    for (auto _ : state) {
        const auto diff = first->computeDiff(second);
        // 100 deleted, 100 added and every tenth of the 9,900 kept entries modified.
        if (diff.size() != 100 + 100 + 990) {
            state.SkipWithError("unexpected difference");
            break;
        }
        benchmark::DoNotOptimize(diff.size());
    }
    first->release();
    second->release();
}
BENCHMARK(BM_ComputeDiff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
