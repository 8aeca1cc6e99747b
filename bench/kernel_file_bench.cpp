// The kernel's buffered file layer under the module's access patterns:
// one- and two-byte sequential reads and writes, and hopping from frame
// header to frame header (seek far, read 16 bytes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "kern/Kernel.h"

namespace {

constexpr int64_t kFileSize = 4 << 20;
constexpr int64_t kHopDistance = 24 * 1024;

// A file of kFileSize bytes, removed when the program ends.
char gSamplePath[] = "/tmp/kernel-file-bench-XXXXXX";

const char* SampleFile() {
    static const bool made = [] {
        int fd = mkstemp(gSamplePath);
        if (fd < 0) std::abort();
        std::vector<uint8_t> bytes(static_cast<size_t>(kFileSize));
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
        if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
        close(fd);
        std::atexit([] { unlink(gSamplePath); });
        return true;
    }();
    (void)made;
    return gSamplePath;
}

void SequentialReads(benchmark::State& state) {
    const int64_t count = state.range(0);
    uint8_t buffer[2];
    for (auto _ : state) {
        int32_t handle = kernFileOpen(SampleFile(), kKernOpenRead, kKernPermitRead);
        if (handle < 0) {
            state.SkipWithError("open failed");
            return;
        }
        int64_t total = 0;
        while (kernFileRead(handle, buffer, count) == count) total += count;
        benchmark::DoNotOptimize(total);
        kernFileClose(handle);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(SequentialReads)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The encoders write chunk headers and packets in small pieces.
void SequentialWrites(benchmark::State& state) {
    const int64_t count = state.range(0);
    const uint8_t bytes[2] = {1, 2};
    for (auto _ : state) {
        int32_t handle = kernFileOpen(SampleFile(), kKernOpenReadWrite, kKernPermitWrite);
        if (handle < 0) {
            state.SkipWithError("open failed");
            return;
        }
        for (int64_t written = 0; written < kFileSize; written += count)
            if (kernFileWrite(handle, bytes, count) != count) state.SkipWithError("write failed");
        if (kernFileClose(handle) != 0) state.SkipWithError("close failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(SequentialWrites)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Every hop lands outside the window of the previous one, so each costs one
// read of the small first read-ahead.
void HeaderHops(benchmark::State& state) {
    int32_t handle = kernFileOpen(SampleFile(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) {
        state.SkipWithError("open failed");
        return;
    }
    uint8_t header[16];
    int64_t offset = 0;
    for (auto _ : state) {
        if (kernFileSeek(handle, offset, kKernSeekSet) != offset || kernFileRead(handle, header, 16) != 16) {
            state.SkipWithError("hop failed");
            break;
        }
        offset += kHopDistance;
        if (offset + 16 > kFileSize) offset = 0;
    }
    kernFileClose(handle);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 16);
}
BENCHMARK(HeaderHops);

} // namespace

BENCHMARK_MAIN();
