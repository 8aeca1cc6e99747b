// A progress line on standard error for long work, shown only when standard
// error is a terminal and the program is not asked to be quiet (-q, which
// silences notes too); redrawn in place and cleared at the end.
#pragma once

#include <chrono>
#include <string>

class Progress {
public:
    Progress(std::string label, int total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Update(int done);
    // Clears the line of the progress shown now, if any, so that a message
    // written next stands on a line of its own.
    static void ClearShown();
    // -q: no progress line and no notes from now on.
    static void SetQuiet(bool quiet);
    static bool Quiet() { return quiet_; }

private:
    void Clear();
    static Progress* shownNow_;
    static bool quiet_;

    std::string label_;
    int total_;
    bool shown_;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point lastDrawn_{};
};
