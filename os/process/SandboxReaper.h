#pragma once

// The host takes in the processes whose parent ended before them (it is their subreaper, see
// BrowserEngine): a page's sandbox leaves such a process, its inner bubblewrap process, the first
// process of a PID namespace of its own, whose outer one may end first. Nothing in the host waits
// for such a process; once it ended it stays a zombie below the host until it is reaped.
namespace engine {
namespace os {

// Reaps the host's children that ended and are the first process of a PID namespace of their own
// (a sandbox's, which nothing of the host started itself); every other child is left to whoever
// started it. Returns how many were reaped. From any thread.
int reapEndedSandboxes();

}  // namespace os
}  // namespace engine
