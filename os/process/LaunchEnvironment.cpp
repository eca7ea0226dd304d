/*
 * Keeps one copy of environ, taken under a mutex the first time record runs, and answers entries
 * and value from it; before any record, both read the live environment instead.
 */
#include "os/process/LaunchEnvironment.h"

#include <unistd.h>  // environ

#include <cstdlib>
#include <mutex>

namespace engine {
namespace os {

namespace {

std::mutex g_mutex;
// The copy is allocated once and never deleted in this file, so it stays readable while the
// process exits.
std::vector<std::string>* g_entries = nullptr;  // kept until the process ends; null until recorded

std::vector<std::string> currentEntries() {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
    return entries;
}

}  // namespace

void LaunchEnvironment::record() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Later calls keep the first copy.
    if (g_entries) return;
    g_entries = new std::vector<std::string>(currentEntries());
}

std::vector<std::string> LaunchEnvironment::entries() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_entries ? *g_entries : currentEntries();
}

std::string LaunchEnvironment::value(const std::string& name) {
    // The '=' keeps "HOME" from matching "HOMEDIR=/y" while "HOME=/x" still gives "/x".
    const std::string prefix = name + "=";
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_entries) {
        // Before record, an unset name and an empty value both come back as "".
        const char* now = getenv(name.c_str());
        return now ? std::string(now) : std::string();
    }
    for (const std::string& entry : *g_entries)
        if (entry.compare(0, prefix.size(), prefix) == 0) return entry.substr(prefix.size());
    return std::string();
}

}  // namespace os
}  // namespace engine
