// What every successful edit of a FLIC file must leave, seen through the
// exports: every page that loaded before the edit still loads, every page
// the edit did not touch shows what it showed, the edited or new page is
// the picture saved (at the file's size), the page count moves by the
// edit, and the header's size field is the file's length. Pages that did
// not load before are promised nothing. The frame chain the edit leaves
// must also pass the check every edit makes first, so that the file stays
// editable.
//
// Shared by the edit fuzz target and the mutant test, so it uses no test
// framework: only the module, the kernel and the standard library.
#pragma once

#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "FlicTool/Frames.h"
#include "flic/Filter.h"
#include "kern/Kernel.h"

namespace editinvariant {

enum class Edit : int32_t { kAppend, kInsert, kReplace, kDelete };

inline const char* EditName(Edit edit) {
    switch (edit) {
    case Edit::kAppend: return "append";
    case Edit::kInsert: return "insert";
    case Edit::kReplace: return "replace";
    case Edit::kDelete: return "delete";
    }
    return "?";
}

// A 64-bit digest of a page's description, pixels and colours, so that a
// snapshot of a long file stays small.
class Digest {
public:
    void Add(const void* data, size_t bytes) {
        const auto* at = static_cast<const uint8_t*>(data);
        for (; bytes >= 8; bytes -= 8, at += 8) {
            uint64_t word;
            std::memcpy(&word, at, 8);
            Mix(word);
        }
        uint64_t rest = 0;
        std::memcpy(&rest, at, bytes);
        Mix(rest ^ (uint64_t(bytes) << 56));
    }
    // The colours of 256 entries (blue, green, red, unused), the unused
    // byte left out.
    void AddPalette(const uint8_t (*entries)[4]) {
        for (int32_t c = 0; c < 256; ++c) Add(entries[c], 3);
    }
    uint64_t value() const { return state_; }

private:
    void Mix(uint64_t word) {
        state_ = (state_ ^ word) * 0x9E3779B97F4A7C15ull;
        state_ ^= state_ >> 29;
    }
    uint64_t state_ = 0x243F6A8885A308D3ull;
};

inline void AddSize(Digest& digest, int32_t width, int32_t height) {
    const int32_t size[2] = {width, height};
    digest.Add(size, sizeof size);
}

struct Page {
    int32_t result = 0;  // fltLoad's result
    uint64_t digest = 0; // of size, rows and palette, when the page loaded
};

// A file as the exports see it.
struct Snapshot {
    int64_t length = -1;      // the file's length; -1 when it cannot be read
    uint32_t sizeField = 0;   // the header's size field, when the file holds one
    int32_t infoResult = 0;   // fltInfo's result
    int32_t chainResult = 0;  // CheckFrameChain's
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0;        // the pages the header counts
    std::vector<Page> pages;  // the first of them (all, unless a limit was set), in order

    bool EveryPageLoads() const {
        for (const Page& page : pages)
            if (page.result != kFltSuccess) return false;
        return true;
    }
};

namespace detail {

inline int32_t HashRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t,
                       int32_t, int32_t, void*) {
    static_cast<Digest*>(context)->Add(row, size_t(bitmap->width));
    return kFltSuccess;
}

} // namespace detail

// fltInfo on a handle, then every page (up to `maxPages`) through fltLoad
// in order on one decoding state, as a host plays the file.
inline Snapshot TakeSnapshot(const char* path, int32_t maxPages = INT32_MAX) {
    Snapshot snapshot;
    struct stat status;
    if (stat(path, &status) != 0) return snapshot;
    snapshot.length = int64_t(status.st_size);
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t size[4] = {};
        if (std::fread(size, 1, 4, file) == 4)
            snapshot.sizeField =
                uint32_t(size[0] | size[1] << 8 | size[2] << 16 | uint32_t(size[3]) << 24);
        std::fclose(file);
    }

    FileInfo info{};
    LoadOptions options{1, 0};
    FilterData filterData{};
    const int32_t handle = kernFileOpen(path, kKernOpenRead, kKernPermitRead);
    if (handle < 0) {
        snapshot.infoResult = kFltErrOpenLoad;
        return snapshot;
    }
    InfoRequest infoRequest{handle, &info, &filterData, &options};
    snapshot.infoResult = fltInfo(&infoRequest);
    FlicHeader header;
    snapshot.chainResult = ReadFlicHeader(handle, &header);
    if (snapshot.chainResult == kFltSuccess)
        snapshot.chainResult = CheckFrameChain(handle, &header, header.frames);
    kernFileClose(handle);
    if (snapshot.infoResult == kFltSuccess) {
        snapshot.width = info.width;
        snapshot.height = info.height;
        snapshot.count = info.totalPages;
        const int32_t loaded = info.totalPages < maxPages ? info.totalPages : maxPages;
        for (int32_t number = 1; number <= loaded; ++number) {
            Digest digest;
            BitmapRecord bitmap{};
            bitmap.recordSize = sizeof bitmap;
            options.requestedPage = number;
            LoadRequest request{path, &bitmap, detail::HashRow, nullptr,
                                &digest, &filterData, &options};
            Page page;
            page.result = fltLoad(&request);
            if (page.result == kFltSuccess) {
                AddSize(digest, bitmap.width, bitmap.height);
                digest.AddPalette(bitmap.palette);
                page.digest = digest.value();
            }
            snapshot.pages.push_back(page);
        }
    }
    fltFreeData(filterData.decodeState, nullptr);
    return snapshot;
}

// A save host whose picture is a kernel bitmap (top row first) and whose
// callbacks need no shared table: they find the host from the request
// bitmap, its first field. So each thread may have its own.
struct EditHost {
    BitmapRecord request{};
    BitmapRecord image{};
    SaveBeginRecord beginRecord{};
    std::vector<uint8_t> row;
    int32_t begins = 0;
    int32_t ends = 0;
    bool made = false;

    // `palette` holds 256 red, green, blue triplets.
    EditHost(int32_t width, int32_t height, const uint8_t* pixels, const uint8_t* palette) {
        uint8_t entries[256][4] = {};
        for (int32_t c = 0; c < 256; ++c) {
            entries[c][0] = palette[3 * c + 2];
            entries[c][1] = palette[3 * c + 1];
            entries[c][2] = palette[3 * c];
        }
        made = kernBitmapCreate(&image, sizeof image, 1, width, height, 8, 1, &entries[0][0],
                                kViewTopDown, 0, 0) == kFltSuccess;
        for (int32_t y = 0; made && y < height; ++y)
            made = kernBitmapPutRow(&image, pixels + size_t(y) * size_t(width), y, width) == width;
        request = image;
        request.pixels = nullptr;
        request.flags = 0;
        beginRecord.recordSize = sizeof beginRecord;
        std::memcpy(beginRecord.palette, entries, sizeof entries);
        row.resize(size_t(image.bytesPerLine > 0 ? image.bytesPerLine : 1));
    }
    ~EditHost() {
        if (image.flags & kBitmapStorageAllocated) kernBitmapFree(&image);
    }
    EditHost(const EditHost&) = delete;
    EditHost& operator=(const EditHost&) = delete;

    // Saves the picture into the file as `edit` (not kDelete) at `page`;
    // `options` may add kSaveOptionCompact. With `remember`, the module
    // keeps what it knows of the file there (kSaveOptionRemember).
    int32_t Save(const char* path, Edit edit, int32_t page, uint32_t options = 0,
                 FilterData* remember = nullptr) {
        if (edit == Edit::kInsert) options |= kSaveOptionInsert;
        if (edit == Edit::kReplace) options |= kSaveOptionReplace;
        if (remember) options |= kSaveOptionRemember;
        SaveOptions saveOptions{options, page, remember, nullptr};
        SaveRequest save{};
        save.fileName = path;
        save.bitmap = &request;
        save.bitsPerPixel = 8;
        save.format = kFormatFlc;
        save.flags = edit == Edit::kAppend ? uint32_t(kSaveFlagAppend) : 0u;
        save.saveOptions = &saveOptions;
        save.begin = Begin;
        save.end = End;
        save.getRow = GetRow;
        return fltSave(&save);
    }

    // The digest the saved page must load as in a file of width × height:
    // the picture resized as the module resizes it, in the begin palette.
    // False when the kernel cannot make that picture.
    bool SavedPage(int32_t width, int32_t height, uint64_t* digest) const {
        BitmapRecord resized{};
        resized.recordSize = sizeof resized;
        bool done = kernBitmapCopy(&resized, &image, sizeof resized) == kFltSuccess &&
                    kernBitmapResize(&resized, width, height, 2) == kFltSuccess;
        Digest pixels;
        std::vector<uint8_t> line(size_t(width > 0 ? width : 1));
        for (int32_t y = 0; done && y < height; ++y) {
            done = kernBitmapGetRow(&resized, line.data(), y, width) == width;
            pixels.Add(line.data(), size_t(width));
        }
        if (resized.flags & kBitmapStorageAllocated) kernBitmapFree(&resized);
        if (!done) return false;
        AddSize(pixels, width, height);
        pixels.AddPalette(beginRecord.palette);
        *digest = pixels.value();
        return true;
    }

private:
    static EditHost* Of(BitmapRecord* request) { return reinterpret_cast<EditHost*>(request); }
    static int32_t Begin(BitmapRecord* request, BitmapRecord** image, int32_t, uint32_t*,
                         uint8_t** row, int32_t, int32_t, int32_t, SaveBeginRecord** record) {
        EditHost* host = Of(request);
        ++host->begins;
        *image = &host->image;
        *row = host->row.data();
        *record = &host->beginRecord;
        return kFltSuccess;
    }
    static int32_t End(BitmapRecord* request, BitmapRecord**, uint32_t*, uint8_t**,
                       SaveBeginRecord**) {
        ++Of(request)->ends;
        return kFltSuccess;
    }
    static int32_t GetRow(BitmapRecord*, BitmapRecord* image, uint8_t* buffer, int32_t row,
                          int32_t, uint32_t, int32_t, int32_t, SaveBeginRecord*) {
        const int32_t bytes = image->bytesPerLine;
        return kernBitmapGetRow(image, buffer, row, bytes) == bytes ? kFltSuccess : kFltErrRead;
    }
};
static_assert(offsetof(EditHost, request) == 0, "the callbacks find the host from its request");

// Runs one edit: a save of the host's picture, or a delete (compact when
// the options say so).
inline int32_t RunEdit(const char* path, Edit edit, int32_t page, uint32_t options,
                       EditHost& host, FilterData* remember = nullptr) {
    if (edit != Edit::kDelete) return host.Save(path, edit, page, options, remember);
    DeletePageRequest request{path, page, options & kSaveOptionCompact};
    return fltDeletePage(&request);
}

// For each page after the edit, the page before it that it must show
// (-1: the page saved). Follows the writers' rules for page numbers: a
// replace is clamped to the pages there are, an insert beyond them
// appends and one below page 1 inserts at page 1; a delete names a page
// there is.
inline std::vector<int32_t> PagesAfter(Edit edit, int32_t page, int32_t count) {
    std::vector<int32_t> after;
    for (int32_t old = 0; old < count; ++old) after.push_back(old);
    if (edit == Edit::kInsert && page > count) edit = Edit::kAppend;
    switch (edit) {
    case Edit::kAppend: after.push_back(-1); break;
    case Edit::kInsert:
        after.insert(after.begin() + (page < 1 ? 0 : page - 1), -1);
        break;
    case Edit::kReplace:
        if (count > 0) after[size_t(page < 1 ? 0 : page > count ? count - 1 : page - 1)] = -1;
        break;
    case Edit::kDelete:
        if (page >= 1 && page <= count) after.erase(after.begin() + (page - 1));
        break;
    }
    return after;
}

// What a successful edit broke, or "" when it kept the invariant. `saved`
// is the digest of the page saved (SavedPage at the file's size), null
// when it is not known; a delete saves none.
inline std::string CheckEdit(const Snapshot& before, const Snapshot& after, Edit edit,
                             int32_t page, const uint64_t* saved) {
    // A file shorter than a header is no file to the module: a save writes
    // it afresh, which is not an edit.
    if (before.length >= 0 && before.length < 128 && edit != Edit::kDelete) return "";
    if (before.infoResult != kFltSuccess) return "an edit succeeded on a file that does not load";
    if (after.infoResult != kFltSuccess)
        return "the file no longer loads: fltInfo gives " + std::to_string(after.infoResult);
    if (after.length != int64_t(after.sizeField))
        return "the header's size field is " + std::to_string(after.sizeField) +
               " in a file of " + std::to_string(after.length) + " bytes";
    if (after.width != before.width || after.height != before.height)
        return "the page size changed";
    if (after.chainResult != kFltSuccess)
        return "the frame chain left is refused: " + std::to_string(after.chainResult);

    const int32_t count = before.count;
    const std::vector<int32_t> shown = PagesAfter(edit, page, count);
    if (after.count != int32_t(shown.size()))
        return std::to_string(count) + " pages became " + std::to_string(after.count) +
               ", not " + std::to_string(shown.size());
    // Pages past a snapshot's limit are not known: they are not compared.
    // Pages play in order, so the page saved is promised only when every
    // page before it was readable.
    bool earlierReadable = true;
    for (size_t i = 0; i < shown.size() && i < after.pages.size(); ++i) {
        if (shown[i] >= int32_t(before.pages.size())) break;
        const Page& now = after.pages[i];
        const std::string name = "page " + std::to_string(i + 1);
        if (shown[i] < 0) {
            if (!earlierReadable) continue;
            if (now.result != kFltSuccess)
                return "the " + name + " saved does not load: " + std::to_string(now.result);
            if (saved && now.digest != *saved) return "the " + name + " saved shows another picture";
            continue;
        }
        const Page& was = before.pages[size_t(shown[i])];
        if (was.result != kFltSuccess) {
            earlierReadable = false; // unreadable already
            continue;
        }
        if (now.result != kFltSuccess)
            return name + " (page " + std::to_string(shown[i] + 1) + " before) no longer loads: " +
                   std::to_string(now.result);
        if (now.digest != was.digest)
            return name + " (page " + std::to_string(shown[i] + 1) + " before) changed";
    }
    return "";
}

struct Outcome {
    int32_t result = 0;  // the edit's
    std::string broken;  // what a successful edit broke, or ""
};

// Runs one edit on the file whose pages `before` holds and, when it
// succeeds, checks it; `before` then becomes the file as the edit left it.
// Snapshots load up to `maxPages` pages.
inline Outcome RunCheckedEdit(const char* path, Edit edit, int32_t page, uint32_t options,
                              EditHost& host, Snapshot& before, int32_t maxPages = INT32_MAX,
                              FilterData* remember = nullptr) {
    Outcome outcome;
    outcome.result = RunEdit(path, edit, page, options, host, remember);
    if (outcome.result != kFltSuccess) return outcome;
    Snapshot after = TakeSnapshot(path, maxPages);
    uint64_t saved = 0;
    const bool known = edit != Edit::kDelete && before.infoResult == kFltSuccess &&
                       host.SavedPage(before.width, before.height, &saved);
    outcome.broken = CheckEdit(before, after, edit, page, known ? &saved : nullptr);
    before = std::move(after);
    return outcome;
}

} // namespace editinvariant
