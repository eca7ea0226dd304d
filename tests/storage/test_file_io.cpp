// Reading, writing, zip entries and directory operations of the file layer.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/zip.h>
#include <zlib.h>

#include "StorageTestSupport.h"
#include "engine/storage/FileUtils.h"

using engine::Data;
using engine::FileUtils;
using storage_test::TempDir;
using storage_test::TestFileUtils;
using storage_test::readFile;

namespace {

// The portable base class with only what the platform must supply.
class PortableFileUtils : public FileUtils {
public:
    // init runs in the constructor, so the layer is ready right after new, as
    // TestFileUtils::create arranges for the Apple layer.
    PortableFileUtils() { init(); }
    std::string getWritablePath() const override { return "/tmp/"; }

protected:
    // Existence is a plain stat, so a directory also answers true here.
    bool isFileExistInternal(const std::string& path) const override {
        struct stat st;
        return !path.empty() && ::stat(path.c_str(), &st) == 0;
    }
};

class FileIoTest : public ::testing::Test {
protected:
    // The bundle is an empty folder, and the search path is the temporary root, so relative names
    // such as "full.txt" resolve to the files the tests write at that root.
    void SetUp() override {
        fu.reset(TestFileUtils::create(tmp.mkdir("bundle/")));
        fu->setSearchPaths({tmp.path()});
    }
    // tmp is declared before fu, so fu is destroyed first and the file layer is gone before the
    // tree is deleted.
    TempDir tmp;
    std::unique_ptr<TestFileUtils> fu;
};

// Leaves out "." and "..", and sorts so that comparisons don't depend on readdir order; a folder
// that can't be opened gives an empty list.
std::vector<std::string> dirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A sink that never provides storage.
class NoStorageBuffer : public engine::ResizableBuffer {
public:
    // The requested size is ignored and the buffer stays null, so getContents has nowhere to put
    // the bytes.
    void resize(size_t) override {}
    void* buffer() const override { return nullptr; }
};

}  // namespace

// Each case is read four ways: through a string adapter, through a Data adapter, and through the
// whole-file readers, which must agree on success and failure.
TEST_F(FileIoTest, GetContentsStatuses) {
    tmp.write("full.txt", "hello");
    tmp.write("empty.txt", "");
    tmp.mkdir("dir");
    struct stat st;
    // The folder's reported st_size picks the expected status. A nonzero size makes the read come
    // up short (READ_FAILED); a zero size means nothing is expected, so the read is OK and empty.
    ASSERT_EQ(::stat((tmp / "dir").c_str(), &st), 0);

    struct Case {
        std::string name;
        FileUtils::Status status;
        std::string contents;
    } cases[] = {
        {"full.txt", FileUtils::Status::OK, "hello"},
        {"empty.txt", FileUtils::Status::OK, ""},
        {"", FileUtils::Status::NOT_FOUND, ""},
        {"missing.txt", FileUtils::Status::NOT_FOUND, ""},
        {"/no/such/dir/file.txt", FileUtils::Status::OPEN_FAILED, ""},
        // A directory opens but cannot be read: a short read of its reported size.
        {tmp / "dir", st.st_size > 0 ? FileUtils::Status::READ_FAILED : FileUtils::Status::OK, ""},
    };
    for (const auto& c : cases) {
        // s starts as "junk", so a passing check shows the sink was resized and overwritten, down
        // to empty for the failing cases.
        std::string s = "junk";
        engine::ResizableBufferAdapter<std::string> sbuf(&s);
        EXPECT_EQ(fu->getContents(c.name, &sbuf), c.status) << c.name;
        // Only OK and READ_FAILED make a promise about the string sink; the other statuses leave
        // its contents unchecked.
        if (c.status == FileUtils::Status::OK || c.status == FileUtils::Status::READ_FAILED) {
            EXPECT_EQ(s, c.contents) << c.name;
        }

        Data d;
        engine::ResizableBufferAdapter<Data> dbuf(&d);
        EXPECT_EQ(fu->getContents(c.name, &dbuf), c.status) << c.name;
        // The Data sink is checked for every status: exactly the expected bytes, and none on
        // failure.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(d.getBytes()), static_cast<size_t>(d.getSize())), c.contents);
        // Empty contents must leave Data with a null pointer, not a zero-length allocation.
        if (c.contents.empty()) {
            EXPECT_EQ(d.getBytes(), nullptr) << c.name;
        }

        // The whole-file readers give everything or nothing.
        const bool ok = c.status == FileUtils::Status::OK;
        // Unlike getContents, these give no partial result: any status other than OK means an
        // empty string, empty Data and a size of 0.
        EXPECT_EQ(fu->getStringFromFile(c.name), ok ? c.contents : "") << c.name;
        Data whole = fu->getDataFromFile(c.name);
        EXPECT_EQ(whole.getSize(), ok ? static_cast<int64_t>(c.contents.size()) : 0) << c.name;
        // size starts at -1 so the check proves getFileData writes it on failure too.
        int64_t size = -1;
        unsigned char* bytes = fu->getFileData(c.name, &size);
        EXPECT_EQ(size, ok ? static_cast<int64_t>(c.contents.size()) : 0) << c.name;
        if (bytes) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), size), c.contents);
        }
        // free of a null pointer does nothing, so this runs whether or not bytes were returned.
        std::free(bytes);
    }
}

// A sink whose buffer stays null after resize fails the read even for a readable file, while a
// null sink is reported as NOT_FOUND.
TEST_F(FileIoTest, GetContentsRefusesASinkWithoutStorage) {
    tmp.write("full.txt", "hello");
    NoStorageBuffer sink;
    EXPECT_EQ(fu->getContents("full.txt", &sink), FileUtils::Status::READ_FAILED);
    EXPECT_EQ(fu->getContents("full.txt", nullptr), FileUtils::Status::NOT_FOUND);
}

// Data adapter: null until the first resize; the same size keeps the pointer; shrinking keeps the
// prefix; zero releases the storage. String adapter: growing pads with NULs, and zero gives a null
// buffer.
TEST(ResizableBufferAdapters, DataAdapterKeepsThePrefixAndEmptiesAtZero) {
    Data d;
    engine::ResizableBufferAdapter<Data> buf(&d);
    EXPECT_EQ(buf.buffer(), nullptr);
    buf.resize(4);
    ASSERT_NE(buf.buffer(), nullptr);
    std::memcpy(buf.buffer(), "abcd", 4);
    void* before = buf.buffer();
    buf.resize(4);  // same size: untouched
    EXPECT_EQ(buf.buffer(), before);
    buf.resize(2);
    EXPECT_EQ(d.getSize(), 2);
    EXPECT_EQ(std::memcmp(d.getBytes(), "ab", 2), 0);
    buf.resize(0);
    EXPECT_EQ(d.getBytes(), nullptr);
    EXPECT_EQ(d.getSize(), 0);

    std::string s = "xy";
    engine::ResizableBufferAdapter<std::string> sbuf(&s);
    sbuf.resize(4);
    // "xy" grown to 4 becomes "xy\0\0", because std::string fills new characters with '\0'.
    EXPECT_EQ(s, std::string("xy\0\0", 4));
    sbuf.resize(0);
    EXPECT_EQ(sbuf.buffer(), nullptr);
}

// A 22-character text is written, then "short", then nothing. Each write must leave exactly the
// new bytes, with no tail of the longer text.
TEST_F(FileIoTest, WritesReplaceTheWholeFileAndKeepTheSource) {
    const std::string path = tmp / "out.txt";
    const std::string text = "a longer first content";
    EXPECT_TRUE(fu->writeStringToFile(text, path));
    // Compared with the literal again to show that the write left its argument as it was.
    EXPECT_EQ(text, "a longer first content");
    EXPECT_EQ(readFile(path), text);

    Data d;
    d.copy(reinterpret_cast<const unsigned char*>("short"), 5);
    EXPECT_TRUE(fu->writeDataToFile(d, path));
    EXPECT_EQ(readFile(path), "short");
    EXPECT_TRUE(fu->writeDataToFile(Data(), path));
    EXPECT_EQ(readFile(path), "");
    // Only the bundle and the output remain, so any helper file used during the writes was removed
    // or moved into place.
    EXPECT_EQ(dirEntries(tmp.path()), (std::vector<std::string>{"bundle", "out.txt"}));
}

TEST_F(FileIoTest, FailedWritesReportFailureAndKeepTheOldFile) {
    // A device that is always full: every write fails.
    EXPECT_FALSE(fu->writeStringToFile("data", "/dev/full"));
    Data d;
    d.copy(reinterpret_cast<const unsigned char*>("data"), 4);
    EXPECT_FALSE(fu->writeDataToFile(d, "/dev/full"));
    // /dev/full must still be the character device, so a failed write did not put a regular file
    // in its place.
    struct stat st;
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));  // still the device

    // A missing parent folder and a target that is a folder both fail without creating anything.
    EXPECT_FALSE(fu->writeStringToFile("data", tmp / "no/such/dir/file.txt"));
    EXPECT_FALSE(fu->writeStringToFile("data", tmp / "bundle"));  // a directory

    // A file-size limit makes a large write fail part-way.
    const std::string path = tmp / "keep.txt";
    tmp.write("keep.txt", "old content");
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process. With the
    // signal ignored, the write fails with EFBIG instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A 4096-byte cap against a 64 KiB write makes the write fail part-way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the cap and handler are restored, so no later file
    // operation in the process runs under the cap.
    bool written = fu->writeStringToFile(std::string(64 * 1024, 'x'), path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    // The 11-byte old file must be untouched, neither truncated nor partly overwritten by the
    // failed write.
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(dirEntries(tmp.path()), (std::vector<std::string>{"bundle", "keep.txt"}));  // no temporary left
}

// The link's target takes the new bytes, and lstat shows that link.txt is still a link rather than
// a regular file put in its place.
TEST_F(FileIoTest, WritingThroughALinkReplacesItsTarget) {
    const std::string target = tmp.write("target.txt", "old");
    ASSERT_EQ(::symlink(target.c_str(), (tmp / "link.txt").c_str()), 0);
    EXPECT_TRUE(fu->writeStringToFile("new", tmp / "link.txt"));
    EXPECT_EQ(readFile(target), "new");
    struct stat st;
    ASSERT_EQ(::lstat((tmp / "link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The same cases run on the Apple test layer and on the portable base class. "a/b/c/" comes after
// "a/b/c" to cover a folder that already exists. A regular file at the path, or anywhere along it,
// must make creation fail and leave isDirectoryExist false.
TEST_F(FileIoTest, CreateDirectoryFailsWhenAFileIsInTheWay) {
    tmp.write("file", "x");
    std::unique_ptr<PortableFileUtils> portable(new PortableFileUtils());
    FileUtils* layers[] = {fu.get(), portable.get()};
    for (FileUtils* layer : layers) {
        struct Case {
            std::string path;
            bool ok;
        } cases[] = {
            {tmp / "a/b/c", true},
            {tmp / "a/b/c/", true},  // exists already
            {tmp / "x/y/", true},
            {tmp / "file", false},
            {tmp / "file/sub", false},
            {tmp / "file/sub/deeper/", false},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(layer->createDirectory(c.path), c.ok) << c.path;
            EXPECT_EQ(layer->isDirectoryExist(c.path), c.ok) << c.path;
        }
        // Removed after each layer, so the second layer sees "a" and "x" created from nothing
        // again.
        EXPECT_TRUE(layer->removeDirectory(tmp / "a"));
        EXPECT_TRUE(layer->removeDirectory(tmp / "x"));
    }
}

TEST_F(FileIoTest, RemoveDirectoryAndRecursiveListingNeverFollowLinks) {
    tmp.write("outside/precious.txt", "keep");
    tmp.write("tree/a.txt", "a");
    tmp.write("tree/.hidden", "h");
    tmp.write("tree/sub/b.txt", "b");
    // "out" leads outside the tree, and "loop" leads back to the tree itself; following either
    // would reach files that must not be listed or deleted.
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "tree/sub/out").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "tree").c_str(), (tmp / "tree/loop").c_str()), 0);

    std::vector<std::string> files;
    // Both links appear as plain entries without a trailing '/', so neither is descended into.
    // Folders such as sub/ end with '/', and ".hidden" and the tree itself do not appear: five
    // entries in all.
    fu->listFilesRecursively(tmp / "tree", &files);
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{tmp / "tree/a.txt", tmp / "tree/loop", tmp / "tree/sub/",
                                               tmp / "tree/sub/b.txt", tmp / "tree/sub/out"}));

    // The single-level listing includes "./" and "../" and marks folders with '/'. It also gives
    // "out" a '/', because the link leads to a folder.
    std::vector<std::string> listed = fu->listFiles(tmp / "tree/sub");
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{tmp / "tree/sub/../", tmp / "tree/sub/./", tmp / "tree/sub/b.txt",
                                                tmp / "tree/sub/out/"}));
    EXPECT_TRUE(fu->listFiles(tmp / "nothing").empty());

    // The whole tree goes, links included, while the file behind "out" keeps its contents.
    EXPECT_TRUE(fu->removeDirectory(tmp / "tree"));
    EXPECT_FALSE(storage_test::exists(tmp / "tree"));
    EXPECT_EQ(readFile(tmp / "outside/precious.txt"), "keep");

    // A link given as the directory itself is removed, not followed.
    ASSERT_EQ(::symlink((tmp / "outside").c_str(), (tmp / "dirlink").c_str()), 0);
    EXPECT_TRUE(fu->removeDirectory(tmp / "dirlink"));
    EXPECT_FALSE(storage_test::exists(tmp / "dirlink"));
    EXPECT_EQ(readFile(tmp / "outside/precious.txt"), "keep");

    // An empty path and a missing folder both report failure.
    EXPECT_FALSE(fu->removeDirectory(""));
    EXPECT_FALSE(fu->removeDirectory(tmp / "nothing"));
}

// The three-argument rename joins the folder with each name, and renaming a source that is gone
// fails. A missing file's size is -1 by absolute path but 0 by relative name, and a second removal
// of the same file fails.
TEST_F(FileIoTest, FileOperations) {
    tmp.write("d/old.txt", "12345");
    EXPECT_TRUE(fu->renameFile(tmp / "d/", "old.txt", "new.txt"));
    EXPECT_EQ(readFile(tmp / "d/new.txt"), "12345");
    EXPECT_FALSE(fu->renameFile(tmp / "d/old.txt", tmp / "d/other.txt"));
    EXPECT_EQ(fu->getFileSize(tmp / "d/new.txt"), 5);
    // Found by joining the search path tmp.path() with the relative name.
    EXPECT_EQ(fu->getFileSize("d/new.txt"), 5);  // through the search paths
    EXPECT_EQ(fu->getFileSize("d/none.txt"), 0);
    EXPECT_EQ(fu->getFileSize(tmp / "d/none.txt"), -1);
    EXPECT_TRUE(fu->removeFile(tmp / "d/new.txt"));
    EXPECT_FALSE(fu->removeFile(tmp / "d/new.txt"));
}

// --- zip entries ------------------------------------------------------------------------

namespace {

// Raw entries are written byte for byte, with a declared size and CRC, so an entry's header can be
// made to disagree with its data.
struct ZipEntry {
    std::string name;
    std::string stored;     // the bytes written into the archive
    int method = 0;         // 0 stored, Z_DEFLATED deflated
    bool raw = false;       // `stored` is already in the archive's form
    bool zip64 = false;
    uint64_t declaredSize = 0;  // raw entries: the uncompressed size to declare
    uLong declaredCrc = 0;      // raw entries: the CRC to declare
};

// Builds the archive entry by entry and reports false at the first minizip call that fails.
// Deflated entries use the default level, and stored entries use level 0.
bool makeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    for (const auto& e : entries) {
        zip_fileinfo info{};
        int level = e.method == Z_DEFLATED ? Z_DEFAULT_COMPRESSION : 0;
        if (zipOpenNewFileInZip2_64(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, e.method, level,
                                    e.raw ? 1 : 0, e.zip64 ? 1 : 0) != ZIP_OK) {
            return false;
        }
        // An empty entry writes no data, only its header.
        if (!e.stored.empty() &&
            zipWriteInFileInZip(zf, e.stored.data(), static_cast<unsigned>(e.stored.size())) != ZIP_OK) {
            return false;
        }
        // Raw entries close with the declared size and CRC; the others let minizip compute both
        // from what was written.
        int closed = e.raw ? zipCloseFileInZipRaw64(zf, e.declaredSize, e.declaredCrc) : zipCloseFileInZip(zf);
        if (closed != ZIP_OK) return false;
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

// A raw deflate stream of the text, as a zip entry holds it.
std::string rawDeflate(const std::string& text) {
    // Negative window bits give a raw deflate stream with no zlib header or trailer, which is the
    // form zip entries hold. deflateBound sizes the output so that the single Z_FINISH call
    // completes, and the string is then cut to total_out.
    z_stream zs{};
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A CRC-32 seeded with 0, the value a zip header records for the entry's uncompressed bytes.
uLong crcOf(const std::string& text) {
    return crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
}

}  // namespace

TEST_F(FileIoTest, ZipEntriesAreReadWholeOrNotAtAll) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string deflated = rawDeflate(text);

    // The broken entries have a CRC off by one bit or by one; data cut to 100 bytes, or to half
    // the deflate stream, while the full size is declared; or 4 bytes declared as one over
    // kMaxZipEntrySize.
    std::vector<ZipEntry> entries = {
        {"stored.txt", text, 0},
        {"dir/deflated.txt", text, Z_DEFLATED},
        {"zip64.txt", text, Z_DEFLATED, false, true},
        {"empty.txt", "", 0},
        {"Case.txt", "upper", 0},
        {"badcrc-stored.txt", text, 0, true, false, text.size(), crcOf(text) ^ 1},
        {"badcrc-deflated.txt", deflated, Z_DEFLATED, true, false, text.size(), crcOf(text) + 1},
        {"short-stored.txt", text.substr(0, 100), 0, true, false, text.size(), crcOf(text)},
        {"short-deflated.txt", deflated.substr(0, deflated.size() / 2), Z_DEFLATED, true, false, text.size(),
         crcOf(text)},
        {"huge.txt", "tiny", 0, true, false, FileUtils::kMaxZipEntrySize + 1, crcOf("tiny")},
        {"raw-ok.txt", deflated, Z_DEFLATED, true, false, text.size(), crcOf(text)},
    };
    const std::string zip = tmp / "test.zip";
    ASSERT_TRUE(makeZip(zip, entries));

    struct Case {
        std::string zipPath;
        std::string entry;
        bool ok;
        std::string contents;
    } cases[] = {
        {zip, "stored.txt", true, text},
        {zip, "dir/deflated.txt", true, text},
        {zip, "zip64.txt", true, text},
        {zip, "empty.txt", true, ""},
        {zip, "Case.txt", true, "upper"},
        {zip, "case.txt", false, ""},  // names compare case-sensitively
        {zip, "raw-ok.txt", true, text},
        {zip, "badcrc-stored.txt", false, ""},
        {zip, "badcrc-deflated.txt", false, ""},
        {zip, "short-stored.txt", false, ""},
        {zip, "short-deflated.txt", false, ""},
        {zip, "huge.txt", false, ""},
        {zip, "missing.txt", false, ""},
        {"", "stored.txt", false, ""},
        {tmp / "none.zip", "stored.txt", false, ""},
        {tmp.write("notzip.zip", "PK not really"), "stored.txt", false, ""},
    };
    // Every failing case must return null with size 0; size starts at -1 so the write is visible.
    for (const auto& c : cases) {
        int64_t size = -1;
        unsigned char* bytes = fu->getFileDataFromZip(c.zipPath, c.entry, &size);
        EXPECT_EQ(bytes != nullptr, c.ok) << c.entry;
        EXPECT_EQ(size, c.ok ? static_cast<int64_t>(c.contents.size()) : 0) << c.entry;
        if (bytes) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), static_cast<size_t>(size)), c.contents);
        }
        std::free(bytes);
    }
}

// A 10000-byte stored entry is cut to 10 bytes short of whole, to half, to 30 bytes and to
// nothing. Each cut copy replaces the archive at the same path, and every one must read as null
// with size 0.
TEST_F(FileIoTest, ATruncatedArchiveIsRefused) {
    const std::string zip = tmp / "cut.zip";
    ASSERT_TRUE(makeZip(zip, {{"a.txt", std::string(10000, 'a'), 0}}));
    std::string whole = readFile(zip);
    for (size_t keep : {whole.size() - 10, whole.size() / 2, size_t(30), size_t(0)}) {
        tmp.write("cut.zip", whole.substr(0, keep));
        int64_t size = -1;
        unsigned char* bytes = fu->getFileDataFromZip(zip, "a.txt", &size);
        EXPECT_EQ(bytes, nullptr) << keep;
        EXPECT_EQ(size, 0) << keep;
        std::free(bytes);
    }
}
