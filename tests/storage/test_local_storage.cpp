// The local key/value store.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "StorageTestSupport.h"
#include "engine/storage/LocalStorage.h"

using storage_test::TempDir;

namespace {

// The store is process-wide state reached through free functions, so TearDown closes it after
// every test and each test starts uninitialised.
class LocalStorageTest : public ::testing::Test {
protected:
    void TearDown() override { localStorageFree(); }

    // Lists keys by index from 0 to length - 1, which gives them in the store's order: insertion
    // order, with a rewritten key moved last.
    std::vector<std::string> keys() {
        std::vector<std::string> out;
        int length = 0;
        EXPECT_TRUE(localStorageGetLength(length));
        for (int i = 0; i < length; ++i) {
            std::string key;
            EXPECT_TRUE(localStorageGetKey(i, &key));
            out.push_back(key);
        }
        return out;
    }

    std::string get(const std::string& key) {
        // The sentinel shows whether localStorageGetItem wrote anything, because a missing key
        // leaves it as "<unset>".
        std::string value = "<unset>";
        localStorageGetItem(key, &value);
        return value;
    }

    TempDir tmp;
};

// A second connection to the same database, to hold locks against the store.
class OtherConnection {
public:
    // Opens the same file through a separate connection, so it can take locks that the store's
    // connection has to wait on.
    explicit OtherConnection(const std::string& path) { sqlite3_open(path.c_str(), &_db); }
    ~OtherConnection() { sqlite3_close(_db); }
    int exec(const char* sql) { return sqlite3_exec(_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* _db = nullptr;
};

}  // namespace

TEST_F(LocalStorageTest, ItemsKeysAndLength) {
    ASSERT_TRUE(localStorageInit(""));  // in memory
    // A second init while open returns true and keeps the in-memory store, so the file is not
    // created.
    EXPECT_TRUE(localStorageInit(tmp / "ignored.db"));  // already initialised: nothing happens
    EXPECT_FALSE(storage_test::exists(tmp / "ignored.db"));

    EXPECT_EQ(get("never"), "<unset>");
    EXPECT_TRUE(localStorageSetItem("a", "1"));
    EXPECT_TRUE(localStorageSetItem("b", "2"));
    EXPECT_TRUE(localStorageSetItem("c", "3"));
    EXPECT_TRUE(localStorageSetItem("a", "again"));  // moves "a" to the end
    EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(get("a"), "again");

    std::string key = "<unset>";
    EXPECT_FALSE(localStorageGetKey(3, &key));  // one past the end
    EXPECT_EQ(key, "<unset>");
    // A negative index is refused too, and out is left untouched.
    EXPECT_FALSE(localStorageGetKey(-1, &key));
    EXPECT_EQ(key, "<unset>");

    EXPECT_TRUE(localStorageRemoveItem("b"));
    // Removing an absent key still reports success.
    EXPECT_TRUE(localStorageRemoveItem("not there"));
    EXPECT_EQ(keys(), (std::vector<std::string>{"c", "a"}));
    EXPECT_TRUE(localStorageClear());
    int length = -1;
    EXPECT_TRUE(localStorageGetLength(length));
    EXPECT_EQ(length, 0);
}

// Keys and values are stored as raw bytes. Embedded NULs count, SQL text is stored literally, and
// the empty key is a key of its own.
TEST_F(LocalStorageTest, KeysAndValuesAreTakenAsBytes) {
    ASSERT_TRUE(localStorageInit(tmp / "bytes.db"));
    struct Case {
        std::string key;
        std::string value;
    } cases[] = {
        {std::string("a\0b", 3), std::string("x\0y\0z", 5)},
        {std::string("a\0c", 3), "other"},  // differs from the key above only after the NUL
        {"quote'\"; DROP TABLE data; --", "'); DELETE FROM data; --"},
        {"", ""},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x83\x8F"},
    };
    for (const auto& c : cases) ASSERT_TRUE(localStorageSetItem(c.key, c.value));
    for (const auto& c : cases) EXPECT_EQ(get(c.key), c.value);
    std::vector<std::string> expectedKeys;
    for (const auto& c : cases) expectedKeys.push_back(c.key);
    EXPECT_EQ(keys(), expectedKeys);
    // "a" matches the first key only up to its NUL, so it is not found.
    EXPECT_EQ(get("a"), "<unset>");
}

TEST_F(LocalStorageTest, DataPersistsAcrossReopen) {
    const std::string path = tmp / "persist.db";
    ASSERT_TRUE(localStorageInit(path));
    ASSERT_TRUE(localStorageSetItem("score", "120"));
    ASSERT_TRUE(localStorageSetItem("name", "player"));
    localStorageFree();
    EXPECT_FALSE(localStorageSetItem("late", "x"));  // not initialised

    ASSERT_TRUE(localStorageInit(path));
    EXPECT_EQ(get("score"), "120");
    EXPECT_EQ(keys(), (std::vector<std::string>{"score", "name"}));
    localStorageFree();

    // Another path opens another database.
    ASSERT_TRUE(localStorageInit(tmp / "other.db"));
    // A different path gives a separate, empty database.
    EXPECT_EQ(get("score"), "<unset>");
}

// A missing directory, a directory, and a file that is not a database all fail init. Afterwards
// every call fails as on an uninitialised store, the length is set to 0, and free may still be
// called.
TEST_F(LocalStorageTest, AFailedInitLeavesTheStoreClosedAndCanBeRetried) {
    tmp.mkdir("adir");
    tmp.write("notadb.db", std::string(4096, 'x'));
    for (const std::string& bad : {tmp / "no/such/dir/x.db", tmp / "adir", tmp / "notadb.db"}) {
        EXPECT_FALSE(localStorageInit(bad)) << bad;
        EXPECT_FALSE(localStorageSetItem("k", "v")) << bad;
        EXPECT_EQ(get("k"), "<unset>");
        int length = -1;
        EXPECT_FALSE(localStorageGetLength(length));
        EXPECT_EQ(length, 0);
        localStorageFree();
    }
    // A later init with a usable path succeeds after the failures.
    ASSERT_TRUE(localStorageInit(tmp / "good.db"));
    EXPECT_TRUE(localStorageSetItem("k", "v"));
    EXPECT_EQ(get("k"), "v");
}

// While another connection holds an exclusive transaction, set, remove and clear return false and
// change nothing.
TEST_F(LocalStorageTest, WriteFailuresAreReported) {
    const std::string path = tmp / "locked.db";
    ASSERT_TRUE(localStorageInit(path));
    ASSERT_TRUE(localStorageSetItem("k", "old"));

    OtherConnection other(path);
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    EXPECT_FALSE(localStorageSetItem("k", "new"));
    EXPECT_FALSE(localStorageRemoveItem("k"));
    EXPECT_FALSE(localStorageClear());
    ASSERT_EQ(other.exec("COMMIT;"), SQLITE_OK);

    // Once the other connection commits, the old value is intact and writes succeed again.
    EXPECT_EQ(get("k"), "old");
    EXPECT_TRUE(localStorageSetItem("k", "new"));
    EXPECT_EQ(get("k"), "new");
}

TEST_F(LocalStorageTest, ReadsHoldNoLockAfterTheyReturn) {
    const std::string path = tmp / "reads.db";
    ASSERT_TRUE(localStorageInit(path));
    ASSERT_TRUE(localStorageSetItem("a", "1"));
    ASSERT_TRUE(localStorageSetItem("b", "2"));

    std::string out;
    int length = 0;
    EXPECT_TRUE(localStorageGetItem("a", &out));
    // The store is released after each read, since a later exclusive lock must be obtainable.
    EXPECT_TRUE(localStorageGetKey(0, &out));  // stops on the first of two rows
    EXPECT_TRUE(localStorageGetLength(length));

    // Had a read statement been left open, its shared lock would block this.
    OtherConnection other(path);
    EXPECT_EQ(other.exec("BEGIN EXCLUSIVE;"), SQLITE_OK);
    EXPECT_EQ(other.exec("COMMIT;"), SQLITE_OK);
}
