// The engine's DragonBones factory: the name cache and the three sources of skeleton data, atlas files
// and their image paths, removal by name fragment, one runtime instance for every factory object
// (also across destroyFactory), and armatures that move only inside the world clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "engine/storage/FileUtils.h"
#include "tests/skeletal/dragonbones-runtime/support/DbbinEncoder.h"
#include "tests/skeletal/dragonbones/DragonBonesFixture.h"

using namespace dragonBones;
using dbadaptertest::DragonBonesTest;
using dbadaptertest::kHeroAtlasJson;
using dbadaptertest::kHeroJson;

namespace {

// A directory under /tmp holding the files of one test.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/gamehost_db_XXXXXX";
        const char* dir = mkdtemp(pattern);
        _root = dir ? std::string(dir) + "/" : std::string();
    }
    ~TempDir() {
        for (const std::string& file : _files) ::remove(file.c_str());
        if (!_root.empty()) ::rmdir(_root.c_str());
    }
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = _root + name;
        std::ofstream(path, std::ios::binary) << bytes;
        _files.push_back(path);
        engine::FileUtils::getInstance()->purgeCachedEntries();
        return path;
    }
    const std::string& root() const { return _root; }

private:
    std::string _root;
    std::vector<std::string> _files;
};

class FactoryTest : public DragonBonesTest {};

}  // namespace

TEST_F(FactoryTest, SkeletonDataComesFromTheNameCacheTextOrBinaryFiles) {
    TempDir dir;
    const std::string binary = dbtest::encodeDbbin(kHeroJson);
    const std::string dbbin = dir.write("hero_ske.dbbin", binary);
    const std::string dbbinInside = dir.write("hero.dbbin.bytes", binary);
    const std::string jsonFile = dir.write("hero_ske.json", kHeroJson);
    EngineFactory* factory = EngineFactory::getFactory();

    // Text is parsed; a name already cached gives its data without parsing the argument at all.
    DragonBonesData* text = factory->parseDragonBonesDataByPath(kHeroJson, "a");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(factory->parseDragonBonesDataByPath("not skeleton data", "a"), text);
    EXPECT_EQ(factory->getDragonBonesData("a"), text);
    // No name: parsed again, cached under the data's own name.
    DragonBonesData* own = factory->parseDragonBonesDataByPath(kHeroJson);
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, text);
    EXPECT_EQ(factory->getDragonBonesData("hero"), own);

    struct Case {
        const char* what;
        std::string path;
        bool read;
    } cases[] = {
        {"a .dbbin file", dbbin, true},
        {"\".dbbin\" inside the name", dbbinInside, true},
        {"a missing .dbbin file", dir.root() + "missing.dbbin", false},
        {"a path that is not data", dir.root() + "missing.json", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "case" + std::to_string(n++);
        testing::internal::CaptureStderr();
        DragonBonesData* data = factory->parseDragonBonesDataByPath(c.path, name);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(data != nullptr, c.read) << c.what;
        if (data) {
            EXPECT_EQ(data->armatureNames.size(), 3u) << c.what;
            EXPECT_EQ(factory->getDragonBonesData(name), data) << c.what;
        }
    }

    // readDragonBonesData: JSON by the ".json" in the path, binary otherwise.
    DragonBonesData* fromJson = factory->readDragonBonesData(jsonFile, "json");
    DragonBonesData* fromBinary = factory->readDragonBonesData(dbbin, "binary");
    ASSERT_NE(fromJson, nullptr);
    ASSERT_NE(fromBinary, nullptr);
    EXPECT_EQ(fromJson->getArmature("hero")->sortedBones.size(), 3u);
    EXPECT_EQ(fromBinary->getArmature("hero")->sortedBones.size(), 3u);
    EXPECT_EQ(factory->readDragonBonesData(dir.root() + "none.json", "none"), nullptr);

    // A corrupt binary file gives null and a log line.
    const std::string corrupt = dir.write("corrupt.dbbin", binary.substr(0, binary.size() / 2));
    testing::internal::CaptureStderr();
    EXPECT_EQ(factory->parseDragonBonesDataByPath(corrupt, "corrupt"), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("DragonBones:"), std::string::npos);
}

TEST_F(FactoryTest, AtlasFilesMakeImagePathsRelativeToThemselves) {
    TempDir dir;
    const std::string atlasFile = dir.write("hero_tex.json", kHeroAtlasJson);
    {
        // Nothing read from a file yet: the image path stays as written.
        EngineFactory factory;
        TextureAtlasData* atlas = factory.parseTextureAtlasData(kHeroAtlasJson, nullptr, "plain");
        ASSERT_NE(atlas, nullptr);
        EXPECT_EQ(atlas->imagePath, "hero_tex.png");
        EXPECT_NE(dynamic_cast<EngineTextureAtlasData*>(atlas), nullptr);
        EXPECT_NE(dynamic_cast<EngineTextureData*>(atlas->getTexture("rot")), nullptr);
        EXPECT_TRUE(atlas->getTexture("rot")->rotated);
    }
    EngineFactory* factory = EngineFactory::getFactory();
    TextureAtlasData* atlas = factory->readTextureAtlasData(atlasFile);
    ASSERT_NE(atlas, nullptr);
    EXPECT_EQ(atlas->imagePath, dir.root() + "hero_tex.png");
    EXPECT_EQ(factory->getTextureAtlasData("hero")->front(), atlas);
    EXPECT_EQ(factory->readTextureAtlasData(dir.root() + "missing.json", "missing"), nullptr);
}

TEST_F(FactoryTest, RemovalByNameFragment) {
    EngineFactory* factory = EngineFactory::getFactory();
    auto cache = [factory](const char* name) { return factory->parseDragonBonesDataByPath(kHeroJson, name); };
    DragonBonesData* a = cache("uuid-1@hero");
    DragonBonesData* b = cache("uuid-2@hero");
    DragonBonesData* other = cache("other");

    factory->removeDragonBonesDataByUUID("uuid", false);
    EXPECT_EQ(factory->getDragonBonesData("uuid-1@hero"), nullptr);
    EXPECT_EQ(factory->getDragonBonesData("uuid-2@hero"), nullptr);
    EXPECT_EQ(factory->getDragonBonesData("other"), other);
    // Without disposeData the data stay alive and usable.
    EXPECT_FALSE(a->isInPool());
    EXPECT_FALSE(b->isInPool());
    factory->addDragonBonesData(a, "again");

    // An empty fragment matches every name; disposeData returns them.
    factory->removeDragonBonesDataByUUID("");
    EXPECT_TRUE(factory->getSkeletonDataCache().empty());
    EXPECT_TRUE(a->isInPool());
    EXPECT_TRUE(other->isInPool());
    b->returnToPool();
}

TEST_F(FactoryTest, OneRuntimeInstanceForEveryFactoryObject) {
    auto* manager = engine::middleware::MiddlewareManager::getInstance();
    EngineFactory* singleton = EngineFactory::getFactory();
    EngineFactory second;
    // Only the factory that made the runtime instance runs every frame.
    ASSERT_EQ(manager->getObjects().size(), 1u);
    EXPECT_EQ(manager->getObjects()[0], static_cast<engine::middleware::IMiddleware*>(singleton));
    EXPECT_EQ(singleton->getRenderOrder(), 0u);
    EXPECT_EQ(second.getDragonBones(), singleton->getDragonBones());
    EXPECT_EQ(second.BaseFactory::getClock(), EngineFactory::getClock());
    ASSERT_NE(singleton->getSoundEventManager(), nullptr);
    EXPECT_EQ(second.getSoundEventManager(), singleton->getSoundEventManager());
    ASSERT_NE(second.parseDragonBonesDataByPath(kHeroJson, "hero"), nullptr);

    // An armature built before destroyFactory outlives the runtime instance and can still go.
    EngineArmatureDisplay* early = buildHero();
    ASSERT_NE(early, nullptr);
    early->retain();
    EngineFactory::destroyFactory();
    EXPECT_FALSE(EngineFactory::isInit());
    EXPECT_EQ(EngineFactory::getClock(), nullptr);
    EXPECT_TRUE(manager->getObjects().empty());
    // The other factory sees no runtime instance: it builds nothing and advances nothing.
    EXPECT_EQ(second.getDragonBones(), nullptr);
    EXPECT_EQ(second.BaseFactory::getClock(), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(second.buildArmatureDisplay("hero", "hero"), nullptr);
    testing::internal::GetCapturedStderr();
    second.update(0.1f);
    early->dispose();  // returned to its pool at once: there is no runtime to queue it
    early->release();

    // The next factory makes a new instance, which every factory object follows.
    EngineFactory* next = EngineFactory::getFactory();
    ASSERT_NE(next->getDragonBones(), nullptr);
    ASSERT_EQ(manager->getObjects().size(), 1u);
    EXPECT_EQ(manager->getObjects()[0], static_cast<engine::middleware::IMiddleware*>(next));
    next->stopSchedule();
    EXPECT_TRUE(manager->getObjects().empty());
    EXPECT_EQ(second.getDragonBones(), next->getDragonBones());
    EngineArmatureDisplay* built = second.buildArmatureDisplay("hero", "hero");
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->getArmature()->getDragonBones(), next->getDragonBones());
}

TEST_F(FactoryTest, ArmaturesMoveOnlyInTheWorldClock) {
    EngineFactory* factory = heroFactory();
    EngineArmatureDisplay* display = buildHero();
    ASSERT_NE(display, nullptr);
    Armature* armature = display->getArmature();
    EXPECT_EQ(armature->getName(), "hero");
    EXPECT_EQ(factory->getRenderOrder(), 0u);
    Bone* arm = armature->getBone("arm");
    armature->getAnimation()->play("walk");
    const float startX = arm->globalTransformMatrix.tx;

    factory->update(0.5f);
    factory->render(0.5f);
    EXPECT_FLOAT_EQ(arm->globalTransformMatrix.tx, startX);

    factory->add(armature);
    factory->setTimeScale(2.0f);
    EXPECT_FLOAT_EQ(factory->getTimeScale(), 2.0f);
    factory->update(0.25f);  // half the animation at twice the speed
    EXPECT_NEAR(arm->globalTransformMatrix.tx, startX + 15.0f, 1e-3f);

    factory->remove(armature);
    factory->update(0.25f);
    EXPECT_NEAR(arm->globalTransformMatrix.tx, startX + 15.0f, 1e-3f);

    testing::internal::CaptureStderr();
    EXPECT_EQ(factory->buildArmatureDisplay("nobody", "hero"), nullptr);
    testing::internal::GetCapturedStderr();
}
