#include "flic/Support/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {
// Redraw at most this often, so that progress costs nothing measurable.
constexpr std::chrono::milliseconds kRedrawInterval(100);
} // namespace

Progress* Progress::shownNow_ = nullptr;
bool Progress::quiet_ = false;

Progress::Progress(std::string label, int total)
    : label_(std::move(label)), total_(total), shown_(!quiet_ && isatty(STDERR_FILENO) == 1) {
    if (shown_) shownNow_ = this;
}

Progress::~Progress() {
    Clear();
    if (shownNow_ == this) shownNow_ = nullptr;
}

void Progress::ClearShown() {
    if (shownNow_) shownNow_->Clear();
}

void Progress::SetQuiet(bool quiet) { quiet_ = quiet; }

void Progress::Clear() {
    if (!shown_ || width_ == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(width_), "");
    std::fflush(stderr);
    width_ = 0;
}

void Progress::Update(int done) {
    if (!shown_) return;
    auto now = std::chrono::steady_clock::now();
    if (width_ > 0 && (done < total_ || total_ <= 0) && now - lastDrawn_ < kRedrawInterval)
        return;
    lastDrawn_ = now;
    char line[160];
    // Without a known total (a stream read to its end) the count alone.
    int length = total_ > 0
                     ? std::snprintf(line, sizeof line, "%s %d/%d", label_.c_str(), done, total_)
                     : std::snprintf(line, sizeof line, "%s %d", label_.c_str(), done);
    if (length <= 0) return;
    size_t shownLength = std::min(size_t(length), sizeof line - 1);
    // Pad over a longer earlier line.
    std::fprintf(stderr, "\r%s%*s", line, int(width_ > shownLength ? width_ - shownLength : 0), "");
    width_ = std::max(width_, shownLength);
    std::fflush(stderr);
}
