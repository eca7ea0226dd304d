/*
 * Backs the process-wide device record and the small host services around it. device(), the opener
 * and both reachability factories are heap singletons made on first use and never freed.
 * resetDevice rebuilds the record in place, so references stay valid. The pasteboard and
 * idle-timer setters write the record first, then forward to the installed desktop if there is
 * one. Battery level comes from the kernel's power-supply folder, languages from POSIX locale
 * variables, and URLs go to xdg-open through posix_spawnp. Reachability defaults to scanning the
 * interfaces, and motion and system sounds only record what was asked.
 */
#include "os/device/DeviceRecord.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/foundation/Log.h"
#include "os/process/LaunchEnvironment.h"
#include "os/desktop/DesktopServices.h"
#include "os/files/PlatformFiles.h"

namespace engine {
namespace os {

namespace {

// The struct's defaults plus the environment's languages and uname's machine; machine stays empty
// if uname fails.
DeviceRecord makeDefaultRecord() {
    DeviceRecord record;
    record.languages = languagesFromEnvironment([](const char* name) { return std::getenv(name); });
    struct utsname names {};
    if (uname(&names) == 0) record.machine = names.machine;
    return record;
}

// "zh_TW.UTF-8@euro" -> "zh-TW"; "" for "C", "POSIX" and empty values.
std::string localeToTag(std::string locale) {
    // Cuts at the first '.' or '@', so codeset and modifier go: "de_DE.UTF-8" becomes "de_DE",
    // then "de-DE".
    size_t cut = locale.find_first_of(".@");
    if (cut != std::string::npos) locale.erase(cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::string();
    for (char& c : locale) {
        if (c == '_') c = '-';
    }
    return locale;
}

class DesktopUrlOpener : public UrlOpener {
public:
    bool open(const std::string& url) override {
        if (!looksLikeUrl(url)) {
            engine::log("openURL: not a URL, ignored");
            return false;
        }
        // The desktop's session as the host was started in it: the pages' display and settings
        // are the browser engine's alone.
        if (LaunchEnvironment::value("DISPLAY").empty() && LaunchEnvironment::value("WAYLAND_DISPLAY").empty()) {
            engine::log("openURL: no desktop session to open the URL in");
            return false;
        }
        // The child gets the environment the host was launched with, not this process's own; the
        // entries are copies, so data() gives writable strings that outlive the spawn.
        std::vector<std::string> environment = LaunchEnvironment::entries();
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        // The URL is one argument of the program: no shell ever sees it. It starts with a scheme,
        // so it cannot be taken for an option.
        std::string program = "xdg-open";
        // Copies, because argv needs non-const char pointers.
        std::string argument = url;
        char* argv[] = {program.data(), argument.data(), nullptr};
        pid_t pid = 0;
        // Success here means only that the program started; what xdg-open does with the URL is not
        // checked.
        if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, envp.data()) != 0) {
            engine::log("openURL: cannot start xdg-open");
            return false;
        }
        // A detached thread reaps the child so it does not stay a zombie, and open() returns
        // without waiting.
        std::thread([pid] {
            int status = 0;
            waitpid(pid, &status, 0);
        }).detach();
        return true;
    }
};

// Set by setUrlOpener; null means the built-in desktop opener.
UrlOpener* g_urlOpener = nullptr;

// Ignores the address it was made for and answers from the machine's interfaces as a whole.
class InterfaceReachability : public ReachabilityTarget {
public:
    bool readFlags(uint32_t* flags) override {
        struct ifaddrs* list = nullptr;
        // Only a failing getifaddrs makes the flags unreadable.
        if (getifaddrs(&list) != 0) return false;
        uint32_t result = 0;
        // The first interface that has an IPv4 or IPv6 address, is both up and running and is not
        // loopback gives kReachable; none gives 0, still a successful read.
        for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
            if (!entry->ifa_addr) continue;
            int family = entry->ifa_addr->sa_family;
            if (family != AF_INET && family != AF_INET6) continue;
            unsigned int up = IFF_UP | IFF_RUNNING;
            if ((entry->ifa_flags & up) != up || (entry->ifa_flags & IFF_LOOPBACK)) continue;
            result = reachability::kReachable;
            break;
        }
        freeifaddrs(list);
        *flags = result;
        return true;
    }
};

// The first line of a small attribute file (at most 64 bytes); empty when it cannot be read or is longer.
std::string attribute(const std::string& path) {
    std::string text;
    if (!::os::readWholeFileBounded(path, 64, &text, nullptr)) return std::string();
    // min() covers a file without a newline, where find gives npos.
    text.erase(std::min(text.find('\n'), text.size()));
    return text;
}

// A non-negative whole number of an attribute file; false when the file holds anything else.
bool numberAttribute(const std::string& path, long long* value) {
    const std::string text = attribute(path);
    // At most 18 digits, so stoll cannot overflow; an empty, signed or padded value is refused.
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    *value = std::stoll(text);
    return true;
}

ReachabilityFactory& reachabilityFactory() {
    // Empty until setReachabilityFactory installs one, which means the default.
    static ReachabilityFactory* factory = new ReachabilityFactory();
    return *factory;
}

}  // namespace

DeviceRecord& device() {
    static DeviceRecord* record = new DeviceRecord(makeDefaultRecord());  // lives until the process ends
    return *record;
}

// Assigns into the existing record, so references taken from device() stay valid.
void resetDevice() { device() = makeDefaultRecord(); }

void setPasteboardString(const std::string& text) {
    device().pasteboard = text;
    // The record keeps the text even when no desktop is installed.
    if (DesktopServices* desktop = desktopServices()) desktop->setClipboardText(text);
}

void setIdleTimerDisabled(bool disabled) {
    device().idleTimerDisabled = disabled;
    if (DesktopServices* desktop = desktopServices()) desktop->setIdleInhibited(disabled);
}

float readBatteryLevel(const std::string& powerSupplyFolder) {
    // A folder that cannot be opened gives -1.
    DIR* entries = opendir(powerSupplyFolder.c_str());
    if (!entries) return -1.0f;
    std::vector<std::string> names;
    while (dirent* entry = readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(entries);
    // Sorted so batteries are visited in a fixed order whatever readdir returns.
    std::sort(names.begin(), names.end());

    // Each battery's level, with its full energy where it tells it (for a level of all together).
    struct Level {
        double fraction;
        long long fullEnergy;  // 0 when not known
    };
    std::vector<Level> levels;
    for (const std::string& name : names) {
        const std::string folder = powerSupplyFolder + "/" + name + "/";
        if (attribute(folder + "type") != "Battery") continue;
        if (attribute(folder + "scope") == "Device") continue;  // a mouse's, a headset's...
        // present defaults to 1, so a battery with no present file, or an unreadable one, still
        // counts; only an explicit 0 skips it.
        long long present = 1;
        if (numberAttribute(folder + "present", &present) && present == 0) continue;
        long long now = 0, full = 0, capacity = 0;
        // energy_* first, then charge_*, then the capacity in percent; each fraction is capped at
        // 1, and only energy gives a weight.
        if (numberAttribute(folder + "energy_now", &now) && numberAttribute(folder + "energy_full", &full) && full > 0) {
            levels.push_back({std::min(1.0, static_cast<double>(now) / static_cast<double>(full)), full});
        } else if (numberAttribute(folder + "charge_now", &now) && numberAttribute(folder + "charge_full", &full) &&
                   full > 0) {
            levels.push_back({std::min(1.0, static_cast<double>(now) / static_cast<double>(full)), 0});
        } else if (numberAttribute(folder + "capacity", &capacity)) {
            levels.push_back({std::min(1.0, static_cast<double>(capacity) / 100.0), 0});
        }
    }
    if (levels.empty()) return -1.0f;
    // Batteries that all tell their energy count by it; otherwise each counts alike.
    const bool byEnergy = std::all_of(levels.begin(), levels.end(), [](const Level& l) { return l.fullEnergy > 0; });
    double sum = 0.0, weights = 0.0;
    for (const Level& level : levels) {
        const double weight = byEnergy ? static_cast<double>(level.fullEnergy) : 1.0;
        sum += level.fraction * weight;
        weights += weight;
    }
    // weights is positive here: levels is not empty and each weight is 1 or a positive full
    // energy.
    return static_cast<float>(sum / weights);
}

std::vector<std::string> languagesFromEnvironment(const std::function<const char*(const char*)>& getenvFunction) {
    std::vector<std::string> result;
    const char* language = getenvFunction("LANGUAGE");
    if (language && *language) {
        std::string list = language;
        size_t start = 0;
        // start may equal the size, so a trailing colon gives an empty piece that localeToTag
        // drops; "fr_FR:en" gives {"fr-FR", "en"}.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string tag = localeToTag(list.substr(start, end - start));
            if (!tag.empty()) result.push_back(tag);
            start = end + 1;
        }
    }
    if (result.empty()) {
        // The first of these that is set and not empty decides, even when it maps to nothing (as
        // "C" does); "en" then follows.
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* value = getenvFunction(name);
            if (!value || !*value) continue;
            std::string tag = localeToTag(value);
            if (!tag.empty()) result.push_back(tag);
            break;
        }
    }
    if (result.empty()) result.push_back("en");
    return result;
}

UrlOpener& urlOpener() {
    // Made once and kept while a replacement is installed, so clearing the replacement brings it
    // back.
    static DesktopUrlOpener* desktop = new DesktopUrlOpener();
    return g_urlOpener ? *g_urlOpener : *desktop;
}

void setUrlOpener(UrlOpener* opener) { g_urlOpener = opener; }

// Example: "mailto:x" passes; "1http:x" fails on its first character and ":x" on its empty scheme.
// Bytes below 0x20 and 0x7f fail anywhere; bytes above 0x7f pass.
bool looksLikeUrl(const std::string& text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    for (size_t i = 1; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
    }
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::unique_ptr<ReachabilityTarget> createReachabilityTarget(const void* socketAddress, size_t length) {
    // An installed factory gets every call, even with a null or short address; the default checks
    // only that the length covers a sockaddr and never reads the address.
    if (reachabilityFactory()) return reachabilityFactory()(socketAddress, length);
    if (!socketAddress || length < sizeof(sockaddr)) return nullptr;
    return std::make_unique<InterfaceReachability>();
}

void setReachabilityFactory(ReachabilityFactory factory) { reachabilityFactory() = std::move(factory); }

namespace {
ReachabilityHostFactory& reachabilityHostFactory() {
    static auto* factory = new ReachabilityHostFactory();  // lives until the process ends
    return *factory;
}
}  // namespace

std::unique_ptr<ReachabilityTarget> createReachabilityTargetForHost(const std::string& host) {
    // No checks: the default ignores the host name entirely.
    if (reachabilityHostFactory()) return reachabilityHostFactory()(host);
    return std::make_unique<InterfaceReachability>();
}

void setReachabilityHostFactory(ReachabilityHostFactory factory) { reachabilityHostFactory() = std::move(factory); }

MotionManager& MotionManager::shared() {
    static MotionManager* manager = new MotionManager();
    return *manager;
}

void MotionManager::startDeviceMotionUpdates() {
    // An unavailable sensor leaves both the active flag and the start counter untouched.
    if (!deviceMotionAvailable) return;
    deviceMotionActive = true;
    ++deviceMotionStarts;
}

void MotionManager::startAccelerometerUpdates() {
    if (!accelerometerAvailable) return;
    accelerometerActive = true;
    ++accelerometerStarts;
}

// Every id is appended in play order, repeats included; resetDevice empties the list with the
// rest.
void playSystemSound(uint32_t soundId) { device().playedSystemSounds.push_back(soundId); }

}  // namespace os
}  // namespace engine
