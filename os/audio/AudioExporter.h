#pragma once

// Converts a recording to M4A: the audio of a CAF (or any file the voice decoder reads) encoded as
// AAC-LC with FFmpeg's own encoder, mono or stereo at the source's rate, in an M4A container. The
// work runs on the exporter's worker thread, one export at a time in the order asked; the outcome
// is reported once, on the main run loop. Main thread only.

#include <functional>
#include <string>

namespace engine {
namespace os {

class AudioExporter {
public:
    // Empty on success, else why the export failed (the destination then holds no file).
    using Completion = std::function<void(const std::string& error)>;

    // Exports the audio file held in `source` (its bytes; `name` only for log lines) to the file at
    // `destination`.
    static void exportToM4A(std::string source, std::string name, std::string destination, Completion completion);

    // The same, done on the calling thread: empty on success, else the error.
    static std::string convert(const std::string& source, const std::string& name, const std::string& destination);

    // Waits for the exports asked so far and stops the worker (tests, process end). The next export
    // starts it again.
    static void shutdown();
};

}  // namespace os
}  // namespace engine
