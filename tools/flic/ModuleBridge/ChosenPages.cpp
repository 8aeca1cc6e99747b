/*
 * Hands out pages in any order while the reader itself moves only forward. The constructor counts
 * how often each page is asked for; Next lowers that count and then either reads the page back
 * through Recall or plays on to it through Advance. Advance calls Keep for passing pages whose
 * count is still above zero, and a slot number links what Keep wrote to what Recall reads. Errors
 * travel back as result codes, with failedPage_ and error_ holding the details for Report.
 */
#include "flic/ModuleBridge/ChosenPages.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <utility>

#include "flic/FileSafety/SafeEdit.h"
#include "flic/Format.h"
#include "flic/Support/Report.h"

namespace {

constexpr size_t kDelayBytes = 4;

// Loops because pwrite may write only part of the data. On failure errno holds the reason, which
// Keep puts into its message.
bool WriteAt(int fd, const uint8_t* data, size_t count, uint64_t offset) {
    while (count > 0) {
        ssize_t done = pwrite(fd, data, count, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A return of 0 sets no errno, so one is chosen here for the message.
            if (done == 0) errno = ENOSPC;
            return false;
        }
        data += done;
        count -= size_t(done);
        offset += uint64_t(done);
    }
    return true;
}

bool ReadAt(int fd, uint8_t* data, size_t count, uint64_t offset) {
    while (count > 0) {
        ssize_t done = pread(fd, data, count, off_t(offset));
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            if (done == 0) errno = EIO; // the file is shorter than what was written
            return false;
        }
        data += done;
        count -= size_t(done);
        offset += uint64_t(done);
    }
    return true;
}

} // namespace

// Both tables are indexed by page number, hence the extra entry. Order 3, 1, 3 gives counts of 1
// for page 1 and 2 for page 3: the first Next keeps pages 1 and 3 and skips page 2, and the other
// two calls read from the file.
ChosenPages::ChosenPages(FlicReader& reader, std::vector<int32_t> order)
    : reader_(reader), order_(std::move(order)) {
    int32_t highest = 0;
    for (int32_t page : order_) highest = std::max(highest, page);
    askedAgain_.assign(size_t(highest) + 1, 0);
    slotOf_.assign(size_t(highest) + 1, -1);
    for (int32_t page : order_) ++askedAgain_[size_t(page)];
}

// Defined here because the header only declares TempFile, and unique_ptr needs the complete type
// to delete it.
ChosenPages::~ChosenPages() = default;

// Must not be called more than count() times, as next_ is not checked.
int32_t ChosenPages::Next(LentPage& page) {
    const int32_t wanted = order_[next_++];
    // Lowered before the page is fetched, so that Advance and Recall see only the requests still
    // to come.
    --askedAgain_[size_t(wanted)];
    // A page at or behind the reader was kept as the reader passed it,
    // since the order still asked for it then.
    const int32_t result = slotOf_[size_t(wanted)] >= 0
                               ? (Recall(wanted, page) ? kFltSuccess : kKeptPagesFailed)
                               : Advance(wanted, page);
    // Report takes the first given_ entries of the order as the pages given, which holds only if
    // the caller stops at the first failure.
    if (result == kFltSuccess) ++given_;
    return result;
}

int32_t ChosenPages::Next(Page& page) {
    int32_t result = Next(lent_);
    if (result == kFltSuccess) CopyLentPage(lent_, page);
    return result;
}

// Plays forward to `page`, which lies ahead of the reader, keeping each
// page on the way that the order asks for later: the module would
// otherwise play those frames without showing their pages.
int32_t ChosenPages::Advance(int32_t page, LentPage& lent) {
    for (int32_t passed = played_ + 1; passed < page; ++passed) {
        if (askedAgain_[size_t(passed)] == 0) continue;
        int32_t result = reader_.Lend(passed, lent);
        if (result != kFltSuccess) {
            failedPage_ = passed;
            return result;
        }
        // Set before Keep, since the reader has moved on even if keeping the page fails.
        played_ = passed;
        if (!Keep(passed, lent)) return kKeptPagesFailed;
    }
    int32_t result = reader_.Lend(page, lent);
    if (result != kFltSuccess) {
        failedPage_ = page;
        return result;
    }
    played_ = page;
    if (askedAgain_[size_t(page)] > 0 && !Keep(page, lent)) return kKeptPagesFailed;
    return kFltSuccess;
}

// Writes the pixels, palette and delay as one record. Records are equally long, so slot 2 of a 320
// × 200 file starts at 2 × (64000 + kPaletteBytes + 4).
bool ChosenPages::Keep(int32_t page, const LentPage& lent) {
    if (!kept_) {
        kept_ = std::make_unique<TempFile>();
        if (!kept_->Create(TempDirectory(), "flic-pages-", 0600, error_)) return false;
    }
    int32_t slot = slots_;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        ++slots_;
    }
    const size_t pixels = size_t(lent.width) * size_t(lent.height);
    const uint64_t start = uint64_t(slot) * (pixels + kPaletteBytes + kDelayBytes);
    uint64_t at = start;
    bool written = true;
    ForEachRowRun(lent, [&](const uint8_t* bytes, size_t count) {
        // After a failed run the later ones are skipped, which also leaves errno as that failure
        // set it.
        written = written && WriteAt(kept_->descriptor(), bytes, count, at);
        at += count;
    });
    const uint32_t delay = lent.frameDelay;
    uint8_t tail[kPaletteBytes + kDelayBytes];
    std::memcpy(tail, lent.palette, kPaletteBytes);
    std::memcpy(tail + kPaletteBytes, &delay, kDelayBytes);
    written = written && WriteAt(kept_->descriptor(), tail, sizeof tail, start + pixels);
    if (!written) {
        error_ = std::string("cannot keep pages aside in a temporary file (") +
                 std::strerror(errno) + ")";
        return false;
    }
    slotOf_[size_t(page)] = slot;
    return true;
}

// The lent rows and palette point into recalled_, so the next Recall overwrites them.
bool ChosenPages::Recall(int32_t page, LentPage& lent) {
    const int32_t slot = slotOf_[size_t(page)];
    const FileInfo& info = reader_.info();
    const size_t width = size_t(info.imageWidth), pixels = width * size_t(info.imageHeight);
    const size_t bytes = pixels + kPaletteBytes + kDelayBytes;
    recalled_.resize(bytes);
    if (!ReadAt(kept_->descriptor(), recalled_.data(), bytes, uint64_t(slot) * bytes)) {
        error_ = std::string("cannot read back the pages kept aside (") + std::strerror(errno) +
                 ")";
        return false;
    }
    // The last time the order asks for the page: its place is free again.
    if (askedAgain_[size_t(page)] == 0) {
        // The record is already in recalled_, so a later Keep may overwrite this slot.
        slotOf_[size_t(page)] = -1;
        freeSlots_.push_back(slot);
    }
    lent.width = info.imageWidth;
    lent.height = info.imageHeight;
    lent.rows.resize(size_t(std::max(lent.height, 0)));
    for (size_t y = 0; y < lent.rows.size(); ++y) lent.rows[y] = recalled_.data() + y * width;
    lent.palette = recalled_.data() + pixels;
    uint32_t delay = 0;
    std::memcpy(&delay, recalled_.data() + pixels + kPaletteBytes, kDelayBytes);
    lent.frameDelay = delay;
    return true;
}

int ChosenPages::Report(const std::string& name, int32_t result) const {
    if (result == kKeptPagesFailed) return ReportError(name, error_);
    if (IsDamagedPage(result))
        return ReportBrokenPage(name, failedPage_, reader_.info().totalPages, result,
                                {order_.begin(), order_.begin() + ptrdiff_t(given_)});
    return ReportResult(name, result, PageNote(failedPage_));
}
