// The table of remembered saves: for the few files saved into most
// recently, the pages an append needs (page 1 and the last page) and what
// the file looked like right after that save, so that the next append
// into the same file can trust them instead of replaying every frame.
#include <atomic>
#include <cstring>
#include <mutex>

#include "FlicTool.h"

namespace {

// A few recent files, and pages of at most 16 Mpixels: at most 4 × 2
// pages of memory, 32 MiB each.
constexpr int32_t kTableSize = 4;
constexpr uint64_t kMaxPagePixels = uint64_t(1) << 24;

struct Table {
    std::mutex mutex;
    SavedPages* records[kTableSize] = {};
    uint64_t uses = 0;
    // The records go when the module is unloaded.
    ~Table() {
        for (SavedPages*& record : records) {
            ReleaseSavedPages(record);
            record = nullptr;
        }
    }
};

std::atomic<bool> gKeeping{true};

Table& Records() {
    static Table table;
    return table;
}

bool SameIdentity(const KernFileIdentity& a, const KernFileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modifiedNs == b.modifiedNs && a.changedNs == b.changedNs;
}

// The file is the one the record was sealed on, as far as anything cheap
// can tell: its identity, its header bytes and the ring frame's header.
bool StillDescribes(const SavedPages* saved, int32_t file, const KernFileIdentity& identity,
                    const FlicHeader* header) {
    if (!SameIdentity(saved->identity, identity)) return false;
    if (std::memcmp(&saved->header, header, sizeof *header) != 0) return false;
    const int64_t position = CurrentPosition(file);
    FrameHeader ring;
    const bool read = position >= 0 && SeekTo(file, saved->ringOffset) == kFltSuccess &&
                      ReadExact(file, &ring, sizeof ring) == kFltSuccess;
    if (position >= 0) SeekTo(file, uint64_t(position));
    return read && std::memcmp(&ring, &saved->ringFrame, sizeof ring) == 0;
}

} // namespace

SavedPages* TakeSavedPages(int32_t file, const FlicHeader* header) {
    if (!gKeeping.load(std::memory_order_relaxed)) return nullptr;
    KernFileIdentity identity{};
    // Without an identity nothing can be trusted: the frames are replayed.
    if (kernFileIdentity(file, &identity) != kFltSuccess) return nullptr;
    SavedPages* saved = nullptr;
    {
        Table& table = Records();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (SavedPages*& record : table.records) {
            if (record && record->identity.device == identity.device &&
                record->identity.inode == identity.inode) {
                saved = record;
                record = nullptr;
                break;
            }
        }
    }
    if (saved && !StillDescribes(saved, file, identity, header)) {
        ReleaseSavedPages(saved);
        saved = nullptr;
    }
    return saved;
}

SavedPages* NewSavedPages(uint16_t width, uint16_t height) {
    const uint64_t pixels = uint64_t(width) * height;
    if (!gKeeping.load(std::memory_order_relaxed) || pixels == 0 || pixels > kMaxPagePixels)
        return nullptr;
    auto* saved =
        static_cast<SavedPages*>(kernMemAlloc(sizeof(SavedPages), 1, __LINE__, FLIC_TOOL_TAG));
    if (!saved) return nullptr;
    saved->width = width;
    saved->height = height;
    saved->firstPage = static_cast<uint8_t*>(kernMemAlloc(pixels, 1, __LINE__, FLIC_TOOL_TAG));
    saved->lastPage = static_cast<uint8_t*>(kernMemAlloc(pixels, 1, __LINE__, FLIC_TOOL_TAG));
    if (!saved->firstPage || !saved->lastPage) {
        ReleaseSavedPages(saved);
        return nullptr;
    }
    return saved;
}

bool SealSavedPages(SavedPages* saved, int32_t file) {
    return kernFileIdentity(file, &saved->identity) == kFltSuccess;
}

void KeepSavedPages(SavedPages* saved) {
    SavedPages* evicted = nullptr;
    {
        Table& table = Records();
        std::lock_guard<std::mutex> lock(table.mutex);
        saved->lastUse = ++table.uses;
        // The slot of a record of the same file (left by a save that ran
        // meanwhile), else a free one, else the least recently used.
        SavedPages** slot = nullptr;
        for (SavedPages*& record : table.records)
            if (!slot && record && record->identity.device == saved->identity.device &&
                record->identity.inode == saved->identity.inode)
                slot = &record;
        for (SavedPages*& record : table.records)
            if (!slot && !record) slot = &record;
        if (!slot) {
            slot = &table.records[0];
            for (SavedPages*& record : table.records)
                if (record->lastUse < (*slot)->lastUse) slot = &record;
        }
        evicted = *slot;
        *slot = saved;
    }
    ReleaseSavedPages(evicted);
}

void ReleaseSavedPages(SavedPages* saved) {
    if (!saved) return;
    if (saved->firstPage) kernMemFree(saved->firstPage, __LINE__, FLIC_TOOL_TAG);
    if (saved->lastPage) kernMemFree(saved->lastPage, __LINE__, FLIC_TOOL_TAG);
    kernMemFree(saved, __LINE__, FLIC_TOOL_TAG);
}

void ForgetSavedPages() {
    SavedPages* records[kTableSize];
    {
        Table& table = Records();
        std::lock_guard<std::mutex> lock(table.mutex);
        for (int32_t i = 0; i < kTableSize; ++i) {
            records[i] = table.records[i];
            table.records[i] = nullptr;
        }
    }
    for (SavedPages* record : records) ReleaseSavedPages(record);
}

int32_t SavedPagesHeld() {
    Table& table = Records();
    std::lock_guard<std::mutex> lock(table.mutex);
    int32_t held = 0;
    for (const SavedPages* record : table.records) held += record ? 1 : 0;
    return held;
}

void KeepSavedPagesAtAll(bool kept) { gKeeping.store(kept, std::memory_order_relaxed); }
