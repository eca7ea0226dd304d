/*
 * Computes a file's MD5 through OpenSSL's EVP interface by streaming the file in 64 KiB blocks.
 * Also provides the checks used to validate and compare hex digest text taken from a manifest.
 */
#include "engine/assets-manager/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <memory>

namespace engine {
namespace extension {

bool md5OfFile(const std::string& path, std::string* hex) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    bool ok = context && EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) == 1;
    unsigned char buffer[64 * 1024];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        // An interrupted read is retried. Any other negative result or end of file leaves the
        // loop, and only a clean end (n == 0) keeps ok true.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = EVP_DigestUpdate(context.get(), buffer, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // A failed read or update skips finalising, and `hex` is left untouched on every failure
    // because it is cleared only below.
    if (!ok || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return false;
    static const char kHex[] = "0123456789abcdef";
    hex->clear();
    for (unsigned int i = 0; i < length; ++i) {
        // Each byte becomes two digits, high nibble first: 0x3f gives "3f".
        hex->push_back(kHex[digest[i] >> 4]);
        hex->push_back(kHex[digest[i] & 15]);
    }
    return true;
}

bool isMd5Text(std::string_view text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool sameMd5(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace extension
}  // namespace engine
