#pragma once

// Resume data of interrupted file downloads, and where a storage path puts its file.
//
// A resume-data file holds a short text header (the URL, the validator the server gave the
// partial content, its length) followed by the partial content itself. It is used only for a
// request of the same URL, and the validator goes back to the server with the range request
// (If-Range), so content that changed meanwhile is sent whole instead of being spliced.

#include <cstdint>
#include <string>

namespace engine {
namespace network {

struct ResumeRecord {
    std::string url;
    std::string etag;          // strong entity tag, quotes included; or empty
    std::string lastModified;  // used when there is no entity tag
    int64_t length = 0;        // bytes of partial content
    int64_t dataOffset = 0;    // where the content starts in the file (set when reading)

    // The If-Range value: the entity tag, else the date.
    const std::string& validator() const { return etag.empty() ? lastModified : etag; }
};

// Reads and checks the header; false unless the file is a complete resume-data file.
bool readResumeRecord(const std::string& path, ResumeRecord* record);

// Writes the header and the first record.length bytes of sourceFd to `path`, atomically
// (a temporary file beside it, then a rename). Creates the directory when it is missing; false
// when it cannot be made, the path's directory is not a directory, or anything else fails.
bool writeResumeFile(const std::string& path, const ResumeRecord& record, int sourceFd);

// The file a storage path names: an absolute path as it is, "file://" followed by an absolute
// path, or a relative path placed under `root`. Empty when the path cannot be used: a relative
// path that would leave the root (through ".."), a relative path without a root, or a
// "file://" path that is not absolute.
std::string resolveStoragePath(const std::string& storagePath, const std::string& root);

}  // namespace network
}  // namespace engine
