// Work spread over several threads whose results are taken in the order the
// jobs were given. The calling thread submits jobs one after another (pages
// as it decodes them); worker threads run the work on them (compressing a
// page); the calling thread receives every result, in submission order,
// from Submit and Finish. At most `depth` jobs are held at once, and at most
// a budget of their costs (the memory a job holds, say), so memory stays
// bounded however long the input is. Jobs are default-constructible and
// movable. Worker threads are started as the jobs held need them, up to the
// number asked for. Threads that cannot be started (a limit on processes or
// memory) leave the work to fewer, down to none: the calling thread then
// does each job itself as it is submitted, and the results are the same.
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

    // Queues a job that costs `cost` after delivering the results that are
    // ready; waits while the queue is full or its costs would pass the
    // budget. False once a delivery has returned false. A worker's exception
    // is thrown here, when its result's turn comes.
    bool Submit(Job job, uint64_t cost = 0) {
        if (threads_.empty() && !StartWorker()) return RunHere(job);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (!DeliverReady(lock)) return false;
            if (held_ == 0 ||
                (held_ < slots_.size() && (budget_ == 0 || heldCost_ + cost <= budget_)))
                break;
            resultReady_.wait(lock, [this] { return Front().done; });
        }
        Slot& slot = slots_[(first_ + held_) % slots_.size()];
        slot = Slot();
        slot.job = std::move(job);
        slot.cost = cost;
        ++held_;
        ++unstarted_;
        heldCost_ += cost;
        const bool another = unstarted_ > idle_ && threads_.size() < mostWorkers_;
        lock.unlock();
        jobReady_.notify_one();
        if (another) StartWorker();
        return true;
    }

    // Delivers every remaining result, in order; false when a delivery
    // returned false.
    bool Finish() {
        if (threads_.empty()) return !stopped_;
        std::unique_lock<std::mutex> lock(mutex_);
        while (held_ > 0) {
            resultReady_.wait(lock, [this] { return Front().done; });
            if (!DeliverReady(lock)) return false;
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

    // Starts one more worker thread; false when none can be started.
    bool StartWorker() {
        if (threads_.size() >= mostWorkers_) return false;
        SetIdle(+1);
        try {
            threads_.emplace_back([this] { RunWorker(); });
        } catch (const std::system_error&) {
            // The threads started so far do the work.
            SetIdle(-1);
            return false;
        } catch (const std::bad_alloc&) {
            SetIdle(-1);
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

    // Hands over the finished results at the front of the queue, with the
    // lock released while `deliver` runs.
    bool DeliverReady(std::unique_lock<std::mutex>& lock) {
        while (!stopped_ && held_ > 0 && Front().done) {
            Slot slot = std::move(Front());
            Front() = Slot();
            first_ = (first_ + 1) % slots_.size();
            --held_;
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
        }
        return !stopped_;
    }

    void RunWorker() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Slot* slot = nullptr;
            jobReady_.wait(lock, [&] {
                slot = NextJob();
                return stopping_ || slot;
            });
            if (stopping_) return;
            slot->started = true;
            --unstarted_;
            --idle_;
            lock.unlock();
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
    uint64_t heldCost_ = 0;
    size_t unstarted_ = 0; // jobs held that no worker has taken
    size_t idle_ = 0;      // workers started that are not working on a job
    unsigned mostWorkers_;
    uint64_t budget_;
    std::vector<std::thread> threads_; // started and joined on the calling thread
    bool stopping_ = false;
    bool stopped_ = false;
};
