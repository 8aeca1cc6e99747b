// The pages a command is asked for (--pages), one after another in the order
// asked, from a reader open on the file.
//
// The module plays a page on from the frames it played before only when the
// page lies ahead of them; a page at or behind them is played again from
// frame 0. Taken as they come, pages asked in an order that goes back (a
// reversed range 2000-1, a page named twice) would each cost a replay, and a
// reversed range would cost time in the square of its length. Here the file
// is played forward only: a page that the order asks for again after the
// reader has passed it is kept aside, as it goes by, in an unnamed temporary
// file, and read back from there when its turn comes. Every frame is played
// once at most, memory holds one page whatever the order, and the
// temporary file holds only the pages still to come back to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "flic/ModuleBridge/LoadHost.h"

class TempFile;

class ChosenPages {
public:
    // `order`: page numbers within the reader's file, as ResolvePages gives them.
    ChosenPages(FlicReader& reader, std::vector<int32_t> order);
    ~ChosenPages();
    ChosenPages(const ChosenPages&) = delete;
    ChosenPages& operator=(const ChosenPages&) = delete;

    size_t count() const { return order_.size(); }

    // The order's next page, lent until the next call (see LentPage), or
    // copied; 1, a result code of the module, or kKeptPagesFailed when the
    // temporary file failed (see Report).
    int32_t Next(LentPage& page);
    int32_t Next(Page& page);

    // Whether `result`, a failure of Next, is a damaged page (see
    // IsDamagedPage) that came after pages Next gave: the command keeps
    // what it made of them, ends there, and then says so with Report.
    bool KeepsPagesGiven(int32_t result) const { return IsDamagedPage(result) && given_ > 0; }

    // Says what made Next fail for the file `name`: for a damaged page, the
    // page that failed to load (which may lie before the page asked for)
    // and the pages given before it, as written (see ReportBrokenPage);
    // otherwise the module's code and that page, or the temporary file's
    // error. Returns the exit status.
    int Report(const std::string& name, int32_t result) const;

    // Not a code of the module: the temporary file of kept pages failed.
    static constexpr int32_t kKeptPagesFailed = 2;

private:
    int32_t Advance(int32_t page, LentPage& lent);
    bool Keep(int32_t page, const LentPage& lent);
    bool Recall(int32_t page, LentPage& lent);

    FlicReader& reader_;
    std::vector<int32_t> order_;
    size_t next_ = 0;
    size_t given_ = 0;                // the pages of the order that Next gave
    int32_t played_ = 0;              // the page the reader gave last
    int32_t failedPage_ = 0;          // the page whose load failed
    std::vector<uint32_t> askedAgain_; // by page: how often the order still asks for it
    std::vector<int32_t> slotOf_;      // by page: where it is kept; -1: not kept
    std::vector<int32_t> freeSlots_;
    int32_t slots_ = 0;
    std::unique_ptr<TempFile> kept_;
    std::vector<uint8_t> recalled_; // the page read back: pixels, palette, delay
    std::string error_;
    LentPage lent_; // what Next(Page&) copies from
};
