// Worker groups: threads that a host starts once and lends to the calls it
// makes, so that a call can spread its work over them without starting
// threads of its own (a thread costs tens of microseconds to start and
// join, as much as a small page takes to encode). The group is the host's,
// and stops when the host stops it.
//
// A run is handed out through one 64-bit ticket that holds the run's
// number, its count of jobs and the next job to take. A thread takes a job
// by moving the ticket on, and only for the run it read the job from, so a
// thread that comes late to a run can never take a job of the next, and a
// run whose jobs are all taken says so before its successor's job and
// context are written. Runs within a call follow each other closely, so a
// thread that has finished one waits for the next by watching the ticket
// for a short while before it sleeps.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "KernelInternal.h"

namespace {

// What one of the group's threads is given: the group, its number (from
// 1: the thread that asks for a run is 0), and the last run before it was
// started, which it takes no part in.
struct Served {
    KernWorkers* group;
    int32_t thread;
    uint64_t before;
};

// How long a thread watches for the next run before it sleeps, in pauses
// of a few dozen cycles: some tens of microseconds.
constexpr int32_t kWatchPauses = 4096;

// A ticket: the run (24 bits, which may wrap), its jobs and the next job
// (20 bits each).
constexpr int32_t kJobBits = 20;
constexpr int32_t kMostJobs = (1 << kJobBits) - 1; // of one run; more are run in turns
constexpr uint64_t kJobMask = (uint64_t(1) << kJobBits) - 1;
uint64_t RunOf(uint64_t ticket) { return ticket >> (2 * kJobBits); }
int32_t JobsOf(uint64_t ticket) { return int32_t((ticket >> kJobBits) & kJobMask); }
int32_t NextOf(uint64_t ticket) { return int32_t(ticket & kJobMask); }
uint64_t Ticket(uint64_t run, int32_t jobs) {
    return (run << (2 * kJobBits)) | (uint64_t(jobs) << kJobBits);
}

// Jobs are called through the pointers callers give. Clang's check that
// such a call matches the function's type needs the C++ sanitizer runtime,
// which C hosts of the kernel do not link: the calls go unchecked.
#if defined(__clang__)
#define KERN_CALLS_JOBS __attribute__((no_sanitize("function")))
#else
#define KERN_CALLS_JOBS
#endif

// A short wait in a loop that watches memory another thread writes.
inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#else
    std::this_thread::yield();
#endif
}

} // namespace

struct KernWorkers {
    std::atomic<uint64_t> ticket{0};
    // The run in progress, written before its ticket is published.
    std::atomic<KernJob> job{nullptr};
    std::atomic<void*> context{nullptr};
    std::atomic<int32_t> done{0}; // jobs of the run that have returned
    std::mutex runs;              // one run at a time
    // Sleeping threads wait for a new run, or for the group to stop.
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<int32_t> sleepers{0};
    std::atomic<bool> stopping{false};
    // Threads are started at the first run that shares its jobs, so that a
    // group lent to calls that never need it costs nothing.
    int32_t wanted = 0;
    bool started = false;
    int32_t threadCount = 0;
    pthread_t* threads = nullptr;
    Served* served = nullptr;
};

namespace {

// Wakes a sleeping thread, when there is one. The lock, taken once the
// ticket has moved on, keeps a thread that is about to sleep from missing
// the wake-up: it looks at the ticket under the lock.
void WakeOne(KernWorkers* group) {
    if (group->sleepers.load() == 0) return;
    { std::lock_guard<std::mutex> lock(group->mutex); }
    group->wake.notify_one();
}

// Takes jobs of run `run` until none is left or the ticket has moved on to
// another run. The job and context read along with a ticket of the run are
// the run's as long as one of its jobs is left: the next run's are written
// only once they are all done.
KERN_CALLS_JOBS void TakeJobs(KernWorkers* group, uint64_t run, int32_t thread) {
    uint64_t ticket = group->ticket.load(std::memory_order_acquire);
    while (RunOf(ticket) == run && NextOf(ticket) < JobsOf(ticket)) {
        const KernJob job = group->job.load(std::memory_order_relaxed);
        void* context = group->context.load(std::memory_order_relaxed);
        if (!group->ticket.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acq_rel))
            continue;
        job(context, NextOf(ticket), thread);
        group->done.fetch_add(1, std::memory_order_acq_rel);
        ticket = group->ticket.load(std::memory_order_acquire);
    }
}

// Every job on the asking thread, in order.
KERN_CALLS_JOBS void RunAlone(int32_t jobs, KernJob job, void* context) {
    for (int32_t index = 0; index < jobs; ++index) job(context, index, 0);
}

// One run of at most kMostJobs jobs.
void RunOnce(KernWorkers* group, int32_t jobs, KernJob job, void* context) {
    group->job.store(job, std::memory_order_relaxed);
    group->context.store(context, std::memory_order_relaxed);
    group->done.store(0, std::memory_order_relaxed);
    const uint64_t run = (RunOf(group->ticket.load(std::memory_order_relaxed)) + 1) &
                         ((uint64_t(1) << (64 - 2 * kJobBits)) - 1);
    group->ticket.store(Ticket(run, jobs));
    WakeOne(group);
    TakeJobs(group, run, 0);
    // Every job has been taken; wait for those still running elsewhere.
    for (int32_t pause = 0; group->done.load(std::memory_order_acquire) < jobs; ++pause) {
        if (pause < kWatchPauses) {
            Pause();
        } else {
            std::this_thread::yield();
        }
    }
}

// The jobs of a long run, in turns of kMostJobs.
struct Turn {
    KernJob job;
    void* context;
    int32_t first;
};
KERN_CALLS_JOBS void TakeTurn(void* context, int32_t index, int32_t thread) {
    const Turn* turn = static_cast<const Turn*>(context);
    turn->job(turn->context, turn->first + index, thread);
}

void* ServeRuns(void* argument) {
    const Served served = *static_cast<const Served*>(argument);
    KernWorkers* group = served.group;
    uint64_t seen = served.before; // the last run this thread looked at
    for (;;) {
        uint64_t run = RunOf(group->ticket.load(std::memory_order_acquire));
        for (int32_t pause = 0; run == seen && pause < kWatchPauses; ++pause) {
            Pause();
            run = RunOf(group->ticket.load(std::memory_order_acquire));
        }
        if (run == seen) {
            {
                std::unique_lock<std::mutex> lock(group->mutex);
                group->sleepers.fetch_add(1);
                group->wake.wait(lock, [&] {
                    run = RunOf(group->ticket.load());
                    return group->stopping.load() || run != seen;
                });
                group->sleepers.fetch_sub(1);
            }
            // Woken, it wakes the next sleeper while jobs are left to
            // share: waking them all at once would keep the asking thread
            // from its own jobs.
            const uint64_t ticket = group->ticket.load(std::memory_order_acquire);
            if (RunOf(ticket) == run && JobsOf(ticket) - NextOf(ticket) > 1) WakeOne(group);
        }
        if (group->stopping.load()) return nullptr;
        seen = run;
        TakeJobs(group, run, served.thread);
    }
}

// Threads that cannot be started leave the jobs to those that were, and to
// the caller of each run.
void StartThreads(KernWorkers* group) {
    group->started = true;
    for (int32_t i = 0; i < group->wanted; ++i) {
        group->served[i] = Served{group, i + 1, RunOf(group->ticket.load())};
        if (pthread_create(&group->threads[i], nullptr, ServeRuns, &group->served[i]) != 0) break;
        ++group->threadCount;
    }
}

void Release(KernWorkers* group) {
    delete[] group->served;
    delete[] group->threads;
    delete group;
}

} // namespace

extern "C" {

KERN_API KernWorkers* kernWorkersStart(int32_t count) {
    if (count < 1) return nullptr;
    auto* group = new (std::nothrow) KernWorkers;
    if (!group) return nullptr;
    if (count > 1) {
        group->threads = new (std::nothrow) pthread_t[size_t(count - 1)];
        group->served = new (std::nothrow) Served[size_t(count - 1)];
        if (!group->threads || !group->served) {
            Release(group);
            return nullptr;
        }
    }
    group->wanted = count - 1;
    return group;
}

KERN_API int32_t kernWorkersCount(const KernWorkers* workers) {
    return workers ? workers->wanted + 1 : 1;
}

KERN_API KERN_CALLS_JOBS void kernWorkersRun(KernWorkers* workers, int32_t jobs, KernJob job,
                                             void* context) {
    if (jobs <= 0) return;
    if (!workers || workers->wanted == 0 || jobs == 1) return RunAlone(jobs, job, context);
    std::lock_guard<std::mutex> one(workers->runs);
    if (!workers->started) StartThreads(workers);
    if (workers->threadCount == 0) return RunAlone(jobs, job, context);
    if (jobs <= kMostJobs) return RunOnce(workers, jobs, job, context);
    for (int32_t first = 0; first < jobs; first += kMostJobs) {
        Turn turn{job, context, first};
        RunOnce(workers, std::min(kMostJobs, jobs - first), TakeTurn, &turn);
    }
}

KERN_API void kernWorkersStop(KernWorkers* workers) {
    if (!workers) return;
    {
        std::lock_guard<std::mutex> lock(workers->mutex);
        workers->stopping.store(true);
    }
    workers->wake.notify_all();
    for (int32_t i = 0; i < workers->threadCount; ++i) pthread_join(workers->threads[i], nullptr);
    Release(workers);
}

} // extern "C"
