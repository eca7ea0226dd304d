// The host reaps the sandboxes' processes it takes in as their subreaper once they ended, and leaves
// every other child of its own to whoever started it. Each case runs in a process of its own (made
// the subreaper there), whose status says how it went.

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "os/process/SandboxReaper.h"

namespace {

// A zombie that the calling process (the subreaper) took in: the first process of a new PID
// namespace (as a sandbox's inner process is) or one of the caller's namespace, whose parent ended
// first. -1 when it cannot be made; 0 when a new PID namespace is not allowed here.
pid_t orphanedZombie(bool ownNamespace) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t parent = fork();
    if (parent < 0) return -1;
    if (parent == 0) {
        close(ready[0]);
        if (ownNamespace && unshare(CLONE_NEWPID) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
            const pid_t none = 0;
            if (write(ready[1], &none, sizeof(none)) < 0) _exit(1);
            _exit(0);
        }
        // The number the caller knows it by (fork gives the one of this process's namespace).
        const pid_t child = fork();
        if (child == 0) _exit(0);
        if (write(ready[1], &child, sizeof(child)) < 0) _exit(1);
        _exit(0);  // leaves the child to the subreaper
    }
    close(ready[1]);
    pid_t orphan = -1;
    if (read(ready[0], &orphan, sizeof(orphan)) != sizeof(orphan)) orphan = -1;
    close(ready[0]);
    waitpid(parent, nullptr, 0);
    if (orphan <= 0) return orphan;
    // Taken in and ended: a zombie of the caller's.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(orphan), &info, WEXITED | WNOWAIT) != 0) return -1;
    return orphan;
}

}  // namespace

TEST(SandboxReaperTest, ASandboxsProcessThatEndedIsReapedAndAnyOtherChildIsLeftToItsOwner) {
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // 1: no sandbox could be made here; 2-5: what went wrong.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t sandboxed = orphanedZombie(true);
        if (sandboxed == 0) _exit(1);
        if (sandboxed < 0) _exit(2);
        const pid_t plain = orphanedZombie(false);
        if (plain <= 0) _exit(2);
        if (engine::os::reapEndedSandboxes() != 1) _exit(3);
        // The sandbox's process is gone; the other child is still there to be reaped by its owner.
        if (waitpid(sandboxed, nullptr, WNOHANG) != -1 || errno != ECHILD) _exit(4);
        if (waitpid(plain, nullptr, WNOHANG) != plain) _exit(5);
        if (engine::os::reapEndedSandboxes() != 0) _exit(3);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(test, &status, 0), test);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) GTEST_SKIP() << "no new PID namespace is allowed here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: no zombie made, 3: not one reaped, 4: the sandbox's left, "
                                         "5: another child reaped";
}
