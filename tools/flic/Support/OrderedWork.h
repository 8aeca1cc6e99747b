// Work spread over several threads whose results are taken in the order the
// jobs were given. The calling thread submits jobs one after another (pages
// as it decodes them); worker threads run the work on them (compressing a
// page); the calling thread receives every result, in submission order,
// from Submit and Finish. At most `depth` jobs are held at once, and at most
// a budget of their costs (the memory a job holds, say), so memory stays
// bounded however long the input is; a result is delivered when its room is
// needed for the next job, so that the workers find jobs waiting. Jobs are
// default-constructible and movable.
//
// One worker is started with the first job; more are started, up to the
// number asked for, only when the calling thread has to wait for a result.
// Waking a worker costs a system call and a switch of threads, as much as a
// small job: while the calling thread has results enough to take, new jobs
// wait for a few more to come, and then the calling thread wakes one worker,
// which wakes the next as it takes a job and sees more waiting.
// Threads that cannot be started (a limit on processes or memory) leave the
// work to fewer, down to none: the calling thread then does each job itself
// as it is submitted, and the results are the same.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

template <typename Job, typename Result>
class OrderedWork {
public:
    using Work = std::function<Result(Job&)>;
    // Receives one result; false stops the work (nothing more is delivered).
    using Deliver = std::function<bool(Result&)>;

    // Hardware threads, at least 1.
    static unsigned DefaultWorkers() {
        unsigned threads = std::thread::hardware_concurrency();
        return threads > 0 ? threads : 1;
    }

    // At most `workers` threads (0: none, the calling thread does every job)
    // and `depth` jobs held (0: two a worker, at least one); while more than
    // one job is held, at most `budget` of their costs together (0: no bound).
    OrderedWork(Work work, Deliver deliver, unsigned workers = DefaultWorkers(), size_t depth = 0,
                uint64_t budget = 0)
        : work_(std::move(work)), deliver_(std::move(deliver)), mostWorkers_(workers),
          budget_(budget) {
        slots_.resize(depth > 0 ? depth : std::max<size_t>(1, 2 * size_t(workers)));
        threads_.reserve(workers);
    }

    // Jobs not yet delivered are dropped.
    ~OrderedWork() { Stop(); }

    // The worker threads that run (0: the calling thread does the work).
    size_t workers() const { return threads_.size(); }

    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Queues a job that costs `cost`, first delivering (and waiting for)
    // the oldest results while the queue is full or its costs would pass the
    // budget. False once a delivery has returned false. A worker's exception
    // is thrown here, when its result's turn comes.
    bool Submit(Job job, uint64_t cost = 0) {
        if (threads_.empty() && !StartWorker()) return RunHere(job);
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopped_) return false;
        while (held_ > 0 &&
               (held_ == slots_.size() || (budget_ > 0 && heldCost_ + cost > budget_))) {
            WaitForFront(lock);
            if (!DeliverFront(lock)) return false;
        }
        Slot& slot = slots_[(first_ + held_) % slots_.size()];
        slot = Slot();
        slot.job = std::move(job);
        slot.cost = cost;
        ++held_;
        ++unstarted_;
        heldCost_ += cost;
        // A worker that is awake takes the job once it is done with its own.
        const bool wake = sleeping_ == threads_.size() &&
                          (doneHeld_ < kJobsPerWake || unstarted_ >= kJobsPerWake);
        lock.unlock();
        if (wake) jobReady_.notify_one();
        return true;
    }

    // Delivers every remaining result, in order; false when a delivery
    // returned false.
    bool Finish() {
        if (threads_.empty()) return !stopped_;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_ && held_ > 0) {
            WaitForFront(lock);
            if (!DeliverFront(lock)) return false;
        }
        return !stopped_;
    }

private:
    struct Slot {
        Job job;
        uint64_t cost = 0;
        bool started = false;
        bool done = false;
        std::optional<Result> result;
        std::exception_ptr failure;
    };

    // Jobs that may wait for a worker while the calling thread has as many
    // results to take.
    static constexpr size_t kJobsPerWake = 8;

    // Waits until the oldest job is done. Meanwhile every job that no worker
    // has taken gets one: the workers that sleep are woken for them, and
    // where there are too few, more are started.
    void WaitForFront(std::unique_lock<std::mutex>& lock) {
        while (!Front().done) {
            if (unstarted_ > 0 && sleeping_ > 0) jobReady_.notify_one();
            size_t starts = unstarted_ > idle_
                                ? std::min(unstarted_ - idle_, mostWorkers_ - threads_.size())
                                : 0;
            if (starts == 0) {
                resultReady_.wait(lock, [this] { return Front().done; });
                return;
            }
            lock.unlock();
            while (starts-- > 0 && StartWorker()) {
            }
            lock.lock();
        }
    }

    // Starts one more worker thread; false when none can be started.
    bool StartWorker() {
        if (threads_.size() >= mostWorkers_) return false;
        SetIdle(+1);
        try {
            threads_.emplace_back([this] { RunWorker(); });
        } catch (const std::system_error&) {
            // The threads started so far do the work; no more are tried.
            SetIdle(-1);
            mostWorkers_ = unsigned(threads_.size());
            return false;
        } catch (const std::bad_alloc&) {
            SetIdle(-1);
            mostWorkers_ = unsigned(threads_.size());
            return false;
        }
        return true;
    }

    void SetIdle(int change) {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_ = size_t(long(idle_) + change);
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        jobReady_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    // Without worker threads: the job's work and its delivery, at once.
    bool RunHere(Job& job) {
        if (stopped_) return false;
        Result result = work_(job);
        if (!deliver_(result)) stopped_ = true;
        return !stopped_;
    }

    // Hands over the result at the front of the queue, which is done, with
    // the lock released while `deliver` runs.
    bool DeliverFront(std::unique_lock<std::mutex>& lock) {
        Slot slot = std::move(Front());
        Front() = Slot();
        first_ = (first_ + 1) % slots_.size();
        --held_;
        --doneHeld_;
        heldCost_ -= slot.cost;
        lock.unlock();
        if (slot.failure) {
            lock.lock();
            stopped_ = true;
            std::rethrow_exception(slot.failure);
        }
        bool more = deliver_(*slot.result);
        lock.lock();
        if (!more) stopped_ = true;
        return !stopped_;
    }

    void RunWorker() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Slot* slot = NextJob();
            if (stopping_) return;
            if (!slot) {
                ++sleeping_;
                jobReady_.wait(lock);
                --sleeping_;
                continue;
            }
            slot->started = true;
            --unstarted_;
            --idle_;
            // The next job waiting gets the next worker that sleeps.
            const bool wakeNext = unstarted_ > 0 && sleeping_ > 0;
            lock.unlock();
            if (wakeNext) jobReady_.notify_one();
            std::optional<Result> result;
            std::exception_ptr failure;
            try {
                result.emplace(work_(slot->job));
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            // Slots stay in place until delivered, and only the front one is
            // delivered, once done: this one is still here, and holds its job.
            slot->result = std::move(result);
            slot->failure = failure;
            slot->done = true;
            ++doneHeld_;
            ++idle_;
            resultReady_.notify_all();
        }
    }

    Slot& Front() { return slots_[first_]; }

    Slot* NextJob() {
        for (size_t i = 0; i < held_; ++i) {
            Slot& slot = slots_[(first_ + i) % slots_.size()];
            if (!slot.started) return &slot;
        }
        return nullptr;
    }

    Work work_;
    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::condition_variable resultReady_;
    // A ring of slots made once, so that a job costs no allocation of its
    // own and a slot stays where it is while a worker fills it.
    std::vector<Slot> slots_;
    size_t first_ = 0; // the oldest job held
    size_t held_ = 0;
    size_t doneHeld_ = 0; // jobs held whose results wait to be delivered
    uint64_t heldCost_ = 0;
    size_t unstarted_ = 0; // jobs held that no worker has taken
    size_t idle_ = 0;      // workers started that are not working on a job
    size_t sleeping_ = 0;  // idle workers waiting to be woken for a job
    unsigned mostWorkers_;
    uint64_t budget_;
    std::vector<std::thread> threads_; // started and joined on the calling thread
    bool stopping_ = false;
    bool stopped_ = false;
};
