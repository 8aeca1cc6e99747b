// The kernel's buffered files, checked against a plain in-memory model of
// the file's bytes, plus open modes, flushing and the file fault controls.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace {

using flictest::Bytes;

// The create flag adds no truncation: opening an existing file this way keeps its bytes. The model
// loop depends on that, because its reopen step resets the position and leaves the expected bytes
// alone.
constexpr int32_t kCreate = kKernOpenReadWrite | kKernOpenCreate;

int32_t OpenForWriting(const std::string& path) { return kernFileOpen(path.c_str(), kCreate, kKernPermitWrite); }

// What the file should hold and where the handle should stand.
struct Model {
    Bytes bytes;
    int64_t position = 0;

    int64_t size() const { return int64_t(bytes.size()); }
    void Write(const Bytes& data) {
        // Writing past the end fills the gap with zeros through resize. With 10 bytes and position
        // 15, a 3-byte write grows the model to 18, and bytes 10 to 14 become zero. A write that
        // ends inside the file leaves the tail as it was.
        if (position + int64_t(data.size()) > size()) bytes.resize(size_t(position) + data.size());
        std::copy(data.begin(), data.end(), bytes.begin() + position);
        position += int64_t(data.size());
    }
};

// Reads through stdio instead of the kernel's handles, so the result is what has reached the file
// and not what a handle still buffers. A file that cannot be opened gives the same empty result as
// an empty file.
Bytes ReadWhole(const std::string& path) {
    Bytes bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    uint8_t chunk[65536];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return bytes;
}

// Mostly one- and two-byte transfers, as the decoders make, some longer
// ones, and now and then one larger than the buffer.
int64_t TransferSize(std::mt19937& random) {
    // Half the sizes are 1 or 2, four in ten are 0 to 599, one in twenty is 0 to 19,999 and one in
    // twenty is 60,000 to 159,999. Zero is a possible result, which the write step has to allow
    // for.
    int pick = int(random() % 100);
    if (pick < 50) return 1 + int64_t(random() % 2);
    if (pick < 90) return int64_t(random() % 600);
    if (pick < 95) return int64_t(random() % 20000);
    return 60000 + int64_t(random() % 100000);
}

// Runs a random mix of operations on one file and stops at the first
// disagreement with the model; returns the operations done.
int CheckAgainstModel(const std::string& path, uint32_t seed, int operations) {
    // Every choice below is drawn from this one generator, so a seed replays the same run and the
    // seed and step in a failure message are enough to find it again. Adding or removing a draw
    // changes all the steps after it.
    std::mt19937 random(seed);
    Model model;
    int32_t handle = OpenForWriting(path);
    if (handle < 0) {
        ADD_FAILURE() << "cannot create " << path;
        return 0;
    }
    // Captures the model by reference, so the message shows the position and size at the moment of
    // failure. The steps report before they update the model, which makes this the state the
    // failing call started from.
    auto where = [&](int step, const char* what) {
        return "seed " + std::to_string(seed) + ", step " + std::to_string(step) + ": " + what +
               " at " + std::to_string(model.position) + " of " + std::to_string(model.size());
    };
    int step = 0;
    for (; step < operations; ++step) {
        int pick = int(random() % 100);
        if (pick < 32) {
            // A read copies the bytes; a lend shows them in place, at most a
            // window's worth.
            bool lend = random() % 4 == 0;
            int64_t count = TransferSize(random);
            // The spare byte keeps the vector non-empty, so data() points at real storage even
            // when count is 0. The fill value makes bytes that were counted as moved but never
            // stored likely to show up in the comparison.
            Bytes got(size_t(count) + 1, 0xEE);
            const uint8_t* span = nullptr;
            int64_t moved = lend ? kernFileLend(handle, count, &span)
                                 : kernFileRead(handle, got.data(), count);
            // The cap is applied only after the call: the kernel sees the full request and must
            // shorten it itself, while the expectation below uses the shortened count.
            if (lend) count = std::min<int64_t>(count, kKernLendLimit);
            if (lend && moved > 0) std::copy(span, span + moved, got.begin());
            // Past the end the difference is negative and clamps to 0, so a read there must move
            // nothing instead of failing. With 100 bytes, position 95 and count 10 expect 5, and
            // position 130 expects 0.
            int64_t expected = std::clamp<int64_t>(model.size() - model.position, 0, count);
            if (moved != expected ||
                !std::equal(got.begin(), got.begin() + moved, model.bytes.begin() + model.position)) {
                ADD_FAILURE() << where(step, lend ? "lend" : "read") << " of " << count << " moved "
                              << moved;
                break;
            }
            model.position += moved;
        } else if (pick < 64) {
            Bytes data(size_t(TransferSize(random)));
            for (auto& byte : data) byte = uint8_t(random());
            // A null pointer with length 0 is how the truncate step below cuts the file, and an
            // empty vector may give a null pointer. One byte is therefore added, so that this
            // branch always tests a real write.
            if (data.empty()) data.push_back(uint8_t(random()));
            int64_t moved = kernFileWrite(handle, data.data(), int64_t(data.size()));
            if (moved != int64_t(data.size())) {
                ADD_FAILURE() << where(step, "write") << " of " << data.size() << " moved " << moved;
                break;
            }
            model.Write(data);
        } else if (pick < 88) {
            // Targets near the position, anywhere in the file, past its end
            // (writing there leaves a zero gap) or before its start (refused).
            // Short steps back land on bytes that were just written.
            int64_t target = 0;
            // The target is chosen first as an absolute position and only then expressed relative
            // to a random origin, so all three origins meet the same mix of targets. Steps near
            // the position can also come out negative when the position is close to the start.
            int kind = int(random() % 10);
            if (kind < 3) target = model.position + int64_t(random() % 9) - 6;
            else if (kind < 5) target = model.position + int64_t(random() % 400) - 200;
            else if (kind < 6) target = model.size() - int64_t(random() % 5);
            else if (kind < 8) target = int64_t(random() % uint32_t(model.size() + 1));
            else if (kind < 9) target = model.size() + int64_t(random() % 70000);
            else target = -1 - int64_t(random() % 5);
            int32_t origin = int32_t(random() % 3);
            int64_t base = origin == kKernSeekSet ? 0 : origin == kKernSeekCurrent ? model.position : model.size();
            // The offset is whatever leads from the chosen origin to the target. For target 40
            // with position 50 and size 100, it is 40 from the start, -10 from the current
            // position and -60 from the end.
            int64_t result = kernFileSeek(handle, target - base, origin);
            int64_t expected = target < 0 ? -1 : target;
            if (result != expected) {
                ADD_FAILURE() << where(step, "seek") << " to " << target << " from origin " << origin
                              << " gave " << result;
                break;
            }
            // A refused seek must leave the handle where it was, so the model stays put too. If
            // the kernel moved anyway, a later position, read or relative seek step would
            // disagree.
            if (target >= 0) model.position = target;
        } else if (pick < 92) {
            // Asking for the position is a seek too, so it is a step of its own.
            if (kernFileSeek(handle, 0, kKernSeekCurrent) != model.position) {
                ADD_FAILURE() << where(step, "position");
                break;
            }
        } else if (pick < 96) {
            if (kernFileWrite(handle, nullptr, 0) != 0) {
                ADD_FAILURE() << where(step, "truncate");
                break;
            }
            // Truncation sets the size to the position in either direction: position 30 of 100
            // cuts the file to 30 bytes, while position 130 of 100 grows it to 130 with zeros at
            // the end.
            model.bytes.resize(size_t(model.position));
        } else {
            if (kernFileClose(handle) != 0) {
                ADD_FAILURE() << where(step, "close");
                // Marks the handle as gone, so that the final checks after the loop do not use it
                // again.
                handle = -1;
                break;
            }
            // The bytes can be compared only here, after the close, because until then some of
            // them may still sit in the handle's buffer.
            if (ReadWhole(path) != model.bytes) {
                ADD_FAILURE() << where(step, "contents after close");
                break;
            }
            // The file exists by now, so opening with and without the create flag must act alike:
            // both keep the contents and start at position 0.
            handle = random() % 2 ? OpenForWriting(path)
                                  : kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite);
            model.position = 0;
            if (handle < 0) {
                ADD_FAILURE() << where(step, "reopen");
                break;
            }
        }
    }
    if (handle >= 0) {
        // The end position must count bytes that are still buffered. The close then has to come
        // before the file is read back, or the comparison could miss them.
        EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekEnd), model.size()) << "seed " << seed;
        EXPECT_EQ(kernFileClose(handle), 0) << "seed " << seed;
        EXPECT_EQ(ReadWhole(path), model.bytes) << "seed " << seed;
    }
    // A break leaves step at the index of the failing operation, so the full count comes back only
    // when the loop ran to its end.
    return step;
}

TEST(KernelFile, RandomOperationsMatchAPlainModel) {
    flictest::TempDir dir;
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
        SCOPED_TRACE(seed);
        EXPECT_EQ(CheckAgainstModel(dir.Path("model-" + std::to_string(seed)), seed, 4000), 4000);
    }
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

TEST(KernelFile, HandlesOnSeveralThreadsStayApart) {
    flictest::TempDir dir;
    std::vector<std::thread> threads;
    // Each thread has its own file, generator and model, so only the kernel's own state is shared
    // between them. The seed is captured by value because the loop variable moves on while the
    // threads run.
    for (uint32_t seed = 100; seed < 104; ++seed)
        threads.emplace_back([&dir, seed] {
            CheckAgainstModel(dir.Path("thread-" + std::to_string(seed)), seed, 3000);
        });
    // The joins must come before the handle count is checked, and before the directory that the
    // threads hold by reference goes out of scope.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

TEST(KernelFile, OpenModes) {
    flictest::TempDir dir;
    const std::string existing = dir.Path("existing");
    const std::string missing = dir.Path("missing");
    flictest::WriteFile(existing, Bytes{1, 2, 3, 4, 5});
    // The flags and the permission must agree: reading goes with the read permission, and
    // read-write, with or without create, goes with the write permission. Rows that break this
    // name the existing file, so a refusal cannot come from the file being absent.
    struct Case {
        int32_t flags, permission;
        bool fileExists;
        bool opens;
    } cases[] = {
        {kKernOpenRead, kKernPermitRead, true, true},
        {kKernOpenRead, kKernPermitRead, false, false},
        {kKernOpenReadWrite, kKernPermitWrite, true, true},
        {kKernOpenReadWrite, kKernPermitWrite, false, false},
        {kCreate, kKernPermitWrite, true, true},
        {kKernOpenRead, kKernPermitWrite, true, false},
        {kKernOpenReadWrite, kKernPermitRead, true, false},
        {kCreate, kKernPermitRead, true, false},
        {1, kKernPermitWrite, true, false},
        {kKernOpenCreate, kKernPermitWrite, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " permission " << c.permission
                                        << (c.fileExists ? " existing" : " missing"));
        const std::string& path = c.fileExists ? existing : missing;
        int32_t handle = kernFileOpen(path.c_str(), c.flags, c.permission);
        EXPECT_EQ(handle >= 0, c.opens);
        if (handle >= 0) {
            EXPECT_EQ(kernFileClose(handle), 0);
        }
        // No row creates the missing file, since the create rows name the existing one. Checking
        // after each row shows that a refused open leaves nothing behind.
        EXPECT_EQ(flictest::FileExists(missing), false);
    }
    EXPECT_EQ(kernFileOpen(nullptr, kKernOpenRead, kKernPermitRead), -1);
    EXPECT_EQ(kernFileOpen(dir.Root().c_str(), kKernOpenRead, kKernPermitRead), -1);

    // Read-only handles refuse writes and truncation.
    int32_t reader = kernFileOpen(existing.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(kernFileWrite(reader, "x", 1), -1);
    EXPECT_EQ(kernFileWrite(reader, nullptr, 0), -1);
    EXPECT_EQ(kernFileClose(reader), 0);
    EXPECT_EQ(flictest::ReadFile(existing), (Bytes{1, 2, 3, 4, 5}));

    // Creating opens keep what is there and make what is missing.
    int32_t keeper = OpenForWriting(existing);
    ASSERT_GE(keeper, 0);
    EXPECT_EQ(kernFileSeek(keeper, 0, kKernSeekEnd), 5);
    EXPECT_EQ(kernFileClose(keeper), 0);
    EXPECT_EQ(flictest::ReadFile(existing), (Bytes{1, 2, 3, 4, 5}));
    int32_t maker = OpenForWriting(missing);
    ASSERT_GE(maker, 0);
    EXPECT_EQ(kernTestOpenHandles(), 1);
    EXPECT_EQ(kernFileClose(maker), 0);
    EXPECT_TRUE(flictest::FileExists(missing));
    EXPECT_EQ(kernTestOpenHandles(), 0);
    // The handle was closed just above, so its number is no longer valid and a second close is
    // refused.
    EXPECT_EQ(kernFileClose(maker), -1);
}

TEST(KernelFile, BadHandlesAndArguments) {
    flictest::TempDir dir;
    int32_t handle = OpenForWriting(dir.Path("f"));
    ASSERT_GE(handle, 0);
    uint8_t byte = 0;
    // Only one handle is open here, so the number after it belongs to no file. The other two
    // values cover a negative handle and one far beyond those in use.
    for (int32_t bad : {-1, handle + 1, 1 << 20}) {
        EXPECT_EQ(kernFileRead(bad, &byte, 1), -1);
        EXPECT_EQ(kernFileWrite(bad, &byte, 1), -1);
        EXPECT_EQ(kernFileSeek(bad, 0, kKernSeekSet), -1);
        EXPECT_EQ(kernFileClose(bad), -1);
    }
    EXPECT_EQ(kernFileRead(handle, &byte, -1), -1);
    EXPECT_EQ(kernFileRead(handle, nullptr, 1), -1);
    EXPECT_EQ(kernFileWrite(handle, nullptr, 1), -1);
    EXPECT_EQ(kernFileSeek(handle, 0, 3), -1);
    // A position far past the end is allowed up to the largest 64-bit value. One step further
    // would overflow, so that seek is refused and the position stays. From there a read finds
    // nothing and returns 0, while a write would have to end beyond the range and is refused.
    EXPECT_EQ(kernFileSeek(handle, INT64_MAX, kKernSeekSet), INT64_MAX);
    EXPECT_EQ(kernFileSeek(handle, 1, kKernSeekCurrent), -1);
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), INT64_MAX);
    EXPECT_EQ(kernFileRead(handle, &byte, 1), 0);
    EXPECT_EQ(kernFileWrite(handle, &byte, 1), -1);
    EXPECT_EQ(kernFileClose(handle), 0);
}

// Files of this process may not grow past `bytes` while it lives: a write
// past that fails with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : oldHandler_(signal(SIGXFSZ, SIG_IGN)) {
        EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
        rlimit small = saved_;
        small.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

TEST(KernelFile, CloseReportsAFailedFlush) {
    flictest::TempDir dir;
    int32_t handle = OpenForWriting(dir.Path("big"));
    ASSERT_GE(handle, 0);
    Bytes data(4000, 7);
    ASSERT_EQ(kernFileWrite(handle, data.data(), int64_t(data.size())), int64_t(data.size()));
    // The buffered bytes meet a file size limit only when they are flushed.
    int32_t closed = 0;
    {
        FileSizeLimit limit(1000);
        kernClearSystemError();
        closed = kernFileClose(handle);
    }
    EXPECT_LT(closed, 0);
    EXPECT_EQ(kernTestOpenHandles(), 0);
    // The cause stays with the thread for the host to name.
    EXPECT_EQ(kernLastSystemError(), EFBIG);
    int fromOtherThread = -1;
    std::thread([&] { fromOtherThread = kernLastSystemError(); }).join();
    EXPECT_EQ(fromOtherThread, 0);
    kernClearSystemError();
    EXPECT_EQ(kernLastSystemError(), 0);
    EXPECT_EQ(kernFileOpen(dir.Path("missing").c_str(), kKernOpenRead, kKernPermitRead), -1);
    EXPECT_EQ(kernLastSystemError(), ENOENT);
}

// A seek that writes out the buffer is no failed seek when the write fails:
// it moves, reads go on, and the failure is the next write's and the
// close's, with its system error.
TEST(KernelFile, AFailedWriteBackFailsTheWritesNotTheSeek) {
    flictest::TempDir dir;
    int32_t handle = OpenForWriting(dir.Path("big"));
    ASSERT_GE(handle, 0);
    Bytes data(4000, 7);
    ASSERT_EQ(kernFileWrite(handle, data.data(), int64_t(data.size())), int64_t(data.size()));
    const int64_t far = 1 << 20;
    int64_t moved = 0, read = 0, written = 0;
    int writeError = 0, closeError = 0;
    int32_t closed = 0;
    {
        FileSizeLimit limit(1000);
        kernClearSystemError();
        moved = kernFileSeek(handle, far, kKernSeekSet);
        uint8_t byte = 0;
        read = kernFileRead(handle, &byte, 1);
        kernClearSystemError();
        written = kernFileWrite(handle, data.data(), 10);
        writeError = kernLastSystemError();
        kernClearSystemError();
        closed = kernFileClose(handle);
        closeError = kernLastSystemError();
    }
    EXPECT_EQ(moved, far);
    EXPECT_EQ(read, 0) << "nothing to read past the end";
    EXPECT_EQ(written, -1);
    EXPECT_EQ(writeError, EFBIG);
    EXPECT_LT(closed, 0);
    EXPECT_EQ(closeError, EFBIG);
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

// An identity changes with every write that reaches the file, and only then.
TEST(KernelFile, IdentityFollowsTheFileContents) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    flictest::WriteFile(path, Bytes(100, 1));
    auto identityOf = [&](int32_t handle) {
        KernFileIdentity identity{};
        EXPECT_EQ(kernFileIdentity(handle, &identity), 1);
        return identity;
    };
    auto same = [](const KernFileIdentity& a, const KernFileIdentity& b) {
        return a.device == b.device && a.inode == b.inode && a.size == b.size &&
               a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
    };
    int32_t handle = OpenForWriting(path);
    ASSERT_GE(handle, 0);
    const KernFileIdentity before = identityOf(handle);
    EXPECT_EQ(before.size, 100u);
    ASSERT_EQ(kernFileClose(handle), 0);
    handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    EXPECT_TRUE(same(identityOf(handle), before));
    ASSERT_EQ(kernFileClose(handle), 0);

    // Buffered bytes are written out first, so the identity is the one the
    // file keeps after the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    handle = OpenForWriting(path);
    ASSERT_EQ(kernFileSeek(handle, 0, kKernSeekEnd), 100);
    const uint8_t more[10] = {};
    ASSERT_EQ(kernFileWrite(handle, more, 10), 10);
    // Taken while the handle is still open: a size of 110 shows that the ten buffered bytes were
    // written out for this call. The comparison after the reopen then shows that the close changed
    // nothing more.
    const KernFileIdentity written = identityOf(handle);
    EXPECT_EQ(written.size, 110u);
    EXPECT_NE(written.modifiedNs, before.modifiedNs);
    ASSERT_EQ(kernFileClose(handle), 0);
    handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    EXPECT_TRUE(same(identityOf(handle), written));

    KernFileIdentity unused{};
    // The fault accounts only for the first refusal, as it fires once. Those after it come from
    // the null result pointer, the unused handle number and finally the closed handle.
    kernTestInjectFault(kKernOpIdentity, 1, 0);
    EXPECT_EQ(kernFileIdentity(handle, &unused), -1);
    EXPECT_EQ(kernFileIdentity(handle, nullptr), -1);
    EXPECT_EQ(kernFileIdentity(handle + 1, &unused), -1);
    EXPECT_EQ(kernFileClose(handle), 0);
    EXPECT_EQ(kernFileIdentity(handle, &unused), -1);
}

// Writes a file of `size` bytes in a pattern that repeats rarely; gives its
// bytes.
Bytes WritePatternFile(const std::string& path, size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    flictest::WriteFile(path, bytes);
    return bytes;
}

// A lend shows the file's bytes in place, a window at most, and counts as
// a read: an injected read fault lends one byte fewer.
TEST(KernelFile, LendShowsTheBytesInPlace) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    const Bytes bytes = WritePatternFile(path, 200000);
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(handle, 0);
    const uint8_t* span = nullptr;

    ASSERT_EQ(kernFileSeek(handle, 1000, kKernSeekSet), 1000);
    ASSERT_EQ(kernFileLend(handle, 10, &span), 10);
    EXPECT_TRUE(std::equal(span, span + 10, bytes.begin() + 1000));
    // Lending on keeps the bytes lent before in place within the window.
    ASSERT_EQ(kernFileSeek(handle, -4, kKernSeekCurrent), 1006);
    ASSERT_EQ(kernFileLend(handle, 100000, &span), kKernLendLimit);
    EXPECT_TRUE(std::equal(span, span + kKernLendLimit, bytes.begin() + 1006));
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), 1006 + kKernLendLimit);

    kernTestResetCounts();
    kernTestInjectFault(kKernOpRead, 1, 0);
    EXPECT_EQ(kernFileLend(handle, 8, &span), 7);
    EXPECT_EQ(kernTestOperationCount(kKernOpRead), 1);
    EXPECT_TRUE(std::equal(span, span + 7, bytes.begin() + 1006 + kKernLendLimit));

    ASSERT_EQ(kernFileSeek(handle, -3, kKernSeekEnd), int64_t(bytes.size()) - 3);
    EXPECT_EQ(kernFileLend(handle, 10, &span), 3);
    EXPECT_EQ(span[2], bytes.back());
    EXPECT_EQ(kernFileLend(handle, 10, &span), 0);
    EXPECT_EQ(kernFileLend(handle, 0, &span), 0);
    EXPECT_EQ(kernFileLend(handle, -1, &span), -1);
    EXPECT_EQ(kernFileLend(handle, 1, nullptr), -1);
    EXPECT_EQ(kernFileClose(handle), 0);
    EXPECT_EQ(kernFileLend(handle, 1, &span), -1);
}

// The process's system reads so far, the bytes they brought, and the bytes
// its system writes took.
struct SystemReads {
    int64_t calls = 0;
    int64_t bytes = 0;
    int64_t writtenBytes = 0;
};

SystemReads ReadsSoFar() {
    SystemReads reads;
    FILE* io = std::fopen("/proc/self/io", "r");
    if (!io) return reads;
    char name[32];
    long long value = 0;
    while (std::fscanf(io, "%31[^:]: %lld\n", name, &value) == 2) {
        if (std::string(name) == "syscr") reads.calls = value;
        if (std::string(name) == "rchar") reads.bytes = value;
        if (std::string(name) == "wchar") reads.writtenBytes = value;
    }
    std::fclose(io);
    return reads;
}

// Writes far apart in one window go out each alone: rewriting a header at 0
// and adding bytes near the end of the window writes nothing between them.
TEST(KernelFile, WritesFarApartInTheWindowGoOutAlone) {
    if (ReadsSoFar().calls == 0) GTEST_SKIP() << "no /proc/self/io here";
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    Bytes bytes = WritePatternFile(path, 60000);
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite);
    ASSERT_GE(handle, 0);
    Bytes whole(bytes.size());
    ASSERT_EQ(kernFileRead(handle, whole.data(), int64_t(whole.size())), int64_t(whole.size()));
    const Bytes header(128, 1), tail(100, 2), near(50, 3);
    const SystemReads before = ReadsSoFar();
    ASSERT_EQ(kernFileSeek(handle, 0, kKernSeekSet), 0);
    ASSERT_EQ(kernFileWrite(handle, header.data(), 128), 128);
    ASSERT_EQ(kernFileSeek(handle, 59950, kKernSeekSet), 59950);
    ASSERT_EQ(kernFileWrite(handle, tail.data(), 100), 100);
    // Close by: goes out with the bytes before it.
    ASSERT_EQ(kernFileSeek(handle, 59000, kKernSeekSet), 59000);
    ASSERT_EQ(kernFileWrite(handle, near.data(), 50), 50);
    ASSERT_EQ(kernFileClose(handle), 0);
    const SystemReads after = ReadsSoFar();
    EXPECT_EQ(after.writtenBytes - before.writtenBytes, 128 + 60050 - 59000);
    std::copy(header.begin(), header.end(), bytes.begin());
    std::copy(near.begin(), near.end(), bytes.begin() + 59000);
    bytes.resize(59950);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadWhole(path), bytes);
}

// A walk that hops forward from header to header reads on in ever larger
// windows, skipping what it hops over; a jump far ahead, or back, reads
// only a little.
TEST(KernelFile, HopsForwardReadOnAndFarJumpsReadLittle) {
    if (ReadsSoFar().calls == 0) GTEST_SKIP() << "no /proc/self/io here";
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    Bytes bytes(4 << 20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 13 + i / 4093);
    flictest::WriteFile(path, bytes);
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(handle, 0);
    uint8_t header[16];
    // Calibration: what reading the counters itself adds.
    const SystemReads before = ReadsSoFar();
    const SystemReads counted = ReadsSoFar();
    // A snapshot does not contain its own cost, but the next one does. The difference between two
    // snapshots in a row is therefore the price of taking one.
    const int64_t overhead = counted.calls - before.calls;

    constexpr int kHops = 200;
    for (int hop = 0; hop < kHops; ++hop) {
        ASSERT_EQ(kernFileSeek(handle, int64_t(hop) * 9000, kKernSeekSet), hop * 9000);
        ASSERT_EQ(kernFileRead(handle, header, 16), 16);
        ASSERT_TRUE(std::equal(header, header + 16, bytes.begin() + hop * 9000));
    }
    const SystemReads walked = ReadsSoFar();
    // 64 KiB windows hold seven 9,000-byte hops: about 30 reads, not 200.
    EXPECT_LE(walked.calls - counted.calls - overhead, kHops / 4);

    // Far ahead, then back: a few kilobytes each.
    ASSERT_EQ(kernFileSeek(handle, 3 << 20, kKernSeekSet), 3 << 20);
    ASSERT_EQ(kernFileRead(handle, header, 16), 16);
    ASSERT_EQ(kernFileSeek(handle, 100, kKernSeekSet), 100);
    ASSERT_EQ(kernFileRead(handle, header, 16), 16);
    EXPECT_TRUE(std::equal(header, header + 16, bytes.begin() + 100));
    const SystemReads jumped = ReadsSoFar();
    const int64_t countersRead = counted.bytes - before.bytes;
    EXPECT_LE(jumped.bytes - walked.bytes - countersRead, 3 * 4096);
    EXPECT_EQ(kernFileClose(handle), 0);
}

// The descriptors open in this process.
int32_t OpenDescriptors() {
    int32_t count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds)) ++count;
        closedir(fds);
    }
    return count;
}

// Nothing of a handle outlives its close: no descriptor stays open, and a
// file rewritten in place (the same length, within one tick of the file
// system's clock) reads as it is now after a reopen.
TEST(KernelFile, NothingOutlivesAClose) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    Bytes bytes(100000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 5 + i / 999);
    flictest::WriteFile(path, bytes);
    auto readAt = [&](int64_t at) {
        int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
        EXPECT_GE(handle, 0);
        uint8_t got[16] = {};
        EXPECT_EQ(kernFileSeek(handle, at, kKernSeekSet), at);
        EXPECT_EQ(kernFileRead(handle, got, 16), 16);
        EXPECT_EQ(kernFileClose(handle), 0);
        return Bytes(got, got + 16);
    };
    const int32_t descriptors = OpenDescriptors();
    EXPECT_EQ(readAt(1000), Bytes(bytes.begin() + 1000, bytes.begin() + 1016));
    EXPECT_EQ(OpenDescriptors(), descriptors);
    for (size_t i = 1000; i < 1100; ++i) bytes[i] ^= 0x5A;
    flictest::WriteFile(path, bytes);
    EXPECT_EQ(readAt(1000), Bytes(bytes.begin() + 1000, bytes.begin() + 1016));
    // A file removed after it was read keeps no descriptor.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A name's identity is the identity of the file it names, looked up
// without opening it.
TEST(KernelFile, NameIdentityIsTheFilesIdentity) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    flictest::WriteFile(path, Bytes(300, 7));
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    ASSERT_GE(handle, 0);
    KernFileIdentity opened{}, named{};
    ASSERT_EQ(kernFileIdentity(handle, &opened), 1);
    ASSERT_EQ(kernFileClose(handle), 0);
    kernTestResetCounts();
    ASSERT_EQ(kernFileNameIdentity(path.c_str(), &named), 1);
    EXPECT_EQ(kernTestOperationCount(kKernOpIdentity), 1);
    EXPECT_EQ(named.device, opened.device);
    EXPECT_EQ(named.inode, opened.inode);
    EXPECT_EQ(named.size, 300u);
    EXPECT_EQ(named.modifiedNs, opened.modifiedNs);
    EXPECT_EQ(named.changedNs, opened.changedNs);

    // A name of this process's own descriptor names the file open on it.
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string own = "/proc/self/fd/" + std::to_string(fd);
    KernFileIdentity pinned{};
    ASSERT_EQ(kernFileNameIdentity(own.c_str(), &pinned), 1);
    EXPECT_EQ(pinned.inode, opened.inode);
    EXPECT_EQ(pinned.size, 300u);
    flictest::WriteFile(dir.Path("g"), Bytes(20, 1));
    ASSERT_EQ(std::rename(dir.Path("g").c_str(), path.c_str()), 0);
    ASSERT_EQ(kernFileNameIdentity(own.c_str(), &pinned), 1);
    EXPECT_EQ(pinned.inode, opened.inode) << "the descriptor keeps the file it opened";
    ASSERT_EQ(kernFileNameIdentity(path.c_str(), &named), 1);
    EXPECT_NE(named.inode, opened.inode);
    close(fd);
    EXPECT_EQ(kernFileNameIdentity(own.c_str(), &pinned), -1);

    kernTestInjectFault(kKernOpIdentity, 1, 0);
    EXPECT_EQ(kernFileNameIdentity(path.c_str(), &named), -1);
    EXPECT_EQ(kernFileNameIdentity(dir.Path("missing").c_str(), &named), -1);
    EXPECT_EQ(kernLastSystemError(), ENOENT);
    EXPECT_EQ(kernFileNameIdentity(nullptr, &named), -1);
    EXPECT_EQ(kernFileNameIdentity(path.c_str(), nullptr), -1);
}

// A reopen goes by what the path names now, not by what the last handle
// had open: a file renamed over it, or nothing at all.
TEST(KernelFile, ReopeningFollowsThePath) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    // Both contents have the same length, so the size alone cannot tell the two files apart after
    // the rename.
    const Bytes first(5000, 0x11), second(5000, 0x22);
    auto readAll = [&](Bytes* got) {
        int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
        if (handle < 0) return false;
        got->assign(5000, 0);
        bool read = kernFileRead(handle, got->data(), 5000) == 5000;
        // The close stands first in the condition so that it runs even when the read came up
        // short. The other way round, a failed read would leave the handle open.
        return kernFileClose(handle) == 0 && read;
    };
    flictest::WriteFile(path, first);
    Bytes got;
    ASSERT_TRUE(readAll(&got));
    EXPECT_EQ(got, first);

    flictest::WriteFile(dir.Path("g"), second);
    ASSERT_EQ(std::rename(dir.Path("g").c_str(), path.c_str()), 0);
    ASSERT_TRUE(readAll(&got));
    EXPECT_EQ(got, second);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(readAll(&got));
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_FALSE(readAll(&got));
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

// Only regular files open; a FIFO is refused at once, not after a writer
// has come along.
TEST(KernelFile, OpenRefusesAFifoWithoutWaiting) {
    flictest::TempDir dir;
    const std::string path = dir.Path("fifo");
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead), -1);
    EXPECT_EQ(kernFileOpen(path.c_str(), kKernOpenReadWrite, kKernPermitWrite), -1);
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

// Each file fault fires on the nth operation of its kind, once.
TEST(KernelFile, InjectedFaults) {
    flictest::TempDir dir;
    const std::string path = dir.Path("f");
    flictest::WriteFile(path, Bytes{10, 11, 12, 13, 14, 15, 16, 17});
    kernTestClearFaults();

    // The count of 2 lets the first open through and refuses the second. The refused open must not
    // use up a handle, which is why one remains.
    kernTestInjectFault(kKernOpOpen, 2, 0);
    int32_t first = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    EXPECT_GE(first, 0);
    EXPECT_EQ(kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead), -1);
    EXPECT_EQ(kernTestOpenHandles(), 1);
    EXPECT_EQ(kernFileClose(first), 0);

    int32_t handle = OpenForWriting(path);
    ASSERT_GE(handle, 0);
    uint8_t got[8] = {};
    kernTestInjectFault(kKernOpRead, 1, 0);
    // The faulted read moves one byte fewer than asked and advances the position by only those
    // three. The fourth byte of the buffer keeps its zero, and the next read goes on with 13.
    EXPECT_EQ(kernFileRead(handle, got, 4), 3);
    EXPECT_EQ(got[2], 12);
    EXPECT_EQ(got[3], 0);
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), 3);
    EXPECT_EQ(kernFileRead(handle, got, 1), 1);
    EXPECT_EQ(got[0], 13);

    kernTestInjectFault(kKernOpSeek, 1, 0);
    EXPECT_EQ(kernFileSeek(handle, 6, kKernSeekSet), -1);
    EXPECT_EQ(kernFileSeek(handle, 0, kKernSeekCurrent), 4);

    const uint8_t data[3] = {1, 2, 3};
    kernTestInjectFault(kKernOpWrite, 1, 0);
    // Two of the three bytes land at positions 4 and 5, leaving the handle at 6. The failed
    // truncation that follows must not cut there, so 16 and 17 are still in the file at the end.
    EXPECT_EQ(kernFileWrite(handle, data, 3), 2);
    kernTestInjectFault(kKernOpWrite, 1, 0);
    EXPECT_EQ(kernFileWrite(handle, nullptr, 0), -1);
    EXPECT_EQ(kernFileClose(handle), 0);
    EXPECT_EQ(flictest::ReadFile(path), (Bytes{10, 11, 12, 13, 1, 2, 16, 17}));

    // Cleared faults never fire.
    kernTestInjectFault(kKernOpOpen, 1, 0);
    kernTestClearFaults();
    handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    EXPECT_GE(handle, 0);
    EXPECT_EQ(kernFileClose(handle), 0);
}

TEST(KernelFile, CountsOperationsByKind) {
    flictest::TempDir dir;
    // The counters outlive a single test, so they start from zero here to leave out operations
    // done earlier in the process.
    kernTestResetCounts();
    int32_t handle = OpenForWriting(dir.Path("f"));
    ASSERT_GE(handle, 0);
    uint8_t byte = 1;
    kernFileWrite(handle, &byte, 1);
    kernFileWrite(handle, &byte, 1);
    kernFileSeek(handle, 0, kKernSeekSet);
    kernFileRead(handle, &byte, 1);
    kernFileClose(handle);
    EXPECT_EQ(kernTestOperationCount(kKernOpOpen), 1);
    // Counts the calls made on the handle, not the system writes behind them: two one-byte writes
    // count as two even though they are buffered.
    EXPECT_EQ(kernTestOperationCount(kKernOpWrite), 2);
    EXPECT_EQ(kernTestOperationCount(kKernOpSeek), 1);
    EXPECT_EQ(kernTestOperationCount(kKernOpRead), 1);
    kernTestResetCounts();
    EXPECT_EQ(kernTestOperationCount(kKernOpWrite), 0);
}

} // namespace
