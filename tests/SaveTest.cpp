// fltSave: request checks, the begin/end/get-row protocol, the first-page
// file byte for byte, mode 0 over an existing file, limits, fault sweep.
#include "EditSupport.h"
#include "WriterFixtures.h"

namespace {

using namespace writertest;
using flictest::ModuleReader;
using flictest::Get16;
using flictest::Get32;
using flictest::SaveHost;
using flictest::TempDir;

// The BYTE_RUN body the module must write for a picture, line by line.
Bytes ExpectedByteRunBody(const TestImage& picture) {
    // The scratch line is sized for the worst case: one leading count byte plus a count and a
    // value for each pixel, so 75 bytes at width 37. EncodeByteRunLine reports the used length,
    // and only that part joins the body, with no padding between lines.
    Bytes body, line(1 + 2 * size_t(picture.width));
    for (int32_t y = 0; y < picture.height; ++y) {
        int32_t length = 0;
        EncodeByteRunLine(line.data(), picture.pixels.data() + size_t(y) * picture.width,
                          picture.width, &length);
        body.insert(body.end(), line.begin(), line.begin() + length);
    }
    return body;
}

// Reads the file back through ModuleReader and compares size, pixels and palette. It demands
// exactly one page, so it suits first-page saves and not appended files. The ASSERT lines leave
// only this helper; the calling test goes on after a failure here.
void ExpectLoadsBack(const std::string& path, const TestImage& picture) {
    ModuleReader reader(path);
    ASSERT_EQ(reader.infoResult(), 1);
    EXPECT_EQ(reader.info().totalPages, 1);
    flictest::LoadedPage page = reader.Load(1);
    ASSERT_EQ(page.result, 1);
    EXPECT_EQ(page.width, picture.width);
    EXPECT_EQ(page.height, picture.height);
    EXPECT_EQ(page.pixels, picture.pixels);
    EXPECT_EQ(page.palette, picture.palette);
}

TEST(SaveFirstPage, WritesHeaderFrameAndRingFrameByteForByte) {
    TestImage picture = flictest::PatternImage(37, 11, 3);
    // Three different values in the first palette entry make a swapped colour order visible in the
    // raw bytes checked further down.
    picture.palette[0] = 30, picture.palette[1] = 20, picture.palette[2] = 10;
    TempDir dir;
    SaveHost host(picture);
    const std::string path = dir.Path("page.flc");
    ASSERT_EQ(host.Save(path), 1);
    EXPECT_EQ(host.beginCalls, 1);
    EXPECT_EQ(host.endCalls, 1);
    // The save must tell the host, through the request's flags, that it will fetch rows by
    // callback.
    EXPECT_TRUE(host.lastRequest().flags & kSaveFlagRowsPulled);

    const Bytes body = ExpectedByteRunBody(picture);
    // The 800 is the 16-byte frame header, the palette chunk of 6 + 4 + 768 = 778 bytes and the
    // 6-byte header of the BYTE_RUN chunk.
    const uint32_t frameSize = uint32_t(body.size()) + 800;
    const uint32_t ringOffset = 128 + frameSize;
    // A blank header holds the first 128 bytes for now, because the real one needs the total file
    // size, known only once both frames are appended.
    Bytes expected = flictest::Header({}, 0, 0);
    flictest::Append(
        expected, flictest::Frame({flictest::Chunk(4, flictest::FullPaletteBody(picture.palette)),
                                   flictest::Chunk(15, body)}));
    // The ring frame leads from the last page back to the first. With a single page nothing
    // changes, so its delta chunk says zero lines.
    flictest::Append(expected, flictest::Frame({flictest::Chunk(7, {0, 0})}));
    flictest::HeaderFields fields;
    fields.width = 37;
    fields.height = 11;
    // With one page, the second frame in the file is the ring frame, so the header's second offset
    // points at it.
    fields.secondFrameOffset = ringOffset;
    // The count passed is 1, because the ring frame is in the file but is not a page.
    Bytes header = flictest::Header(fields, uint32_t(expected.size()), 1);
    std::copy(header.begin(), header.end(), expected.begin());

    const Bytes file = flictest::ReadFile(path);
    EXPECT_EQ(file, expected);
    EXPECT_EQ(Get32(file, 128), frameSize);
    EXPECT_EQ(Get16(file, 128 + 6), 2);
    // Colours start 10 bytes into the first chunk: 6 bytes of chunk header, 2 for the packet
    // count, 1 for the skip and 1 for the colour count. In the file that is offset 154.
    EXPECT_EQ(Bytes(file.begin() + 128 + 16 + 10, file.begin() + 128 + 16 + 13),
              (Bytes{30, 20, 10}));
    // An empty ring frame is 16 bytes of frame header, 6 of chunk header and the 2-byte line
    // count.
    EXPECT_EQ(Get32(file, ringOffset), 24u);
    ExpectLoadsBack(path, picture);
}

// Saves the same picture with and without a stamp and compares the two files, so each difference
// must be explained by the stamp chunk alone.
TEST(SaveFirstPage, PutsTheStampFirstInFrameZero) {
    TestImage picture = flictest::PatternImage(40, 30, 5);
    BitmapRecord stampSource = flictest::MakeTestBitmap(flictest::PatternImage(640, 480, 6));
    TempDir dir;
    SaveHost plain(picture), stamped(picture);
    ASSERT_EQ(plain.Save(dir.Path("plain.flc")), 1);
    ASSERT_EQ(stamped.Save(dir.Path("stamped.flc"), 0, 1, &stampSource), 1);
    flictest::FreeTestBitmap(stampSource);

    const Bytes without = flictest::ReadFile(dir.Path("plain.flc"));
    const Bytes with = flictest::ReadFile(dir.Path("stamped.flc"));
    // A 640 by 480 source scaled to 63 rows is 84 wide, which gives 63 * 84 = 5292 pixel bytes.
    // The inner chunk adds a 6-byte header, making 5298; the outer chunk adds its own 6-byte
    // header and three 16-bit fields, making 5310.
    EXPECT_EQ(Get32(with, 128), Get32(without, 128) + 5310);
    EXPECT_EQ(Get16(with, 128 + 6), 3);
    EXPECT_EQ(with.size(), without.size() + 5310);
    EXPECT_EQ(Get32(with, 0), with.size());
    // The ring frame moves back by the length of the stamp, and the header's offset to it has to
    // move along.
    EXPECT_EQ(Get32(with, 84), Get32(without, 84) + 5310);
    // The stamp is the first chunk after the 16-byte frame header. The frame header itself differs
    // between the files in size and chunk count, so the comparison of the remainder starts behind
    // it.
    const size_t stamp = 128 + 16;
    EXPECT_EQ(Get32(with, stamp), 5310u);
    EXPECT_EQ(Get16(with, stamp + 4), 18);
    const uint32_t stampHeader[] = {Get16(with, stamp + 6), Get16(with, stamp + 8),
                                    Get16(with, stamp + 10), Get32(with, stamp + 12),
                                    Get16(with, stamp + 16)};
    EXPECT_EQ(std::vector<uint32_t>(std::begin(stampHeader), std::end(stampHeader)),
              (std::vector<uint32_t>{63, 84, 1, 5298, 16}));
    // Behind the stamp the frame is the one written without it.
    EXPECT_EQ(Bytes(with.begin() + stamp + 5310, with.end()),
              Bytes(without.begin() + stamp, without.end()));
    ExpectLoadsBack(dir.Path("stamped.flc"), picture);
}

// A bottom-up host numbers its rows from the bottom, so the top row of three is row 2 there and
// row 0 in a top-down host. The file stores the top line first either way, and reading the page
// back shows the picture did not flip.
TEST(SaveFirstPage, AsksForTheTopRowFirstInBothPerspectives) {
    TestImage picture = flictest::PatternImage(6, 3, 8);
    for (int32_t view : {kViewBottomUp, kViewTopDown}) {
        TempDir dir;
        SaveHost host(picture, view);
        ASSERT_EQ(host.Save(dir.Path("p.flc")), 1);
        // The image body, then the ring frame's pass over the same rows.
        std::vector<int32_t> order =
            view == kViewBottomUp ? std::vector<int32_t>{2, 1, 0} : std::vector<int32_t>{0, 1, 2};
        std::vector<int32_t> both = order;
        both.insert(both.end(), order.begin(), order.end());
        EXPECT_EQ(host.rowsAsked, both);
        ExpectLoadsBack(dir.Path("p.flc"), picture);
        const Bytes file = flictest::ReadFile(dir.Path("p.flc"));
        // The size of frame 0, read at offset 128, leads to the ring frame, whose own size is then
        // read.
        EXPECT_EQ(Get32(file, 128 + Get32(file, 128)), 24u)
            << "the ring frame of identical pages holds no line";
    }
}

// Callbacks for requests that must be refused before begin.
int32_t BeginMustNotRun(BitmapRecord*, BitmapRecord**, int32_t, uint32_t*, uint8_t**, int32_t,
                        int32_t, int32_t, SaveBeginRecord**) {
    // ADD_FAILURE records the error without stopping, so the remaining cases still run and report.
    ADD_FAILURE() << "begin called";
    return 0;
}
int32_t EndMustNotRun(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) {
    ADD_FAILURE() << "end called";
    return 0;
}

// These refusals must come from the request alone: the host is not asked to begin, so it gets no
// end call either, and no file appears.
TEST(FltSave, RefusesRequestsItCannotWriteBeforeBegin) {
    TempDir dir;
    const std::string path = dir.Path("absent.flc");
    SaveOptions options{0, 1, nullptr, nullptr};
    struct Case {
        const char* name;
        int32_t bits, format, width, height, expected;
    };
    // 65536 is one more than a 16-bit header field can hold. 60000 * 60000 is 3.6 billion bytes,
    // so one raw frame fits below 4 GiB and two do not. For 32768 by 65535, two raw images stay
    // 65536 bytes below 4 GiB, but byte runs of 1 + 2 * 32768 bytes per line come to 4294967295,
    // and any header on top passes the limit.
    const Case cases[] = {
        {"24 bits", 24, kFormatFlc, 10, 10, -27},
        {"FLI", 8, kFormatFli, 10, 10, -9},
        {"wider than 16 bits", 8, kFormatFlc, 65536, 1, -9},
        {"taller than 16 bits", 8, kFormatFlc, 1, 65536, -9},
        {"two frames pass 4 GiB", 8, kFormatFlc, 60000, 60000, -9},
        {"longest byte runs pass 4 GiB", 8, kFormatFlc, 32768, 65535, -9},
    };
    for (const Case& c : cases) {
        // The record carries dimensions but no pixels, so cases of several gigabytes cost nothing.
        // The check has to decide from the numbers without touching image data.
        BitmapRecord bitmap{};
        bitmap.recordSize = sizeof bitmap;
        bitmap.width = c.width;
        bitmap.height = c.height;
        bitmap.bitsPerPixel = c.bits;
        SaveRequest request{};
        request.fileName = path.c_str();
        request.bitmap = &bitmap;
        request.bitsPerPixel = c.bits;
        request.format = c.format;
        request.saveOptions = &options;
        request.begin = BeginMustNotRun;
        request.end = EndMustNotRun;
        EXPECT_EQ(fltSave(&request), c.expected) << c.name;
        // All cases share one path, which works because none of them may create the file.
        EXPECT_FALSE(flictest::FileExists(path)) << c.name;
    }

    // An existing file needs the options that say what to change.
    const Bytes existing = flictest::SimpleFlc({flictest::PatternImage(8, 4, 1)});
    flictest::WriteFile(path, existing);
    BitmapRecord bitmap{};
    bitmap.width = 8;
    bitmap.height = 4;
    // The save options stay null here, while size, depth and format agree with the existing file.
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &bitmap;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.begin = BeginMustNotRun;
    request.end = EndMustNotRun;
    EXPECT_EQ(fltSave(&request), -9);
    EXPECT_EQ(flictest::ReadFile(path), existing);
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TAG), 0);
}

// Each case starts from a given file and must leave it byte for byte as it was, whether the save
// is refused before begin, after begin or while rows are being fetched.
TEST(FltSave, LeavesFilesItMustNotWriteUntouched) {
    TestImage picture = flictest::PatternImage(8, 4, 1);
    flictest::HeaderFields fli;
    fli.magic = 0xAF11;
    flictest::HeaderFields deep;
    deep.depth = 16;
    // The page limit is judged by the count in the header: it claims 4000 while the file holds
    // only two frames.
    flictest::HeaderFields full;
    full.frames = 4000;
    // 65535 * 65535 is 4294836225, just below 4 GiB, so one frame of this size fits and a second
    // does not.
    flictest::HeaderFields huge;
    huge.width = huge.height = 65535;
    // The first frame offset of 100 lies within the 128-byte header, so an insert has no valid
    // place to put a frame.
    flictest::HeaderFields insideHeader;
    insideHeader.width = 8;
    insideHeader.height = 4;
    insideHeader.firstFrameOffset = 100;
    const Bytes page =
        flictest::Frame({flictest::Chunk(15, flictest::ByteRunBody(picture.pixels, 8, 4))});
    struct Case {
        const char* name;
        Bytes file;
        uint32_t options;
        int32_t page;
        // Flags that the host's begin callback adds to the request. They can turn a page 1 save
        // into an append after the early checks have passed, so the page limit has to hold for
        // them as well.
        uint32_t beginSetsFlags;
        int32_t expected;
        int32_t beginCalls;
    };
    // The file type and the FLI option must agree: each alone gives -9 before begin, while both
    // together get as far as the row callback. A result of 2 is that callback's failure handed
    // through.
    const Case cases[] = {
        {"FLI file", flictest::Flic(fli, {page}), 0, 1, 0, -9, 0},
        {"FLC file, FLI asked for", flictest::SimpleFlc({picture}), kSaveOptionFli, 1, 0, -9, 0},
        {"FLI file, FLI asked for, a row fails", flictest::Flic(fli, {page}), kSaveOptionFli, 2,
         0, 2, 1},
        {"not a FLIC file", Bytes(300, 0x41), 0, 1, 0, -9, 0},
        {"FLC of depth 16", flictest::Flic(deep, {page}), 0, 1, 0, -9, 0},
        {"4000 pages, append", flictest::Flic(full, {page, page}), 0, 2, 0, -9, 0},
        {"4000 pages, insert", flictest::Flic(full, {page, page}), kSaveOptionInsert, 1, 0, -9, 0},
        {"4000 pages, begin asks to append", flictest::Flic(full, {page, page}), 0, 1,
         kSaveFlagAppend, -9, 1},
        {"a row fails while the image is copied", flictest::SimpleFlc({picture}), 0, 3, 0, 2, 1},
        {"a replace whose two frames would pass 4 GiB", flictest::Flic(huge, {page}),
         kSaveOptionReplace, 1, 0, -9, 0},
        {"an insert where frame 0 starts inside the header",
         flictest::Flic(insideHeader, {Bytes(28, 0), page}), kSaveOptionInsert, 1, 0, -9, 0},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.Path("kept.flc");
        flictest::WriteFile(path, c.file);
        SaveHost host(picture);
        host.beginSetsFlags = c.beginSetsFlags;
        // Set for every case, though only those that reach the row copy can meet it. The file must
        // still be unchanged then, so the image has to be fetched before the existing file is
        // written to.
        host.failGetRowAt = 1;
        EXPECT_EQ(host.Save(path, c.options, c.page), c.expected) << c.name;
        EXPECT_EQ(host.beginCalls, c.beginCalls) << c.name;
        // End is owed exactly when begin was called, also if the save is refused afterwards.
        EXPECT_EQ(host.endCalls, c.beginCalls) << c.name;
        EXPECT_EQ(flictest::ReadFile(path), c.file) << c.name;
    }
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TAG), 0);
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

// Walks through the points where a save can fail once begin has been called. Each must give back
// the matching code, call end once and leave no memory or handles behind.
TEST(FltSave, CallsEndOnceOnEveryFailureAfterBegin) {
    TestImage picture = flictest::PatternImage(8, 4, 1);
    TempDir dir;
    {
        SaveHost host(picture);
        // A begin that returns 0 still gets its end call, and its result becomes the result of the
        // save.
        host.beginResult = 0;
        EXPECT_EQ(host.Save(dir.Path("a.flc")), 0);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_FALSE(flictest::FileExists(dir.Path("a.flc")));
    }
    {
        SaveHost host(picture);
        host.failGetRowAt = 0;
        host.getRowFailure = 2;
        EXPECT_EQ(host.Save(dir.Path("b.flc")), 2);
        EXPECT_EQ(host.endCalls, 1);
    }
    {
        // Begin names an image of another size than the request describes.
        SaveHost host(picture);
        host.requestBitmap.height = 5;
        EXPECT_EQ(host.Save(dir.Path("d.flc")), -9);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_FALSE(flictest::FileExists(dir.Path("d.flc")));
    }
    {
        SaveHost host(picture);
        // The request passed the depth check with 8 bits, so the image that begin supplies must be
        // checked again. It gives the same -27 as a 24-bit request.
        host.image.bitsPerPixel = 24;
        EXPECT_EQ(host.Save(dir.Path("e.flc")), -27);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_FALSE(flictest::FileExists(dir.Path("e.flc")));
        // The depth is put back before the host's destructor runs, so the record again describes
        // the 8-bit image it was made with.
        host.image.bitsPerPixel = 8;
    }
    {
        SaveHost host(picture);
        // The target can only fail to open for writing after begin has run, which is why both
        // callbacks are counted here.
        EXPECT_EQ(host.Save(dir.Path("missing/folder/c.flc")), -14);
        EXPECT_EQ(host.beginCalls, 1);
        EXPECT_EQ(host.endCalls, 1);
    }
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TAG), 0);
    EXPECT_EQ(kernTestLiveBlocks(FLIC_TOOL_TAG), 0);
    EXPECT_EQ(kernTestOpenHandles(), 0);
}

// A file written over old content must equal one written to a new path. Any leftover length, page
// count or offset from the old file would show in the comparison.
TEST(FltSave, WritesPageOneAfreshOverShortFilesAndWithoutPages) {
    TestImage picture = flictest::PatternImage(37, 11, 3);
    TempDir dir;
    SaveHost reference(picture);
    ASSERT_EQ(reference.Save(dir.Path("fresh.flc")), 1);
    const Bytes fresh = flictest::ReadFile(dir.Path("fresh.flc"));

    // A longer, larger old file: its old pages and size are gone afterwards.
    std::vector<TestImage> oldPages = {flictest::PatternImage(64, 40, 1),
                                       flictest::PatternImage(64, 40, 2),
                                       flictest::PatternImage(64, 40, 3)};
    struct Case {
        const char* name;
        Bytes old;
        uint32_t options;
        int32_t page;
    };
    // 100 bytes cannot hold a FLIC header, so the file is overwritten as if it were missing; 300
    // bytes of non-FLIC data are refused instead. Page 0 counts as page 1.
    const Case cases[] = {
        {"under 128 bytes", Bytes(100, 0x5A), 0, 1},
        {"an FLC file, neither replace nor insert, page 1", flictest::SimpleFlc(oldPages),
         kSaveOptionMask, 1},
        {"an FLC file, page 0", flictest::SimpleFlc(oldPages), 0, 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.Path("over.flc");
        flictest::WriteFile(path, c.old);
        SaveHost host(picture);
        EXPECT_EQ(host.Save(path, c.options, c.page), 1) << c.name;
        EXPECT_EQ(host.beginCalls, 1);
        EXPECT_EQ(host.endCalls, 1);
        EXPECT_EQ(flictest::ReadFile(path), fresh) << c.name;
    }
    // A missing file always starts with page 1, whatever the options say.
    SaveHost host(picture);
    ASSERT_EQ(host.Save(dir.Path("new.flc"), kSaveOptionReplace, 5), 1);
    EXPECT_EQ(flictest::ReadFile(dir.Path("new.flc")), fresh);
}

TEST(FltSave, AppendedDeltaOfABottomUpHostKeepsItsRowOrder) {
    // Nearly uniform pages, so the appended page is stored as a delta taken
    // from the work bitmap rather than as a full frame.
    TestImage first = flictest::PatternImage(16, 6, 1);
    // The marks sit in opposite corners of the picture: index 2 is in the top row, and 5 * 16 + 3
    // = 83 is column 3 of the bottom row. A delta built upside down would put the change in row 0.
    std::fill(first.pixels.begin(), first.pixels.end(), 5);
    first.pixels[2] = 7;
    TestImage second = first;
    second.pixels[5 * 16 + 3] = 9;
    TempDir dir;
    const std::string path = dir.Path("pages.flc");
    SaveHost one(first, kViewBottomUp), two(second, kViewBottomUp);
    ASSERT_EQ(one.Save(path), 1);
    ASSERT_EQ(two.Save(path, 0, 2), 1);
    const std::vector<edittest::FrameInfo> frames = edittest::Frames(flictest::ReadFile(path));
    // Two pages and the ring frame. The appended page carries a palette chunk even though its
    // colours equal those of the first.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].types, (std::vector<uint16_t>{kChunkColor256, kChunkDeltaFlc}));
    edittest::ExpectPages(path, {first, second});
}

// A host whose image is its own record with unpadded lines, not a kernel
// bitmap: its row buffer is exactly one line of the image.
struct UnpaddedHost {
    // A width of 5 is not a multiple of 4. A line rounded up to 4-byte steps would take 8 bytes
    // and run 3 past the end of the row buffer.
    static constexpr int32_t kWidth = 5, kHeight = 3;
    BitmapRecord request{};
    BitmapRecord image{};
    SaveBeginRecord beginRecord{};
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kWidth * kHeight);
    // A separate heap block of exactly one line, so that a memory checker can notice a write of
    // even one byte too many.
    std::unique_ptr<uint8_t[]> rowBuffer = std::make_unique<uint8_t[]>(kWidth);

    UnpaddedHost() {
        request.recordSize = image.recordSize = sizeof(BitmapRecord);
        request.width = image.width = kWidth;
        request.height = image.height = kHeight;
        request.bitsPerPixel = image.bitsPerPixel = 8;
        image.bytesPerLine = kWidth;
        beginRecord.recordSize = sizeof beginRecord;
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(40 + i);
        // The callbacks are plain functions without a context pointer, so they find the host
        // through this static. Only one host may live at a time, and copying is forbidden because
        // a copy's destructor would clear the pointer.
        current = this;
    }
    ~UnpaddedHost() { current = nullptr; }
    UnpaddedHost(const UnpaddedHost&) = delete;
    UnpaddedHost& operator=(const UnpaddedHost&) = delete;
    // Also checks that the module passes back the very bitmap record the request named, compared
    // by address.
    static UnpaddedHost* Of(BitmapRecord* request) {
        EXPECT_EQ(request, &current->request);
        return current;
    }
    static inline UnpaddedHost* current = nullptr;
    static int32_t Begin(BitmapRecord* request, BitmapRecord** image, int32_t, uint32_t*,
                         uint8_t** rowBuffer, int32_t, int32_t, int32_t,
                         SaveBeginRecord** beginRecord) {
        UnpaddedHost* host = Of(request);
        *image = &host->image;
        *rowBuffer = host->rowBuffer.get();
        *beginRecord = &host->beginRecord;
        return 1;
    }
    // Nothing to release: the image, row buffer and begin record that Begin handed out are members
    // of the host and live as long as it does.
    static int32_t End(BitmapRecord*, BitmapRecord**, uint32_t*, uint8_t**, SaveBeginRecord**) {
        return 1;
    }
    static int32_t GetRow(BitmapRecord* request, BitmapRecord*, uint8_t* buffer, int32_t row,
                          int32_t, uint32_t, int32_t, int32_t, SaveBeginRecord*) {
        // Copies exactly 5 bytes, counting rows from the top, so the page read back must equal the
        // pixel vector as it stands.
        std::memcpy(buffer, Of(request)->pixels.data() + size_t(row) * kWidth, kWidth);
        return 1;
    }
};

TEST(FltSave, ReadsAnUnpaddedHostImageWithinItsRowBuffer) {
    TempDir dir;
    const std::string path = dir.Path("unpadded.flc");
    TestImage first = flictest::PatternImage(UnpaddedHost::kWidth, UnpaddedHost::kHeight, 2);
    // UnpaddedHost sets no colours in its image record, so the page it appends has an all-zero
    // palette. Page one gets the same, and the expected second page can be a copy with other
    // pixels.
    first.palette.assign(first.palette.size(), 0);
    SaveHost pageOne(first);
    ASSERT_EQ(pageOne.Save(path), 1);

    // Appending builds the work bitmap from the host's rows.
    UnpaddedHost host;
    // Page 2 of a file with one page makes this an append.
    SaveOptions options{0, 2, nullptr, nullptr};
    SaveRequest request{};
    request.fileName = path.c_str();
    request.bitmap = &host.request;
    request.bitsPerPixel = 8;
    request.format = kFormatFlc;
    request.saveOptions = &options;
    request.begin = UnpaddedHost::Begin;
    request.end = UnpaddedHost::End;
    request.getRow = UnpaddedHost::GetRow;
    ASSERT_EQ(fltSave(&request), 1);
    TestImage second = first;
    second.pixels = host.pixels;
    edittest::ExpectPages(path, {first, second});
}

// Repeats one save while SweepFaults makes kernel operations fail, once with no file present and
// once over an old one.
TEST(FltSave, FirstPageSaveWithAStampSurvivesEveryKernelFault) {
    TestImage picture = flictest::PatternImage(21, 9, 4);
    BitmapRecord stampSource = flictest::MakeTestBitmap(flictest::PatternImage(150, 80, 5));
    const Bytes oldFile = flictest::SimpleFlc({flictest::PatternImage(30, 20, 1),
                                               flictest::PatternImage(30, 20, 2)});
    TempDir dir;
    const std::string path = dir.Path("sweep.flc");
    // One host serves every run, so the limit of one begin call per save holds only as long as
    // Save starts the counters afresh.
    SaveHost host(picture);
    for (bool overOldFile : {false, true}) {
        SCOPED_TRACE(overOldFile ? "over an old file" : "new file");
        int64_t runs = flictest::SweepFaults(
            [&] {
                if (overOldFile) {
                    // Each run needs the same starting state, since the run before may have
                    // written the file completely or in part.
                    flictest::WriteFile(path, oldFile);
                } else {
                    std::remove(path.c_str());
                }
            },
            [&] { return host.Save(path, 0, 1, &stampSource); },
            [&](const flictest::SweepCase& sweep) {
                // A fault may strike before begin is reached, so zero calls are fine as long as
                // end matches.
                EXPECT_LE(host.beginCalls, 1);
                EXPECT_EQ(host.endCalls, host.beginCalls);
                if (sweep.result == 1) {
                    // A failed first open only means the file is written
                    // afresh; the release after a successful writer is not looked at.
                    EXPECT_TRUE(sweep.kind == kKernOpOpen || sweep.kind == kKernOpBitmap);
                    ExpectLoadsBack(path, picture);
                    return;
                }
                // The host turns a failed row copy of its own into -7.
                // A file's identity only decides whether remembered pages
                // may be trusted, so its failure never fails a save.
                const int32_t expected[kKernOpCount] = {-1, -14, -7, -5, -4, -77, 1};
                if (sweep.kind == kKernOpBitmap && sweep.result == -7) return;
                // The table is indexed by the kind of operation that failed, so its entries must
                // stay in the order of the kKernOp constants.
                EXPECT_EQ(sweep.result, expected[sweep.kind]);
            });
        // Guards against a sweep that ends early and passes without having tried more than a few
        // faults.
        EXPECT_GT(runs, 20);
    }
    flictest::FreeTestBitmap(stampSource);
}

} // namespace
