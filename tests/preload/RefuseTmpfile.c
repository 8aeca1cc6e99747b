// Preloaded into flic by the tests: every open that asks for an unnamed
// file (O_TMPFILE) fails as on a file system without them, so that the
// tests reach the fallback to a named working copy.
#define _GNU_SOURCE
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

// Both types keep the variable arguments of the real functions, since calling those through a
// fixed-argument type is undefined.
typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

// O_TMPFILE includes the bits of O_DIRECTORY, so the whole mask is compared; testing for any
// common bit would refuse ordinary directory opens as well.
static int Refused(int flags) {
    if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
    errno = EOPNOTSUPP;
    return 1;
}

// Callers pass a mode only with these flags, and reading an argument that was not passed is
// undefined. Otherwise 0 stands in.
static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

// RTLD_NEXT looks the name up in the objects loaded after this one. A plain call by name would
// come back here and recurse without end. The mode is handed on even when it is 0, as open ignores
// it without a creating flag.
#define DEFINE_OPEN(name)                                                      \
    int name(const char* path, int flags, ...) {                               \
        va_list arguments;                                                     \
        va_start(arguments, flags);                                            \
        mode_t mode = ModeOf(flags, arguments);                                \
        va_end(arguments);                                                     \
        if (Refused(flags)) return -1;                                         \
        OpenFunction next = (OpenFunction)dlsym(RTLD_NEXT, #name);             \
        return next(path, flags, mode);                                        \
    }

#define DEFINE_OPENAT(name)                                                    \
    int name(int directory, const char* path, int flags, ...) {                \
        va_list arguments;                                                     \
        va_start(arguments, flags);                                            \
        mode_t mode = ModeOf(flags, arguments);                                \
        va_end(arguments);                                                     \
        if (Refused(flags)) return -1;                                         \
        OpenAtFunction next = (OpenAtFunction)dlsym(RTLD_NEXT, #name);         \
        return next(directory, path, flags, mode);                             \
    }

// A program may be bound to any of these names, depending on its large-file settings.
DEFINE_OPEN(open)
DEFINE_OPEN(open64)
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)
