// Preloaded into flic by the tests: once FLIC_TEST_THREADS threads have
// been started, every further pthread_create fails with EAGAIN, as under a
// limit on processes (ulimit -u) or on memory for thread stacks (ulimit -v).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*CreateFunction)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static atomic_int started;

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*),
                   void* argument) {
    const char* allowed = getenv("FLIC_TEST_THREADS");
    if (allowed && atomic_fetch_add(&started, 1) >= atoi(allowed)) return EAGAIN;
    CreateFunction next = (CreateFunction)dlsym(RTLD_NEXT, "pthread_create");
    return next(thread, attributes, run, argument);
}
