// Changing a file page by page: what an edit is given, what it owns and
// what it hands back; the splice every edit is carried out as, and the
// frames edits write; page 1 written afresh, the ring frame, replacing,
// inserting and appending, deleting a page, and what a save remembers for
// the next. Routines of type int32_t give 1 on success and anything else
// on failure: a code of the module's (negative), or a kernel or host
// callback result passed on unchanged.
#pragma once

#include <cstdint>

#include "FlicTool/Encoders.h"
#include "FlicTool/FileAccess.h"
#include "FlicTool/Frames.h"

// --- Remembered pages (RememberedPages.cpp) ------------------------------------------
// What a save keeps of a file it has just written, when its caller asks
// for it (kSaveOptionRemember), so that the next append into it starts from
// the pages it already knows, in the file it holds open, instead of opening
// the file and replaying every frame. A record is trusted only while the
// name the caller saves into still names the version of the file that the
// save left: the same identity (device, inode, length, modification and
// change times), by one look at the name. It lives in the decoding state of
// the caller's FilterData; a save takes it out while it works and puts a
// record back only after it has succeeded and every byte it wrote has
// reached the file.
struct RememberedPages {
    KernFileIdentity identity;
    FlicHeader header;
    int32_t file;                        // the file, open for reading and writing; -1: none
    uint64_t ringOffset;                 // where the ring frame starts
    // The pages are pictures at the header's size.
    uint8_t* firstPage;                  // page 1; null: page 1 of the record before
    uint8_t firstPalette[kPaletteBytes];
    uint8_t* lastPage;                   // the last page
    uint8_t lastPalette[kPaletteBytes];
    LineMemo* ringLines;                 // the ring frame's memo, from the last page; null: none
};
// Takes the record out of the state, with its file, when `name` still names
// the version of the file the record was sealed on; null otherwise. A record
// that no longer matches is released.
RememberedPages* TakeRememberedPages(DecodeState* state, const char* name);
// Takes page 1 over from the record before, when `pages` learned none
// (an append that went on from that record); false when neither has it.
bool InheritFirstPage(RememberedPages* pages, RememberedPages* before);
// Completes the record from the file as it now stands and keeps the file
// in it: call after the last write, in place of closing the file. False
// when the file cannot be examined or its buffered writes fail (the file is
// then the caller's to close).
bool SealRememberedPages(RememberedPages* pages, int32_t file);
// Puts a sealed record into the decoding state of the caller's FilterData
// (made when it has none), releasing the one it held.
void KeepRememberedPages(FilterData* filterData, RememberedPages* pages);
// Frees the record and closes its file.
void ReleaseRememberedPages(RememberedPages* pages);

// --- One edit ------------------------------------------------------------------------
// What an edit is given by fltSave or fltDeletePage. The edit changes none
// of these records; what it changes is the file, the state (its working
// image) and the request's flags word, which marks that rows were pulled.
struct EditGiven {
    SaveRequest* request;           // null for a delete
    SaveBeginRecord* beginRecord;   // the page's palette; null for a delete
    BitmapRecord* image;            // the host's image, as begin named it; null for a delete
    const BitmapRecord* work;       // the image at the file's size; null for page 1 afresh
    const FlicHeader* header;       // the file's header; for page 1 afresh, the new file's
    DecodeState* state;             // a decoding state of this call at the header's size
    int32_t file;
    int32_t page;                   // the page named: the save options', or the one deleted
    bool compact;                   // kSaveOptionCompact: the smallest encoding
    // Where the page frames start, as the chain check before the edit found
    // them; null for page 1 afresh and for an append that goes on from `known`.
    const FrameIndex* frames;
    const RememberedPages* known;   // what the caller's record knows of the file; null: replay
    bool remember;                  // hand back what the file holds once the edit is done
    KernWorkers* workers;           // kSaveOptionWorkers: the host's threads; null: none
    // Where the caller's record keeps the ring frame's memo, for an append
    // that goes on from `known`: the ring frame works with it and the record
    // handed back takes it over. Null: the edit keeps none.
    LineMemo** ringLines;
};

// What an edit takes on its way. Each is taken once and released once, by
// ReleaseEditOwned after the edit, in the reverse order of taking.
struct EditOwned {
    BitmapRecord* stamp;        // the stamp record, while page 1 is written
    uint32_t stampChunkSize;
    // An edit of page 1 plays the last page before it writes, and a compact
    // append that has no record of it too: its pixels, then its palette.
    // The ring frame and the appended page come from them.
    uint8_t* lastPage;
    uint8_t* pageImage;         // compact: the new page's image chunk
    uint32_t pageImageSize;
    uint8_t* newPage;           // compact appends: the new page's pixels, at the file's size
    // Appends that keep the ring frame's memo: which lines of the new page
    // differ from the last page's, a byte a line, for the ring frame.
    uint8_t* changedLines;
    // The page on the state (the page after the new or deleted one), made
    // before the file changes: in compact edits the image chunk of its whole
    // frame, or for a compact delete its whole frame as the change from the
    // page before the one deleted. Null: written whole from the state.
    uint8_t* stateImage;
    uint32_t stateImageSize;
    uint8_t* stateFrame;
    uint32_t stateFrameSize;
    // A delete that writes page 1 again: a copy of the state's page and its
    // palette, which the ring frame leads to (the ring frame plays onto the
    // state).
    BitmapRecord* statePage;
    uint8_t statePalette[kPaletteBytes];
};
void ReleaseEditOwned(EditOwned* owned);

struct PageEdit {
    const EditGiven& given;
    EditOwned owned;
    // What the edit hands back when given.remember: the file as the edit
    // left it, written once, after the edit's last write; its pages are
    // blocks of its own. Null otherwise.
    RememberedPages* handedBack;
};

// The edits, one a mode of fltSave and fltDeletePage.
enum class EditKind : int32_t { kFirstPage, kReplace, kInsert, kAppend, kDelete };
// Runs the edit on what it is given and releases what it took; gives back
// what it hands back (given.remember), to be kept or released by the caller.
int32_t RunEdit(const EditGiven& given, EditKind kind, RememberedPages** handedBack);

// The page saved as rows at the file's size: the work bitmap's when there is
// one, else the host's through get-row.
PageRows SavedPageRows(const EditGiven& given);
// The page saved's palette as the file holds it, red, green, blue: the
// begin record's colours, in an FLI file reduced to 6-bit components.
void SavedPagePalette(const EditGiven& given, uint8_t* palette);
// Hands back the file as a first-page save or an append left it, when the
// caller keeps a record: the header as written, the ring frame at `ringAt`,
// the page saved as the last page and, when the edit learned it
// (`pageOneSaved`, or no record was given), page 1 from the state, where the
// ring frame left it. Memory too short for the pages makes no record.
int32_t HandBackPages(PageEdit& edit, const FlicHeader& written, uint64_t ringAt,
                      bool pageOneSaved);

// --- An edit as a splice (Splice.cpp) ------------------------------------------------
// Every edit is one splice of the file's frames: page frames [first, end)
// give way to the frames the edit writes, and the frames from `end` on
// move behind them (end = the page count + 1 takes the ring frame with
// them, and the file then ends behind what the edit writes). When page 1
// or the last page is a page the edit writes, the ring frame is written
// again behind the last page. The header then records the page count, the
// file's length and, when frame 0 is rewritten, where frame 1 starts.
enum class FrameSource : int32_t {
    kFirstPage,    // page 1 of a new file: stamp, palette and the BYTE_RUN of the page saved
    kSavedPage,    // the page saved, whole: stamp (page 1), palette and image
    kAppendedPage, // the page saved, as the change from the last page
    kStatePage,    // the page on the state: EditOwned::stateFrame, or whole from the state
};
struct NewFrame {
    FrameSource source;
    uint64_t size;  // 0: known once written, for a frame nothing follows
    uint64_t bound; // the most it may take, for the check against the 32-bit offsets
};
struct Splice {
    uint32_t first;
    uint32_t end;
    uint16_t pages;        // the page count afterwards
    NewFrame frames[2];
    uint32_t count;
    bool firstPageChanged; // page 1 is a page written here
    bool lastPageChanged;  // the last page is a page written here
    bool sizeChecked;      // the caller checked the file's worst size (page 1 afresh)
};
// The file as a splice left it: its header, and where the ring frame
// starts (0 when none was written).
struct SplicedFile {
    FlicHeader header;
    uint64_t ringAt;
};
// Carries the splice out: checks that the file stays within the 32-bit
// offsets, moves the tail, writes the frames, the ring frame and the
// header. Whatever can fail because of the file's contents (plays,
// encodings) is done by the edit before.
int32_t ApplySplice(PageEdit& edit, const Splice& splice, SplicedFile* spliced);
// Where frame n starts in the file before the edit: from the chain check's
// index, or behind the last page from the caller's record.
int32_t EditFrameStart(const EditGiven& given, uint32_t n, uint64_t* start);
// Page 1 changes and the last page stays: the ring frame is written again
// behind the last page, leading from it. Where it goes is checked and the
// last page is played (EditOwned::lastPage) before anything is written.
int32_t PrepareRingAhead(PageEdit& edit);

// --- The frames an edit writes (EditFrames.cpp) --------------------------------------
// Writes the frame `source` names at `at`, as the edit has prepared it, and
// gives its size.
int32_t WriteEditFrame(PageEdit& edit, FrameSource source, uint64_t at, uint64_t* size);
// The stamp for a new page 1, when the request has a stamp source and the
// file is an FLC file.
int32_t MakeStamp(PageEdit& edit);
// A compact save's image chunk of the page saved, made once before the
// file changes (nothing to do in other saves).
int32_t MakePageImage(PageEdit& edit);
// The image chunk of the state's page written whole in a compact edit
// (EditOwned::stateImage; nothing to do in other edits).
int32_t MakeStateImage(PageEdit& edit);
// The size of the page saved as a whole frame, and of the state's page.
uint64_t SavedPageFrameSize(const PageEdit& edit);
uint64_t StatePageFrameSize(const PageEdit& edit);
// The most bytes a whole frame of a page can take without a stamp: the
// page uncompressed, or in a compact save the largest image it may store.
uint64_t WholeFrameBound(const EditGiven& given);

// --- Page 1 of a new file (FirstPage.cpp) --------------------------------------------
// Writes the fresh header, page 1 (stamp, palette, BYTE_RUN image) behind it
// and its ring frame; the file ends there.
int32_t SaveFirstPage(PageEdit& edit);

// --- Ring frame (RingFrame.cpp) ------------------------------------------------------
// The two pages a ring frame leads between. The page just written comes as
// rows and, when the caller has it, as a picture; the other page, when the
// caller has it, as a picture (line 0 first) with its palette, else it is
// played from the file: page 1 from frame 0, the last page from every frame.
struct RingPages {
    bool savedIsFirst;           // the page just written is page 1; else the last page
    PageRows saved;
    const uint8_t* savedPicture; // null: pulled from `saved` when it is needed
    const uint8_t* savedPalette; // red, green, blue; used by compact and FLI frames only
    const uint8_t* otherPicture; // null: played from the file
    const uint8_t* otherPalette;
    FrameLines lines;            // what the ring frame from the last page reuses; null: nothing
};
// Writes the ring frame at `ringStart`, behind the last of header->frames
// pages, leading from the last page to page 1: in an FLC file as a
// DELTA_FLC frame, or with `compact` as the smallest frame (with a palette
// chunk when the palettes differ); in an FLI file as the smallest frame of
// FLI chunk types. The smallest frame is encoded on `workers` when there
// are any (null: none). Plays onto `state`. The file ends behind it. Gives
// its header.
int32_t WriteRingFrame(int32_t file, const FlicHeader* header, DecodeState* state, bool compact,
                       const RingPages& pages, uint64_t ringStart, KernWorkers* workers,
                       FrameHeader* frame);
// The most bytes a ring frame can take at the header's size.
uint64_t RingFrameBound(const FlicHeader* header);
// A file whose last page frame runs past its end by less than this still
// takes a ring frame behind it (and appended pages): the missing bytes are
// supplied as zeros, so that the frames meet again. Some real files end one
// byte short.
constexpr uint64_t kTolerableShortfall = kFrameHeaderSize;
// 1 when a ring frame or appended page may go at `start`, where the last of
// `frames` page frames ends, in a file of `length` bytes; else -7.
int32_t CheckRingFrameStart(uint64_t start, uint64_t length, uint16_t frames);

// --- Replacing, inserting and appending (PageWriters.cpp) ----------------------------
int32_t ReplacePage(PageEdit& edit);
int32_t InsertPage(PageEdit& edit);
int32_t AppendPage(PageEdit& edit);

// --- Page pictures (PagePictures.cpp) ------------------------------------------------
// A block for one picture at the header's size (at least a byte), freed
// with FreePicture; null when memory is short.
uint8_t* NewPicture(const FlicHeader* header);
void FreePicture(uint8_t* picture);
// The state's bitmap rows into `pixels`, line 0 first, and back.
int32_t CopyStatePicture(const DecodeState* state, uint8_t* pixels);
int32_t RestoreStatePicture(DecodeState* state, const uint8_t* pixels, const uint8_t* palette);
// Plays the first `pages` pages and gives the last of them in a new block
// (its pixels, then its palette; freed with kernMemFree). An edit of page 1
// plays the last page before writing (EditOwned::lastPage), so that a frame
// that does not play fails the edit while the file is unchanged, not when
// the ring frame is written.
int32_t PlayPageAhead(const FlicHeader* header, int32_t file, DecodeState* state,
                      uint16_t pages, uint8_t** page);

// --- Page deletion (PageDeletion.cpp) ------------------------------------------------
// Removes page given.page (1 <= page <= the frame count) from the file. A
// page with one after it needs the state: that page is written again, whole
// or (compact) as the change from the page before the one deleted.
int32_t DeletePage(PageEdit& edit);
