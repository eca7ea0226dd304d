/* Preloaded into a program under test (LD_PRELOAD): every change of the process's environment
 * through setenv, unsetenv, putenv or clearenv is written, as it is made, to the file named by
 * GAMEHOST_ENVIRONMENT_WATCH, one line each: "<pid> <threads> <call> <name>", where threads is the
 * number of threads the process had then. A call that changes nothing (a variable removed that was
 * not there, one set again to its value, one kept by setenv without overwrite) is no change.
 *
 * Built without the sanitizers: it is also loaded into the processes the program starts. The C
 * library declares the value of setenv, and the arguments of unsetenv and putenv, never null. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The number of threads of this process, from /proc/self/status; -1 when it cannot be read. */
static int thread_count(void) {
    char text[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ssize_t n;
    const char* line;
    if (fd < 0) return -1;
    n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    line = strstr(text, "\nThreads:");
    return line ? atoi(line + 9) : -1;
}

static void record(const char* call, const char* name, size_t name_length) {
    const char* path = getenv("GAMEHOST_ENVIRONMENT_WATCH");
    char line[512];
    int length, fd;
    if (!path || !*path) return;
    if (name_length > 200) name_length = 200;
    length = snprintf(line, sizeof(line), "%ld %d %s %.*s\n", (long)getpid(), thread_count(), call,
                      (int)name_length, name);
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (write(fd, line, (size_t)length) != length) { /* nothing more to do */ }
    close(fd);
}

int setenv(const char* name, const char* value, int overwrite) {
    static int (*next)(const char*, const char*, int);
    const char* current = name ? getenv(name) : NULL;
    if (!next) next = (int (*)(const char*, const char*, int))dlsym(RTLD_NEXT, "setenv");
    if (name && (!current || (overwrite && strcmp(current, value) != 0)))
        record("setenv", name, strlen(name));
    return next(name, value, overwrite);
}

int unsetenv(const char* name) {
    static int (*next)(const char*);
    if (!next) next = (int (*)(const char*))dlsym(RTLD_NEXT, "unsetenv");
    if (getenv(name)) record("unsetenv", name, strlen(name));
    return next(name);
}

int putenv(char* string) {
    static int (*next)(char*);
    const char* equals = strchr(string, '=');
    if (!next) next = (int (*)(char*))dlsym(RTLD_NEXT, "putenv");
    record("putenv", string, equals ? (size_t)(equals - string) : strlen(string));
    return next(string);
}

int clearenv(void) {
    static int (*next)(void);
    if (!next) next = (int (*)(void))dlsym(RTLD_NEXT, "clearenv");
    record("clearenv", "", 0);
    return next();
}
