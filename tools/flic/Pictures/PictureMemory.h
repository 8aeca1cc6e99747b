// The memory of the pictures in work on the picture workers: buffers
// handed from job to job, what one picture costs, and how many workers and
// how much memory a run may have.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// Page-sized buffers, handed to the workers again and again: taken on the
// calling thread for each job, and given back by the worker as soon as its
// picture no longer needs them, or with the result. Buffers that workers
// allocate and the calling thread frees would stay behind in every
// worker's own heap.
class BufferPool {
public:
    explicit BufferPool(size_t kept) : kept_(kept) {}
    // The smallest buffer that holds `wanted` bytes, else the largest, to
    // be grown; empty when the pool is.
    std::vector<uint8_t> Take(size_t wanted) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return {};
        size_t chosen = 0;
        for (size_t i = 1; i < free_.size(); ++i) {
            const size_t capacity = free_[i].capacity(), best = free_[chosen].capacity();
            if (best < wanted ? capacity > best : capacity >= wanted && capacity < best)
                chosen = i;
        }
        std::vector<uint8_t> buffer = std::move(free_[chosen]);
        free_[chosen] = std::move(free_.back());
        free_.pop_back();
        return buffer;
    }
    void Give(std::vector<uint8_t>& buffer) {
        std::vector<uint8_t> given = std::move(buffer);
        buffer = {};
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kept_ && given.capacity() > 0) free_.push_back(std::move(given));
    }

private:
    std::mutex mutex_;
    size_t kept_;
    std::vector<std::vector<uint8_t>> free_;
};

// The memory a picture holds while it is worked on, about: its samples as
// colours (4 bytes a pixel, and 4 more a page pixel where it is scaled),
// its page's indices (1) and, for a shared palette, its colours until the
// next page is compared with them (4), and its colours counted (the table
// and libimagequant's copy of it). A palette picture that keeps its indices
// holds its samples alone.
uint64_t PictureCost(uint64_t sourcePixels, uint64_t pagePixels, bool keepsIndices);

// How many worker threads, and how much memory the pictures in work at
// once, a run may have: at most the jobs asked for, and kPictureMemory less
// what this thread holds aside while they are in work (`heldAside`: the
// canvas of an animation it reads frames from); and where the process's
// address space or data are limited (ulimit -v, -d), what the limit leaves
// beyond what the process holds now, less what this thread needs for one
// picture, what it holds aside and the rest of the command. A worker takes
// its pictures from it, and from the address space its stack and the C
// library's allocator arena of its own (64 MiB, reserved). One picture is
// always in work, whatever the memory.
struct WorkPlan {
    unsigned workers;
    uint64_t memory;
};

WorkPlan PlanWork(unsigned jobs, uint64_t pictureCost, uint64_t heldAside);
