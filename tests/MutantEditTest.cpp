// Damaged files met by every edit: the samples and small built files are
// mutated the way damage looks (bytes flipped, the file cut short, size
// and count fields nudged, chunk types changed, frames duplicated or cut),
// each edit runs on each mutant, every edit that succeeds must keep the
// invariant of support/EditInvariant.h, and every edit that fails must
// leave the file as it was: nothing here fails but the file's contents,
// which the edits check before they write. The mutants are seeded, so a
// run is the same each time. FLIC_MUTANTS sets their number for runs by
// hand at full size, which mutate bench/hd.flc too; FLIC_MUTANT_DIR keeps
// the mutants an edit broke.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EditSupport.h"
#include "support/EditInvariant.h"

namespace {

using editinvariant::Edit;
using flictest::Bytes;
using flictest::Chunk;
using flictest::CountFromEnvironment;
using flictest::Frame;
using flictest::TestImage;

// Fields of a file that may be too short for them: a write past its end is
// dropped.
void Set16(Bytes& file, size_t at, uint32_t value) {
    if (at + 2 > file.size()) return;
    file[at] = uint8_t(value);
    file[at + 1] = uint8_t(value >> 8);
}

void Set32(Bytes& file, size_t at, uint32_t value) {
    Set16(file, at, value & 0xFFFF);
    Set16(file, at + 2, value >> 16);
}

// Fields of a file that may be too short for them read as 0.
uint32_t Read16(const Bytes& file, size_t at) {
    return at + 2 <= file.size() ? flictest::Get16(file, at) : 0;
}

uint32_t Read32(const Bytes& file, size_t at) {
    return at + 4 <= file.size() ? flictest::Get32(file, at) : 0;
}

struct Source {
    std::string name;
    Bytes bytes;
};

// Small files of every chunk kind and every frame chain the edits meet:
// stamps, frames of no subchunks, a prefix chunk, no ring frame, the
// compact encoding, FLI.
std::vector<Source> BuiltSources(const flictest::TempDir& dir) {
    std::vector<Source> sources;
    const std::vector<TestImage> pages = edittest::Pictures(3, 10, 4);
    sources.push_back({"three pages", flictest::SimpleFlc(pages, 40)});

    Bytes noRing = flictest::SimpleFlc(pages);
    noRing.resize(noRing.size() - edittest::Frames(noRing).back().size);
    Set32(noRing, 0, uint32_t(noRing.size()));
    sources.push_back({"no ring frame", noRing});

    // Every chunk kind the player knows, a frame of no subchunks and a
    // stamp, as another program might write them.
    const TestImage page = pages[0];
    flictest::HeaderFields fields;
    fields.width = 10;
    fields.height = 4;
    const Bytes deltaFlc = {1, 0, 1, 0, 0, 1, 7, 8};          // line 0: one word
    const Bytes deltaFli = {1, 0, 1, 0, 1, 3, 2, 5, 6};        // line 1: two bytes
    const Bytes colour64 = flictest::PaletteBody({{4, Bytes(24, 9)}});
    std::vector<Bytes> frames = {
        Frame({edittest::StampChunk(2, 2, kStampFliCopy, {1, 2, 3, 4}),
               Chunk(kChunkColor256, flictest::FullPaletteBody(page.palette)),
               Chunk(kChunkByteRun, flictest::ByteRunBody(page.pixels, 10, 4))}),
        Frame({Chunk(kChunkDeltaFlc, deltaFlc)}),
        Frame({}),
        Frame({Chunk(kChunkDeltaFli, deltaFli), Chunk(kChunkColor64, colour64)}),
        Frame({Chunk(kChunkBlack, {}), Chunk(kChunkFliCopy, pages[1].pixels)}),
    };
    frames.push_back(Frame({Chunk(kChunkDeltaFlc, flictest::FullDeltaFlcBody(page.pixels, 10, 4))}));
    fields.frames = 5;
    fields.secondFrameOffset = uint32_t(128 + frames[0].size());
    sources.push_back({"every chunk kind", flictest::Flic(fields, frames)});

    // A prefix chunk before frame 0, found through a first-frame field of 0.
    flictest::HeaderFields prefixed = fields;
    prefixed.firstFrameOffset = 0;
    prefixed.frames = 3;
    sources.push_back({"prefix chunk",
                       flictest::Flic(prefixed, {flictest::RawFrame(kFrameTypePrefix, Bytes(10, 1)),
                                                 frames[0], frames[1], frames[5]})});

    flictest::HeaderFields fli = fields;
    fli.magic = kMagicFli;
    fli.frames = 3;
    sources.push_back({"FLI", flictest::Flic(fli, {Frame({Chunk(kChunkColor64, colour64),
                                                          Chunk(kChunkByteRun,
                                                                flictest::ByteRunBody(
                                                                    page.pixels, 10, 4))}),
                                                   frames[3], frames[2], frames[1]})});

    // Pages the module wrote itself, in the compact encoding.
    const std::string compact = dir.Path("compact.flc");
    const std::vector<TestImage> many = edittest::Pictures(4, 12, 5);
    for (size_t p = 0; p < many.size(); ++p) {
        editinvariant::EditHost host(12, 5, many[p].pixels.data(), many[p].palette.data());
        EXPECT_EQ(host.Save(compact.c_str(), Edit::kAppend, 0, kSaveOptionCompact), 1);
    }
    sources.push_back({"compact", flictest::ReadFile(compact)});
    return sources;
}

// Where the frames and their subchunks start, as far as the sizes lead
// inside the file.
struct Layout {
    std::vector<size_t> frames;
    std::vector<size_t> chunks;
};

Layout Walk(const Bytes& file) {
    Layout layout;
    if (file.size() < 128) return layout;
    size_t at = flictest::Get32(file, 80) ? flictest::Get32(file, 80) : 128;
    while (at + 16 <= file.size() && layout.frames.size() < 5000) {
        const uint32_t size = flictest::Get32(file, at);
        if (size < 16) break;
        layout.frames.push_back(at);
        if (flictest::Get16(file, at + 4) == kFrameTypeFrame) {
            size_t chunk = at + 16;
            for (uint32_t i = flictest::Get16(file, at + 6); i > 0 && chunk + 6 <= file.size();
                 --i) {
                layout.chunks.push_back(chunk);
                const uint32_t chunkSize = flictest::Get32(file, chunk);
                if (chunkSize < 6) break;
                chunk += chunkSize;
            }
        }
        at += size;
    }
    return layout;
}

// One kind of damage, applied to `file`; says what it did.
std::string Mutate(Bytes& file, std::mt19937& random) {
    auto below = [&](size_t n) { return n ? size_t(random() % n) : 0; };
    auto nudge = [&]() { return int32_t(below(41)) - 20; };
    const Layout layout = Walk(file);
    const size_t frameAt = layout.frames.empty() ? 128 : layout.frames[below(layout.frames.size())];
    const size_t chunkAt = layout.chunks.empty() ? 144 : layout.chunks[below(layout.chunks.size())];
    switch (below(12)) {
    case 0: {
        const size_t flips = 1 + below(4);
        for (size_t i = 0; i < flips && !file.empty(); ++i)
            file[below(file.size())] ^= uint8_t(1 + below(255));
        return "bytes flipped";
    }
    case 1: {
        // Anywhere, or close to where a frame starts.
        size_t cut = below(2) ? below(file.size()) : frameAt + below(24);
        file.resize(std::min(cut, file.size()));
        return "cut at " + std::to_string(file.size());
    }
    case 2:
        Set32(file, 0, below(4) ? uint32_t(Read32(file, 0) + nudge()) : uint32_t(random()));
        return "size field";
    case 3: {
        const int32_t by = below(2) ? 1 : 2;
        Set16(file, 6, uint32_t(Read16(file, 6) + (below(2) ? by : -by)));
        return "frame count";
    }
    case 4:
        if (frameAt + 4 > file.size()) return "none";
        Set32(file, frameAt, below(4) ? uint32_t(Read32(file, frameAt) + nudge())
                                      : uint32_t(below(64)));
        return "frame size at " + std::to_string(frameAt);
    case 5:
        if (frameAt + 8 > file.size()) return "none";
        Set16(file, frameAt + 6, uint32_t(Read16(file, frameAt + 6) + (below(2) ? 1 : -1)));
        return "subchunk count at " + std::to_string(frameAt);
    case 6:
        if (chunkAt + 4 > file.size()) return "none";
        Set32(file, chunkAt, uint32_t(Read32(file, chunkAt) + nudge()));
        return "subchunk size at " + std::to_string(chunkAt);
    case 7: {
        static const uint16_t kTypes[] = {0, 3, 4, 5, 7, 11, 12, 13, 14, 15, 16, 18, 19, 0xF1FA};
        if (chunkAt + 6 > file.size()) return "none";
        Set16(file, chunkAt + 4, kTypes[below(std::size(kTypes))]);
        return "subchunk type at " + std::to_string(chunkAt);
    }
    case 8: {
        static const uint16_t kTypes[] = {kFrameTypePrefix, kFrameTypeFrame, 0x1234, 0};
        if (frameAt + 6 > file.size()) return "none";
        Set16(file, frameAt + 4, kTypes[below(std::size(kTypes))]);
        return "frame type at " + std::to_string(frameAt);
    }
    case 9:
    case 10: {
        if (frameAt + 4 > file.size()) return "none";
        const size_t size = std::min<size_t>(Read32(file, frameAt), file.size() - frameAt);
        const bool counted = below(2);
        const bool duplicate = below(2);
        if (duplicate) {
            Bytes copy(file.begin() + long(frameAt), file.begin() + long(frameAt + size));
            file.insert(file.begin() + long(frameAt + size), copy.begin(), copy.end());
        } else {
            file.erase(file.begin() + long(frameAt), file.begin() + long(frameAt + size));
        }
        if (counted && file.size() >= 8)
            Set16(file, 6, uint32_t(Read16(file, 6) + (duplicate ? 1 : -1)));
        return std::string(duplicate ? "frame duplicated" : "frame cut") + " at " +
               std::to_string(frameAt) + (counted ? ", counted" : "");
    }
    case 11: {
        // Frame 0 looked for elsewhere: at 128 by the field's 0, at
        // another frame, or near where it was.
        const uint32_t choices[] = {0, 128, uint32_t(frameAt), uint32_t(frameAt + nudge())};
        Set32(file, 80, choices[below(std::size(choices))]);
        return "first-frame offset " + std::to_string(Read32(file, 80));
    }
    }
    return "none";
}

struct Tally {
    int64_t mutants = 0;
    int64_t tried = 0;
    int64_t succeeded = 0;
    int64_t violations = 0;
    std::vector<std::string> reports; // the first few
};

// Runs every edit on one mutant, each on a fresh copy of it at `path`.
void EditMutant(const Bytes& mutant, const std::string& what, const std::string& path,
                const std::vector<TestImage>& pictures, std::mt19937& random, Tally& tally) {
    flictest::WriteFile(path, mutant);
    const editinvariant::Snapshot original = editinvariant::TakeSnapshot(path.c_str());
    const int32_t count = original.count;
    for (Edit edit : {Edit::kAppend, Edit::kInsert, Edit::kReplace, Edit::kDelete}) {
        const int32_t page = edit == Edit::kAppend ? 0 : int32_t(random() % uint32_t(count + 3)) - 1;
        const uint32_t options = random() % 2 ? uint32_t(kSaveOptionCompact) : 0u;
        const TestImage& picture = pictures[random() % pictures.size()];
        editinvariant::EditHost host(picture.width, picture.height, picture.pixels.data(),
                                     picture.palette.data());
        flictest::WriteFile(path, mutant);
        editinvariant::Snapshot before = original;
        // An append is followed by a second one, which goes on from what
        // the module remembers of the first.
        const int32_t runs = edit == Edit::kAppend ? 2 : 1;
        for (int32_t run = 0; run < runs; ++run) {
            ++tally.tried;
            const Bytes bytes = flictest::ReadFile(path);
            editinvariant::Outcome outcome =
                editinvariant::RunCheckedEdit(path.c_str(), edit, page, options, host, before);
            const bool failed = outcome.result != kFltSuccess;
            if (failed && flictest::ReadFile(path) != bytes)
                outcome.broken = "failed with " + std::to_string(outcome.result) +
                                 " and changed the file";
            if (!failed) ++tally.succeeded;
            if (!outcome.broken.empty()) {
                ++tally.violations;
                const std::string report = what + ": " + editinvariant::EditName(edit) + " page " +
                                           std::to_string(page) + (options ? " compact" : "") +
                                           (run ? " (second)" : "") + ": " + outcome.broken;
                if (tally.reports.size() < 20) tally.reports.push_back(report);
            }
            if (failed || !outcome.broken.empty()) break;
        }
    }
}

class MutantEditTest : public edittest::LeakCheckedTest {};

TEST_F(MutantEditTest, RealFilesTakeEveryEditAndKeepTheInvariant) {
    // Real files pass the chain check as they are: a.fli (FLI, frames of
    // no subchunks) is deleted from, hopper.fli (its only frame a byte past
    // the end, no ring frame) and hd.flc (its ring frame a byte past the
    // end) take every edit.
    const std::string samples = flictest::SamplesDir();
    if (samples.empty()) GTEST_SKIP() << "no sample folder";
    const TestImage picture = flictest::PatternImage(40, 30, 8);
    editinvariant::EditHost host(picture.width, picture.height, picture.pixels.data(),
                                 picture.palette.data());
    const struct {
        const char* name;
        std::vector<std::pair<Edit, int32_t>> edits;
    } files[] = {
        {"a.fli", {{Edit::kDelete, 1}, {Edit::kDelete, 2}, {Edit::kDelete, 383}, {Edit::kDelete, 384}}},
        {"hopper.fli",
         {{Edit::kAppend, 0}, {Edit::kInsert, 1}, {Edit::kInsert, 2}, {Edit::kReplace, 1},
          {Edit::kDelete, 1}}},
        {"bench/hd.flc",
         {{Edit::kAppend, 0}, {Edit::kInsert, 1}, {Edit::kInsert, 200}, {Edit::kReplace, 1},
          {Edit::kReplace, 199}, {Edit::kReplace, 200}, {Edit::kDelete, 1}, {Edit::kDelete, 199},
          {Edit::kDelete, 200}}},
    };
    const std::string path = dir_.Path("real.flc");
    for (const auto& file : files) {
        const Bytes bytes = flictest::ReadFile(samples + "/" + file.name);
        ASSERT_FALSE(bytes.empty()) << file.name;
        flictest::WriteFile(path, bytes);
        const editinvariant::Snapshot original = editinvariant::TakeSnapshot(path.c_str());
        ASSERT_TRUE(original.EveryPageLoads()) << file.name;
        for (auto [edit, page] : file.edits) {
            for (uint32_t options : {0u, uint32_t(kSaveOptionCompact)}) {
                SCOPED_TRACE(std::string(file.name) + ": " + editinvariant::EditName(edit) +
                             " page " + std::to_string(page) + (options ? " compact" : ""));
                flictest::WriteFile(path, bytes);
                editinvariant::Snapshot before = original;
                const editinvariant::Outcome outcome =
                    editinvariant::RunCheckedEdit(path.c_str(), edit, page, options, host, before);
                EXPECT_EQ(outcome.result, 1);
                EXPECT_EQ(outcome.broken, "");
            }
        }
    }
}

TEST_F(MutantEditTest, SuccessfulEditsKeepEveryPageFailedOnesChangeNothing) {
    std::vector<Source> sources = BuiltSources(dir_);
    // Runs by hand at full size mutate the 1280 × 720 sample too.
    const bool byHand = std::getenv("FLIC_MUTANTS") != nullptr;
    const std::string samples = flictest::SamplesDir();
    if (samples.empty()) {
        std::printf("samples folder absent: built files only\n");
    } else {
        for (const char* name : {"a.fli", "hopper.fli", "bench/hd.flc"})
            if (byHand || std::string(name) != "bench/hd.flc")
                sources.push_back({name, flictest::ReadFile(samples + "/" + name)});
    }
    // Damage is what the mutants add: every source loads as it stands.
    for (const Source& source : sources) {
        const std::string path = Write(source.bytes);
        const editinvariant::Snapshot snapshot = editinvariant::TakeSnapshot(path.c_str());
        EXPECT_TRUE(snapshot.count > 0 && snapshot.EveryPageLoads()) << source.name;
    }
    std::vector<TestImage> pictures = {flictest::PatternImage(10, 4, 3),
                                       flictest::PatternImage(33, 17, 4)};

    const int32_t mutants = CountFromEnvironment("FLIC_MUTANTS", 1000);
    const char* keep = std::getenv("FLIC_MUTANT_DIR");
    const int32_t workers = int32_t(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    // A tally for each worker and source.
    std::vector<std::vector<Tally>> tallies(static_cast<size_t>(workers),
                                            std::vector<Tally>(sources.size()));
    std::atomic<int32_t> next{0};
    std::mutex keeping;
    std::vector<std::thread> threads;
    for (int32_t w = 0; w < workers; ++w) {
        threads.emplace_back([&, w] {
            const std::string path = dir_.Path("mutant-" + std::to_string(w) + ".flc");
            for (int32_t i; (i = next++) < mutants;) {
                std::mt19937 random(uint32_t(i) * 2654435761u + 17u);
                const Source& source = sources[size_t(i) % sources.size()];
                Tally& tally = tallies[size_t(w)][size_t(i) % sources.size()];
                Bytes mutant = source.bytes;
                std::string what = source.name + " #" + std::to_string(i) + ":";
                for (uint32_t m = 1 + (random() % 4 == 0 ? 1 + random() % 2 : 0); m > 0; --m)
                    what += " " + Mutate(mutant, random) + ";";
                ++tally.mutants;
                const int64_t violations = tally.violations;
                EditMutant(mutant, what, path, pictures, random, tally);
                if (keep && tally.violations > violations) {
                    std::lock_guard<std::mutex> lock(keeping);
                    flictest::WriteFile(std::string(keep) + "/mutant-" + std::to_string(i) + ".flc",
                                        mutant);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    auto print = [](const std::string& name, const Tally& tally) {
        std::printf("%-18s %7lld mutants, %7lld edits tried, %7lld succeeded, %lld broke the "
                    "invariant\n",
                    name.c_str(), (long long)tally.mutants, (long long)tally.tried,
                    (long long)tally.succeeded, (long long)tally.violations);
    };
    Tally total;
    for (size_t k = 0; k < sources.size(); ++k) {
        Tally source;
        for (const std::vector<Tally>& worker : tallies) {
            const Tally& tally = worker[k];
            source.mutants += tally.mutants;
            source.tried += tally.tried;
            source.succeeded += tally.succeeded;
            source.violations += tally.violations;
            total.reports.insert(total.reports.end(), tally.reports.begin(), tally.reports.end());
        }
        print(sources[k].name, source);
        total.mutants += source.mutants;
        total.tried += source.tried;
        total.succeeded += source.succeeded;
        total.violations += source.violations;
    }
    print("all", total);
    for (const std::string& report : total.reports) ADD_FAILURE() << report;
    EXPECT_EQ(total.violations, 0);
    // The mutants must leave the edits something to do.
    EXPECT_GT(total.succeeded, total.tried / 10);
}

} // namespace
