// Changing a file page by page: what an edit is given, what it owns and
// what it hands back; page 1 written afresh, the ring frame, replacing,
// inserting and appending, deleting a page, and what a save remembers for
// the next. Routines of type int32_t give 1 on success and anything else
// on failure: a code of the module's (negative), or a kernel or host
// callback result passed on unchanged.
#pragma once

#include <cstdint>

#include "FlicTool/Encoders.h"
#include "FlicTool/FileAccess.h"

// --- Remembered pages (RememberedPages.cpp) --------------------------------------
// What a save keeps of a file it has just written, when its caller asks
// for it (kSaveOptionRemember), so that the next append into it starts from
// the pages it already knows instead of replaying every frame. A record is
// trusted only while the file is provably the one the save left: the same
// identity (device, inode, length, modification and change times), header
// bytes and ring frame header. It lives in the decoding state of the
// caller's FilterData; a save takes it out while it works and puts a record
// back only after it has succeeded and closed the file.
struct RememberedPages {
    KernFileIdentity identity;
    FlicHeader header;
    FrameHeader ringFrame;
    uint64_t ringOffset;                 // where the ring frame starts
    // The pages are pictures at the header's size.
    uint8_t* firstPage;                  // page 1; null: page 1 of the record before
    uint8_t firstPalette[kPaletteBytes];
    uint8_t* lastPage;                   // the last page
    uint8_t lastPalette[kPaletteBytes];
};
// Takes the record out of the state, when it still describes the file open
// as `file` (whose header is `header`); null otherwise. A record that no
// longer matches is released.
RememberedPages* TakeRememberedPages(DecodeState* state, int32_t file, const FlicHeader* header);
// Takes page 1 over from the record before, when `pages` learned none
// (an append that went on from that record); false when neither has it.
bool InheritFirstPage(RememberedPages* pages, RememberedPages* before);
// Completes the record from the file as it now stands: call after the last
// write and before the close. False when the file cannot be examined.
bool SealRememberedPages(RememberedPages* pages, int32_t file);
// Puts a sealed record into the decoding state of the caller's FilterData
// (made when it has none), releasing the one it held.
void KeepRememberedPages(FilterData* filterData, RememberedPages* pages);
void ReleaseRememberedPages(RememberedPages* pages);

// --- One edit ----------------------------------------------------------------------
// What an edit is given by fltSave. The edit changes none of these records;
// what it changes is the file, the state (its working image) and the
// request's flags word, which marks that rows were pulled.
struct EditGiven {
    SaveRequest* request;
    SaveBeginRecord* beginRecord;   // the page's palette
    BitmapRecord* image;            // the host's image, as begin named it
    const BitmapRecord* work;       // the image at the file's size; null for page 1 afresh
    const FlicHeader* header;       // the file's header; for page 1 afresh, the page's size
    DecodeState* state;             // a decoding state of this call at the header's size
    int32_t file;
    bool compact;                   // kSaveOptionCompact: the smallest encoding
    const RememberedPages* known;   // what the caller's record knows of the file; null: replay
    bool remember;                  // hand back what the file holds once the edit is done
    KernWorkers* workers;           // kSaveOptionWorkers: the host's threads; null: none
};

// What an edit takes on its way. Each is taken once and released once, by
// ReleaseEditOwned after the edit, in the reverse order of taking.
struct EditOwned {
    BitmapRecord* stamp;        // the stamp record, while page 1 is written
    uint32_t stampChunkSize;
    // An edit of page 1 plays the last page before it writes: its pixels,
    // then its palette. The ring frame comes from them.
    uint8_t* lastPage;
    uint8_t* pageImage;         // compact: the new page's image chunk
    uint32_t pageImageSize;
    uint8_t* newPage;           // compact appends: the new page's pixels, at the file's size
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

// The page saved as rows at the file's size: the work bitmap's when there is
// one, else the host's through get-row.
PageRows SavedPageRows(const EditGiven& given);
// Hands back the file as a first-page save or an append left it, when the
// caller keeps a record: the header as written, the ring frame at `ringAt`,
// the page saved as the last page and, when the edit learned it
// (`pageOneSaved`, or no record was given), page 1 from the state, where the
// ring frame left it. Memory too short for the pages makes no record.
int32_t HandBackPages(PageEdit& edit, const FlicHeader& written, uint64_t ringAt,
                      const FrameHeader& ring, bool pageOneSaved);

// --- Page 1 of a new file (FirstPage.cpp) --------------------------------------
// Writes the fresh header, page 1 (stamp, palette, BYTE_RUN image) behind it
// and its ring frame; the file ends there.
int32_t SaveFirstPage(PageEdit& edit);

// --- Ring frame (RingFrame.cpp) --------------------------------------------------------
// The two pages a ring frame leads between. The page just saved comes as
// rows and, when the caller has it, as a picture; the other page, when the
// caller has it, as a picture (line 0 first) with its palette, else it is
// played from the file: page 1 from frame 0, the last page from every frame.
struct RingPages {
    bool savedIsFirst;           // the page just saved is page 1; else the last page
    PageRows saved;
    const uint8_t* savedPicture; // null: pulled from `saved` when it is needed
    const uint8_t* savedPalette; // red, green, blue; used by compact frames only
    const uint8_t* otherPicture; // null: played from the file
    const uint8_t* otherPalette;
};
// Writes the ring frame at `ringStart` (0: behind the last of header->frames
// pages, found by walking the frames), leading from the last page to page 1
// as a DELTA_FLC frame, or with `compact` as the smallest frame (with a
// palette chunk when the palettes differ, encoded on `workers` when there
// are any); plays onto `state`. The file ends behind it. Gives where it
// starts and its header.
int32_t WriteRingFrame(int32_t file, const FlicHeader* header, DecodeState* state, bool compact,
                       const RingPages& pages, uint64_t ringStart, uint64_t* at,
                       FrameHeader* frame, KernWorkers* workers = nullptr);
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

// --- Replacing, inserting and appending (PageWriters.cpp) ------------------------
int32_t ReplacePage(PageEdit& edit);
int32_t InsertPage(PageEdit& edit);
int32_t AppendPage(PageEdit& edit);

// --- Page pictures (PagePictures.cpp) --------------------------------------------------
// A block for one picture at the header's size (at least a byte), freed
// with FreePicture; null when memory is short.
uint8_t* NewPicture(const FlicHeader* header);
void FreePicture(uint8_t* picture);
// The state's bitmap rows into `pixels`, line 0 first, and back.
int32_t CopyStatePicture(const DecodeState* state, uint8_t* pixels);
int32_t RestoreStatePicture(DecodeState* state, const uint8_t* pixels, const uint8_t* palette);
// Plays every page and gives the last in a new block (its pixels, then its
// palette; freed with kernMemFree) for EditOwned::lastPage. An edit of page
// 1 calls it before writing, so that a frame that does not play fails the
// edit while the file is unchanged, not when the ring frame is written.
int32_t PlayLastPageAhead(const FlicHeader* header, int32_t file, DecodeState* state,
                          uint8_t** lastPage);

// --- Page deletion (PageDeletion.cpp) ---------------------------------------------------
// Removes page request->page (1 <= page < the frame count) from the open
// file, writing the page after it as a full frame; plays onto `state`.
int32_t DeleteInnerPage(int32_t file, const DeletePageRequest* request, DecodeState* state);
