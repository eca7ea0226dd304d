#pragma once

// A power-supply folder of the kernel's kind for the battery's tests, written from
// "supply/attribute" -> contents into a temporary folder, removed with the object.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace devicetest {

class PowerSupplyFolder {
public:
    explicit PowerSupplyFolder(const std::map<std::string, std::string>& files) {
        char pattern[] = "/tmp/gamehost-power-XXXXXX";
        if (mkdtemp(pattern)) _path = pattern;
        if (!_path.empty()) write(files);
    }
    ~PowerSupplyFolder() {
        std::error_code ignored;
        if (!_path.empty()) std::filesystem::remove_all(_path, ignored);
    }
    PowerSupplyFolder(const PowerSupplyFolder&) = delete;
    PowerSupplyFolder& operator=(const PowerSupplyFolder&) = delete;

    // Writes (or writes over) attributes.
    void write(const std::map<std::string, std::string>& files) {
        for (const auto& file : files) {
            const std::string path = _path + "/" + file.first;
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            std::ofstream(path, std::ios::trunc) << file.second;
        }
    }
    const std::string& path() const { return _path; }

private:
    std::string _path;
};

}  // namespace devicetest
