#pragma once

// The concrete file layer that FileUtils::getInstance creates. Absolute paths are
// looked up on the file system; relative paths are resources of the application
// bundle, a directory whose path the host sets at start-up (see os/files). The
// writable directory defaults to the platform's Documents directory. Property lists,
// XML or binary, become ValueMap and ValueVector values and back.

#include <memory>
#include <string>

#include "engine/storage/FileUtils.h"

namespace engine {

class FileUtilsApple : public FileUtils {
public:
    FileUtilsApple();
    ~FileUtilsApple() override;

    std::string getWritablePath() const override;

    ValueMap getValueMapFromFile(const std::string& filename) override;
    ValueMap getValueMapFromData(const char* bytes, int size) override;
    bool writeToFile(ValueMap& valueMap, const std::string& fullPath) override;
    ValueVector getValueVectorFromFile(const std::string& filename) override;

    bool createDirectory(const std::string& path) override;
    bool removeDirectory(const std::string& path) override;

protected:
    bool isFileExistInternal(const std::string& filePath) const override;
    std::string getFullPathForDirectoryAndFilename(const std::string& directory,
                                                   const std::string& filename) const override;
    std::string getFullPathForDirectory(const std::string& directory) const override;
    void valueMapCompact(ValueMap& valueMap) override;
    void valueVectorCompact(ValueVector& valueVector) override;

private:
    // The bundle's resource path for a relative directory (its ".." steps applied) and a file
    // name in it; empty when the name would leave the bundle. Nothing is checked on the disk: the
    // callers check the path through isFileExistInternal or isDirectoryExistInternal.
    std::string bundleResourcePath(const std::string& directory, const std::string& filename) const;
    // The same for a relative path, split at its last '/'.
    std::string bundleResourcePath(const std::string& relativePath) const;

    struct Bundle;
    std::unique_ptr<Bundle> _bundle;
};

}  // namespace engine
