// The host's ordered work queue: results come back in submission order
// whatever order the workers finish in, a refused delivery stops the work,
// a worker's exception reaches the caller, and the queue stays bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "flic/Support/OrderedWork.h"

namespace {

TEST(OrderedWork, DeliversInOrderWithinItsBound) {
    std::atomic<int> held{0}, mostHeld{0};
    std::vector<int> delivered;
    {
        OrderedWork<int, int> work(
            [&](int& job) {
                // Later jobs often finish first.
                std::this_thread::sleep_for(std::chrono::microseconds((job * 7919) % 500));
                return job * 2;
            },
            [&](int& result) {
                delivered.push_back(result);
                --held;
                return true;
            },
            4);
        for (int job = 0; job < 200; ++job) {
            ASSERT_TRUE(work.Submit(job));
            int now = ++held;
            mostHeld = std::max(mostHeld.load(), now);
        }
        EXPECT_TRUE(work.Finish());
    }
    ASSERT_EQ(delivered.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(delivered[size_t(i)], 2 * i);
    // Two jobs per worker, and the one just submitted.
    EXPECT_LE(mostHeld.load(), 9);
}

TEST(OrderedWork, ARefusedDeliveryStopsTheWork) {
    std::vector<int> delivered;
    OrderedWork<int, int> work([](int& job) { return job; },
                               [&](int& result) {
                                   delivered.push_back(result);
                                   return result < 5;
                               },
                               3);
    int submitted = 0;
    while (submitted < 100 && work.Submit(submitted)) ++submitted;
    EXPECT_LT(submitted, 100);
    EXPECT_FALSE(work.Finish());
    ASSERT_EQ(delivered.size(), 6u);
    EXPECT_EQ(delivered.back(), 5);
}

TEST(OrderedWork, AWorkersExceptionReachesTheCaller) {
    int delivered = 0;
    OrderedWork<int, int> work(
        [](int& job) {
            if (job == 3) throw std::runtime_error("job 3");
            return job;
        },
        [&](int&) {
            ++delivered;
            return true;
        },
        2);
    EXPECT_THROW(
        {
            for (int job = 0; job < 50; ++job) work.Submit(job);
            work.Finish();
        },
        std::runtime_error);
    EXPECT_EQ(delivered, 3);
}

TEST(OrderedWork, CostsBoundTheJobsHeldAndWorkersStartAsTheyAreNeeded) {
    // Jobs of cost 3 within a budget of 10: three held at most, so no more
    // than three of the eight workers allowed are ever started; a job that
    // costs more than the whole budget still goes ahead, alone.
    std::atomic<int> held{0}, mostHeld{0};
    std::vector<int> delivered;
    OrderedWork<int, int> work(
        [&](int& job) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return job;
        },
        [&](int& result) {
            delivered.push_back(result);
            --held;
            return true;
        },
        8, 16, 10);
    for (int job = 0; job < 60; ++job) {
        const uint64_t cost = job == 30 ? 25 : 3;
        ASSERT_TRUE(work.Submit(job, cost));
        const int now = ++held;
        mostHeld = std::max(mostHeld.load(), now);
        if (job == 30) {
            EXPECT_EQ(now, 1);
        }
    }
    EXPECT_TRUE(work.Finish());
    EXPECT_EQ(delivered.size(), 60u);
    EXPECT_LE(mostHeld.load(), 3);
    EXPECT_GE(work.workers(), 1u);
    EXPECT_LE(work.workers(), 3u);
}

TEST(OrderedWork, WithoutWorkersTheCallingThreadDoesEachJob) {
    const std::thread::id caller = std::this_thread::get_id();
    int delivered = 0;
    OrderedWork<int, bool> work([&](int&) { return std::this_thread::get_id() == caller; },
                                [&](bool& here) {
                                    EXPECT_TRUE(here);
                                    ++delivered;
                                    return true;
                                },
                                0);
    for (int job = 0; job < 5; ++job) ASSERT_TRUE(work.Submit(job, 1));
    EXPECT_TRUE(work.Finish());
    EXPECT_EQ(delivered, 5);
    EXPECT_EQ(work.workers(), 0u);
}

} // namespace
