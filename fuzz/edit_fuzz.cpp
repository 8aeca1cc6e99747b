// Fuzz target: edits of the input written to a file, each checked against
// what a successful edit must leave (tests/support/EditInvariant.h). The
// input's first byte, part of the header's size field that no reader
// looks at, chooses the first edit: bits 0-1 append, insert, replace or
// delete; bit 2 the compact encoding; bits 3-7 the page, -1 to 30, so that
// refused and clamped pages occur too. A second edit then appends in the
// other encoding, going on from what the module remembers of the first
// (in a FilterData the harness holds) when that was an append. An FLI
// input is edited as one (kSaveOptionFli). The first
// pages are loaded before and after each edit; a broken invariant, a
// failed edit that changed the file, a block or handle left behind (once
// the harness has freed its FilterData's state), or begin and end out of
// balance, aborts. An edit the disk stops (full, over quota, or past the
// file size limit) fails with -5 and leaves the file as far as it got, as
// the module's manual says: that is its result, not a fault, and the input
// ends there.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/EditInvariant.h"
#include "FuzzSupport.h"

namespace {

using editinvariant::Edit;

constexpr int32_t kImageWidth = 24;
constexpr int32_t kImageHeight = 10;
// The pages and their pixels are bounded too, and so are the pages loaded
// around each edit: pages behind them are not compared.
constexpr uint32_t kMaxPages = 400;
constexpr uint64_t kMaxPagePixels = 1u << 26;
constexpr int32_t kPagesCompared = 32;

bool PagesWithinLimits(const uint8_t* data, size_t size) {
    if (size < 8) return true;
    const uint32_t pages = uint32_t(data[6] | (data[7] << 8));
    return pages <= kMaxPages &&
           uint64_t(pages + 1) * fuzzsupport::HeaderPixels(data, size) <= kMaxPagePixels;
}

std::vector<uint8_t> ReadBytes(const char* path) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t block[4096];
        for (size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
            bytes.insert(bytes.end(), block, block + got);
        std::fclose(file);
    }
    return bytes;
}

// Whether an edit failed with -5 because the disk refused a write.
bool StoppedByTheDisk(int32_t result) {
    const int32_t error = kernLastSystemError();
    return result == kFltErrWrite && (error == ENOSPC || error == EDQUOT || error == EFBIG);
}

// Runs one edit and, when it succeeds, checks it; `before` becomes the
// file as the edit left it. Nothing here fails but the file's contents,
// which edits check before they write, and the disk: any other failed edit
// leaves the file as it was. Returns whether the file may be edited on,
// false once the disk stopped an edit.
bool EditAndCheck(const char* path, editinvariant::EditHost& host, Edit edit, int32_t page,
                  uint32_t options, editinvariant::Snapshot& before, FilterData* remember) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    kernClearSystemError();
    editinvariant::Outcome outcome = editinvariant::RunCheckedEdit(
        path, edit, page, options, host, before, kPagesCompared, remember);
    if (StoppedByTheDisk(outcome.result)) return false;
    if (outcome.result != kFltSuccess && ReadBytes(path) != bytes)
        outcome.broken = "failed with " + std::to_string(outcome.result) + " and changed the file";
    if (!outcome.broken.empty()) {
        std::fprintf(stderr, "%s of page %d (options %#x): %s\n", editinvariant::EditName(edit),
                     page, options, outcome.broken.c_str());
        std::abort();
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (!fuzzsupport::HeaderWithinLimits(data, size) || !PagesWithinLimits(data, size)) return 0;
    const char* path = fuzzsupport::WriteInput("edit_fuzz", data, size);

    // A picture and palette from the input, so that both the delta and the
    // whole-page forms of an append occur; its size differs from most
    // files', so the work bitmap is resized.
    uint8_t pixels[kImageWidth * kImageHeight];
    for (size_t i = 0; i < sizeof pixels; ++i) pixels[i] = data[i % size];
    // An FLI file takes 6-bit colours; the picture's already are, so that
    // the page saved loads in the begin palette, as the invariant expects.
    const bool fli = size >= 6 && data[4] == (kMagicFli & 0xFF) && data[5] == (kMagicFli >> 8);
    uint8_t palette[768];
    for (int32_t i = 0; i < 768; ++i)
        palette[i] = uint8_t(i * (i % 3 + 3) / 3) & (fli ? 0xFC : 0xFF);
    bool balanced = true;
    {
        editinvariant::EditHost host(kImageWidth, kImageHeight, pixels, palette);
        if (!host.made) std::abort();
        const Edit edit = Edit(data[0] & 3);
        const uint32_t compact = (data[0] & 4) ? uint32_t(kSaveOptionCompact) : 0u;
        const uint32_t variant = fli ? uint32_t(kSaveOptionFli) : 0u;
        const int32_t page = int32_t(data[0] >> 3) - 1;

        // Both edits remember what they leave of the file in one record.
        FilterData remember{};
        editinvariant::Snapshot before = editinvariant::TakeSnapshot(path, kPagesCompared);
        if (EditAndCheck(path, host, edit, page, compact | variant, before, &remember))
            EditAndCheck(path, host, Edit::kAppend, 0, (compact ^ kSaveOptionCompact) | variant,
                         before, &remember);
        balanced = host.begins == host.ends;
        if (remember.decodeState) fltFreeData(remember.decodeState, nullptr);
    }

    fuzzsupport::RequireNothingLeft(balanced);
    return 0;
}
