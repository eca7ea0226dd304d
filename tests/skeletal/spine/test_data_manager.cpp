/*
 * Tests the skeleton data registry's use counts and the engine's runtime extension. A registration
 * starts with one use. Retains add uses and releases take them away, and the last release removes
 * the registration and reports each of its texture indices to the destroy callback. A holder
 * releases against the exact info it retained, so registering the uuid again or clearing the
 * registry leaves the held data alive. The last test checks three things: the extension reads
 * files through the file layer, reports frees to the dispose hook, and is the runtime's installed
 * extension.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/skeletal/spine/RuntimeGlue.h"
#include "engine/skeletal/spine/SkeletonDataMgr.h"
#include "engine/storage/FileUtils.h"
#include "tests/skeletal/spine/SpineFixture.h"

namespace {

using spine::SkeletonDataMgr;

TEST(SpineDataManager, UseCountsAndTheDestroyCallbackAtTheLastRelease) {
    SkeletonDataMgr manager;
    std::vector<int> reported;
    // Collects the indices so the tests can check both their order and their duplicates.
    manager.setDestroyCallback([&reported](int index) { reported.push_back(index); });

    spine::SkeletonData* data = spinetest::registerHero(&manager, "hero", {3, 1, 3});
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(manager.hasSkeletonData("hero"));
    EXPECT_EQ(manager.retainSkeletonData("unknown"), nullptr);
    EXPECT_FALSE(manager.hasSkeletonData("unknown")) << "a retain of an unknown uuid registers nothing";

    EXPECT_EQ(manager.retainSkeletonData("hero"), data);
    manager.releaseSkeletonData("hero");
    EXPECT_TRUE(manager.hasSkeletonData("hero")) << "count 2 -> 1 keeps the entry";
    EXPECT_TRUE(reported.empty());

    // A release of an unknown uuid is ignored and must not reduce the hero's count.
    manager.releaseSkeletonData("unknown");
    manager.releaseSkeletonData("hero");
    EXPECT_FALSE(manager.hasSkeletonData("hero"));
    // Indices are reported as they were registered, duplicates included: 3, 1, 3.
    EXPECT_EQ(reported, (std::vector<int>{3, 1, 3}));
}

TEST(SpineDataManager, AHolderGivesBackWhatItTookEvenWhenTheUuidWasRegisteredAgain) {
    SkeletonDataMgr manager;
    std::vector<int> reported;
    manager.setDestroyCallback([&reported](int index) { reported.push_back(index); });
    spinetest::registerHero(&manager, "hero", {7});
    // The holder's use raises the first registration to two uses.
    spine::SkeletonDataInfo* first = manager.retainSkeletonDataInfo("hero");
    ASSERT_NE(first, nullptr);

    // Registering the uuid again drops the first registration's own use; the holder keeps it alive.
    spinetest::registerHero(&manager, "hero", {8});
    EXPECT_TRUE(reported.empty());
    // The re-registration dropped one of the two uses, leaving only the holder's.
    EXPECT_EQ(first->getReferenceCount(), 1u);
    spine::SkeletonDataInfo* second = manager.retainSkeletonDataInfo("hero");
    EXPECT_NE(second, first);
    // Gives back the use just taken, so the new registration is back to its own single use.
    manager.releaseSkeletonDataInfo("hero", second);

    // The holder's release reaches its own registration (its textures are reported then), not the
    // new one.
    manager.releaseSkeletonDataInfo("hero", first);
    EXPECT_TRUE(manager.hasSkeletonData("hero"));
    EXPECT_EQ(reported, std::vector<int>{7});
    manager.releaseSkeletonData("hero");
    // The new registration's own use was its last, so its index 8 is reported after 7.
    EXPECT_EQ(reported, (std::vector<int>{7, 8}));
}

TEST(SpineDataManager, ClearForgetsTheCallbackAndTheRegistrationsButNotTheirHolders) {
    SkeletonDataMgr manager;
    int reports = 0;
    manager.setDestroyCallback([&reports](int) { ++reports; });
    spine::SkeletonData* data = spinetest::registerHero(&manager, "hero", {1});
    spine::SkeletonDataInfo* held = manager.retainSkeletonDataInfo("hero");
    // Clearing drops the entries and the callback without reporting anything; the data behind the
    // held info is left in place.
    manager.clear();
    EXPECT_EQ(manager.size(), 0u);
    EXPECT_EQ(reports, 0);
    ASSERT_EQ(held->getSkeletonData(), data);
    EXPECT_NE(data->findBone("hip"), nullptr) << "the holder's data lives on";
    manager.releaseSkeletonDataInfo("hero", held);
    // Nothing is reported because the callback set before the clear is gone.
    EXPECT_EQ(reports, 0);

    // The scripts gave back their uses already: only the holder's is left, and it stays.
    spinetest::registerHero(&manager, "hero", {1});
    manager.retainSkeletonData("hero");
    held = manager.retainSkeletonDataInfo("hero");
    manager.releaseSkeletonData("hero");
    // The count goes from 1 (registration) to 2 (retain) to 3 (holder); the two releases leave
    // only the holder's use.
    manager.releaseSkeletonData("hero");
    ASSERT_TRUE(manager.hasSkeletonData("hero"));
    manager.clear();
    EXPECT_NE(held->getSkeletonData()->findBone("hip"), nullptr) << "the holder's data lives on";
    manager.releaseSkeletonDataInfo("hero", held);
}

// The engine's extension reads through the file layer and shows every freed block to the hook.
TEST(SpineRuntimeGlue, FilesComeThroughTheFileLayerAndFreesReachTheHook) {
    // mkdtemp replaces the XXXXXX in place, so the path must be a writable array.
    char dir[] = "/tmp/gamehost_spine_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string empty = std::string(dir) + "/empty.json";
    const std::string full = std::string(dir) + "/full.json";
    // Opening for writing and closing at once leaves an empty file.
    std::fclose(std::fopen(empty.c_str(), "wb"));
    FILE* f = std::fopen(full.c_str(), "wb");
    std::fputs("{}", f);
    std::fclose(f);

    spine::EngineExtension extension;
    // The length is set to -1 before each read, so an expected 0 proves that the read wrote it.
    int length = -1;
    EXPECT_EQ(extension.readFile(spine::String(empty.c_str()), &length), nullptr);
    EXPECT_EQ(length, 0);
    length = -1;
    EXPECT_EQ(extension.readFile(spine::String((std::string(dir) + "/missing.json").c_str()), &length), nullptr);
    EXPECT_EQ(length, 0);
    char* bytes = extension.readFile(spine::String(full.c_str()), &length);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(bytes, length), "{}");

    // Static because a lambda with no capture cannot reach a local; it is cleared first so an
    // earlier run leaves nothing in it.
    static std::vector<void*> freed;
    freed.clear();
    spine::setObjectDisposeCallback([](void* address, size_t size) {
        EXPECT_GT(size, 0u);
        freed.push_back(address);
    });
    extension.free(bytes, __FILE__, __LINE__);
    // The hook is removed before the checks, so frees made by later code do not add to the list.
    spine::setObjectDisposeCallback(nullptr);
    EXPECT_EQ(freed, std::vector<void*>{bytes});

    // The runtime itself uses the engine's extension.
    EXPECT_NE(dynamic_cast<spine::EngineExtension*>(spine::SpineExtension::getInstance()), nullptr);
    // The files go before the directory, because rmdir removes only an empty directory.
    std::remove(empty.c_str());
    std::remove(full.c_str());
    rmdir(dir);
}

}  // namespace
