#pragma once

// Engine cycles with the script loader installed: each test starts the engine with
// the global functions registered, and cleans it up at the end. Also a temporary
// directory tree for script files, used as the application bundle.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/scripting/jswrapper/v8/SeApi.h"
#include "engine/scripting/manual/EventDispatcher.h"
#include "engine/scripting/manual/jsb_global.h"
#include "engine/scripting/manual/jsb_module_loader.h"
#include "engine/scripting/manual/jsb_module_register.h"
#include "engine/storage/FileUtils.h"
#include "os/files/PlatformFiles.h"
#include "tests/scripting/support/ScriptFixture.h"

// A directory under /tmp removed with everything in it when the object goes.
class TempTree {
public:
    TempTree() {
        char pattern[] = "/tmp/gamehost_jsb_XXXXXX";
        const char* dir = mkdtemp(pattern);
        _root = dir ? std::string(dir) + "/" : std::string();
    }
    ~TempTree() {
        if (!_root.empty())
            nftw(_root.c_str(), [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); },
                 16, FTW_DEPTH | FTW_PHYS);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The root, ending with '/'.
    const std::string& root() const { return _root; }
    std::string path(const std::string& rel) const { return _root + rel; }

    // Writes the file (and its missing parent directories) under the root.
    void write(const std::string& rel, const std::string& bytes) const {
        makeParents(rel);
        std::ofstream out(_root + rel, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    void mkdir(const std::string& rel) const {
        makeParents(rel + "/x");
    }

private:
    void makeParents(const std::string& rel) const {
        std::string full = _root + rel;
        for (size_t pos = _root.size(); (pos = full.find('/', pos)) != std::string::npos; ++pos)
            ::mkdir(full.substr(0, pos).c_str(), 0755);
    }
    std::string _root;
};

class JsbTest : public scripttest::ScriptFixture<::testing::Test, scripttest::kTestFile> {
protected:
    void SetUp() override {
        // The file layer reads the bundle path when it is made: make a new one.
        os::setMainBundlePath(tree.root());
        engine::FileUtils::setDelegate(nullptr);
        engine::FileUtils* fu = engine::FileUtils::getInstance();
        fu->setSearchPaths({});
        fu->setSearchResolutionsOrder({""});
        fu->purgeCachedEntries();
        jsb_set_script_decrypt_key("");
        jsb_init_file_operation_delegate();
        startEngine();
    }
    void TearDown() override {
        stopEngine();
        os::setMainBundlePath("");
        engine::FileUtils::setDelegate(nullptr);
    }

    // One engine cycle as the application starts it (cleanup first).
    virtual void startEngine() {
        engine()->cleanup();
        engine::EventDispatcher::init();
        engine()->addRegisterCallback(jsb_register_global_variables);
        ASSERT_TRUE(engine()->start());
    }

    TempTree tree;
};

// Engine cycles with every module registered, as the application registers them.
class AllModulesTest : public JsbTest {
protected:
    void startEngine() override {
        engine()->cleanup();
        engine::EventDispatcher::init();
        ASSERT_TRUE(jsb_register_all_modules());
        ASSERT_TRUE(engine()->start());
    }

    // Evaluates code and returns what it wrote to standard error.
    std::string evalStderr(const std::string& code) {
        ::testing::internal::CaptureStderr();
        eval(code);
        return ::testing::internal::GetCapturedStderr();
    }
};
