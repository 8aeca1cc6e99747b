// Worker groups: every job of a run runs once, the run returns only when
// all have, runs follow one another on the same threads, and the jobs of a
// group with threads run at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kern/Kernel.h"

namespace {

struct Tally {
    std::vector<std::atomic<int32_t>> runs;
    explicit Tally(size_t jobs) : runs(jobs) {}
    static void Job(void* context, int32_t index, int32_t) {
        static_cast<Tally*>(context)->runs[size_t(index)].fetch_add(1);
    }
};

// Many runs in a row of every size, so that a thread that is slow to leave
// a run, or slow to wake for one, would take or lose a job of the next.
TEST(KernelWorkers, EveryJobOfEveryRunRunsOnceBeforeTheRunReturns) {
    for (int32_t count : {1, 2, 3, 8}) {
        SCOPED_TRACE(std::to_string(count) + " threads");
        KernWorkers* workers = kernWorkersStart(count);
        ASSERT_NE(workers, nullptr);
        EXPECT_EQ(kernWorkersCount(workers), count);
        for (int32_t run = 0; run < 300; ++run) {
            const int32_t jobs = run % 37;
            Tally tally{size_t(jobs)};
            kernWorkersRun(workers, jobs, Tally::Job, &tally);
            for (int32_t i = 0; i < jobs; ++i)
                ASSERT_EQ(tally.runs[size_t(i)].load(), 1) << "run " << run << ", job " << i;
        }
        kernWorkersStop(workers);
    }
    EXPECT_EQ(kernWorkersStart(0), nullptr);
}

TEST(KernelWorkers, WithoutAGroupJobsRunInOrderOnTheCallingThread) {
    struct Order {
        std::vector<int32_t> indexes;
        std::thread::id thread;
        bool elsewhere = false;
    } order{{}, std::this_thread::get_id()};
    kernWorkersRun(
        nullptr, 5,
        [](void* context, int32_t index, int32_t thread) {
            auto* seen = static_cast<Order*>(context);
            seen->indexes.push_back(index);
            seen->elsewhere =
                seen->elsewhere || thread != 0 || std::this_thread::get_id() != seen->thread;
        },
        &order);
    EXPECT_EQ(order.indexes, (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(order.elsewhere);
    EXPECT_EQ(kernWorkersCount(nullptr), 1);
}

// Two jobs that each wait for the other to start finish only when they run
// on two threads at once.
TEST(KernelWorkers, JobsRunAtOnceOnTheGroupsThreads) {
    KernWorkers* workers = kernWorkersStart(2);
    ASSERT_NE(workers, nullptr);
    ASSERT_EQ(kernWorkersCount(workers), 2);
    struct Meeting {
        std::atomic<int32_t> arrived{0};
        std::atomic<int32_t> met{0};
        int32_t thread[2] = {-1, -1};
    } meeting;
    kernWorkersRun(
        workers, 2,
        [](void* context, int32_t index, int32_t thread) {
            auto* both = static_cast<Meeting*>(context);
            both->thread[index] = thread;
            both->arrived.fetch_add(1);
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (both->arrived.load() < 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            if (both->arrived.load() == 2) both->met.fetch_add(1);
        },
        &meeting);
    EXPECT_EQ(meeting.met.load(), 2);
    // Each was told the number of the thread it ran on.
    EXPECT_EQ(meeting.thread[0] + meeting.thread[1], 1);
    EXPECT_NE(meeting.thread[0], meeting.thread[1]);
    kernWorkersStop(workers);
}

} // namespace
