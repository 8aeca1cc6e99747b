// Preloaded into flic by the tests: the first time the program opens a file
// through a name that stands for one of its own descriptors
// (/proc/self/fd/N, the name a reader hands the module for the file it holds
// open), it stops itself with SIGSTOP once the file is open, so that a test
// can change the file by name at exactly that moment and then let it go on.
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <string.h>

typedef int (*OpenFunction)(const char*, int, ...);

static atomic_int stopped;

static void StopAtFirstDescriptorName(const char* path, int result) {
    static const char kOwnDescriptors[] = "/proc/self/fd/";
    if (result >= 0 && strncmp(path, kOwnDescriptors, sizeof kOwnDescriptors - 1) == 0 &&
        atomic_exchange(&stopped, 1) == 0)
        raise(SIGSTOP);
}

#define DEFINE_OPEN(name)                                                      \
    int name(const char* path, int flags, ...) {                               \
        va_list arguments;                                                     \
        va_start(arguments, flags);                                            \
        mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE    \
                          ? va_arg(arguments, mode_t)                          \
                          : 0;                                                 \
        va_end(arguments);                                                     \
        OpenFunction next = (OpenFunction)dlsym(RTLD_NEXT, #name);             \
        int result = next(path, flags, mode);                                  \
        StopAtFirstDescriptorName(path, result);                               \
        return result;                                                         \
    }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
