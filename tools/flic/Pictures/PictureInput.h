// The pictures that create, append, insert and replace make pages of, from
// the arguments that name them: PNG files, animated GIFs and animated PNGs
// (every frame, as many pages as its delay lasts) and raw frames on
// standard input. They are read, decoded and given their colours on worker
// threads, several pictures ahead, and handed over one after another in
// their order, so that the module saves one page at a time on the calling
// thread. Every choice is made from the picture alone or on the calling
// thread, so the pages are the same on any number of threads.
#pragma once

#include <sys/types.h>

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "flic/FileSafety/SafeEdit.h"
#include "flic/Pictures/Picture.h"
#include "flic/Pictures/PictureOptions.h"

// A stream given as a picture ("-", a pipe, a device) is kept aside in a
// file, up to this many bytes a pixel of the budget: a pixel takes at most
// 8 bytes (16-bit red, green, blue and alpha in a PNG; a GIF's codes take
// at most 12 bits), and one more makes room for the filter bytes, the
// compression's blocks and the chunks and blocks around them.
constexpr uint64_t kStreamBytesPerPixel = 9;

// Pictures that another reader hands out one after another, such as the
// pages of a FLIC file: `next` fills in the next picture and returns 1, 0
// at the end, or reports a failure and returns -1; `rewind` starts again
// from the first picture (a second pass, for --palette shared).
struct PictureStream {
    std::string name; // in messages
    int64_t count = 0;
    std::function<int(SourcePicture&)> next;
    std::function<bool()> rewind;
};

// One look at a picture argument, before anything of it is read: what its
// name is (stat) and, for a regular file, its first bytes, read at once.
// create takes it both for the checks of the pictures' sizes and for what
// kind of picture each is, so that a picture file is opened once before
// the work.
struct PictureStart {
    bool found = false; // stat found the name
    mode_t mode = 0;
    uint64_t fileBytes = 0;
    int error = 0;      // the system error of a failed stat, or open or read of a regular file
    bool opened = false;
    std::vector<uint8_t> bytes; // its first bytes; all of them in a short file
};
// The look at `argument` ("-" is no file: nothing is found).
PictureStart LookAtPicture(const std::string& argument);

// A page ready for the module.
struct ReadyPage {
    PaletteImage image;
    int32_t repeats = 1;   // the pages it becomes (a GIF frame that lasts longer)
    std::string source;    // the picture's name in messages
};

class PictureInput {
public:
    PictureInput();
    ~PictureInput();
    PictureInput(const PictureInput&) = delete;
    PictureInput& operator=(const PictureInput&) = delete;

    // Looks at every argument (what kind of picture, an animation's size
    // and delays, a stream copied aside) and reads a palette file. Frames of
    // animations are counted in pages of `speedMs` when `speedGiven`,
    // otherwise of the delay that fits their frames best (see CommonDelay).
    // A stream that starts as neither a PNG nor a GIF is refused before
    // anything of it is kept; an animation cut short gives its complete
    // frames, with a note.
    // Reports and returns false when an argument cannot be used.
    // `starts` holds a look at each argument, when the caller took them; the
    // bytes of a PNG file read whole move out of it, to be decoded as read.
    bool Prepare(const std::vector<std::string>& arguments, const PictureOptions& options,
                 uint32_t speedMs, bool speedGiven, std::vector<PictureStart>* starts = nullptr);
    // Takes its pictures from `stream` instead, with the options' palette;
    // reports and returns false when a palette file cannot be read.
    bool PrepareStream(PictureStream stream, const PictureOptions& options);
    // The delay between pages: the one given, or the animations' own, or 0
    // when neither says (no --speed, no animation).
    uint32_t speedMs() const;
    // The pages the pictures make, or -1 when not known before the end (raw
    // frames).
    int64_t pageCount() const;
    // The pages they would make at `speedMs` between pages, which changes
    // only the pages of animation frames (GIF, APNG): what tells which
    // --speed fits a long animation into a file.
    int64_t PageCountAt(uint32_t speedMs) const;
    // Counts the frames of animations in pages of `speedMs` from now on, as
    // an edit does in the delay of the file they go into, every page's.
    void CountAt(uint32_t speedMs);

    // Maps every page to `palette` (768 bytes, `count` entries), as
    // --palette shared does for edits of a file.
    void UsePalette(const std::vector<uint8_t>& palette, int count);

    // The pages' size, as an edit's file has it: pictures of another size
    // are made to fit as --resize says, or refused. Without it the first
    // picture's size is the pages' (create), and pictures of a stream keep
    // theirs.
    void FitTo(int32_t width, int32_t height);

    // Reads every picture and hands its page to `deliver`, in order, on
    // this thread, from at most `jobs` worker threads (0: one a processor);
    // a false delivery stops. Reports a failure of the input itself and
    // returns false; `deliver` reports its own. With --palette shared, the
    // pictures are read twice: first for their colours, then for their
    // pages. The pictures being read and reduced at once, with the canvas of
    // the animation being read, hold at most about kPictureMemory (one
    // always goes ahead), and fewer work at once where a limit on the
    // process's address space or data leaves less room.
    bool Run(unsigned jobs, const std::function<bool(ReadyPage&)>& deliver);

    // The memory for pictures in work at once and an animation's canvas.
    static constexpr uint64_t kPictureMemory = uint64_t(96) << 20;

    // After a failed Run: whether it ended at a short last raw frame with
    // --keep-partial given, so that the pages before it are to be kept.
    bool keepWhatWasDelivered() const { return keepDelivered_; }

private:
    struct Source;
    struct Job;
    struct Result;
    class Producer;

    class Costs;

    bool MakeSharedPalette(unsigned jobs);
    bool ReadPaletteFileAsked();
    void ReportNoteOnce(const std::string& name);
    void FindPageSize();
    // What an animation among the sources holds while its frames are read,
    // the largest one's: its canvas and what goes with it.
    uint64_t AnimationMemory() const;
    static bool ReadAndFit(Job& job, int32_t width, int32_t height, const Fitting& fitting,
                           uint64_t pixelBudget, std::string& error);

    PictureOptions options_;
    std::vector<Source> sources_;
    PictureStream stream_;
    std::vector<std::unique_ptr<TempFile>> copies_; // standard input, kept aside
    std::unique_ptr<TempFile> rawSpool_; // raw frames between the two passes
    std::string rawShortFrame_;          // what the first pass found at their end
    uint32_t speedMs_ = 0;
    int64_t pageCount_ = 0;
    // The palette of every page, once known, and the entries pixels map to.
    std::vector<uint8_t> palette_;
    std::bitset<256> usable_;
    bool paletteReady_ = false;
    // The pages' size; 0: not known (pictures keep theirs).
    int32_t pageWidth_ = 0;
    int32_t pageHeight_ = 0;
    bool noted_ = false;
    bool keepDelivered_ = false;
};
