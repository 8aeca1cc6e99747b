#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

namespace flictest {

void Put8(Bytes& out, uint8_t value) { out.push_back(value); }

void Put16(Bytes& out, uint16_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void Put32(Bytes& out, uint32_t value) {
    Put16(out, uint16_t(value));
    Put16(out, uint16_t(value >> 16));
}

void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

uint16_t Get16(const Bytes& in, size_t offset) {
    return uint16_t(in.at(offset) | (in.at(offset + 1) << 8));
}

uint32_t Get32(const Bytes& in, size_t offset) {
    return Get16(in, offset) | (uint32_t(Get16(in, offset + 2)) << 16);
}

Bytes Chunk(uint16_t type, const Bytes& body) {
    Bytes out;
    Put32(out, uint32_t(body.size() + 6));
    Put16(out, type);
    Append(out, body);
    return out;
}

Bytes Frame(const std::vector<Bytes>& chunks, uint16_t type) {
    Bytes body;
    for (const Bytes& chunk : chunks) Append(body, chunk);
    Bytes out;
    Put32(out, uint32_t(body.size() + 16));
    Put16(out, type);
    Put16(out, uint16_t(chunks.size()));
    out.resize(16, 0);
    Append(out, body);
    return out;
}

Bytes RawFrame(uint16_t type, const Bytes& body) {
    Bytes out;
    Put32(out, uint32_t(body.size() + 16));
    Put16(out, type);
    Put16(out, 0);
    out.resize(16, 0);
    Append(out, body);
    return out;
}

Bytes Header(const HeaderFields& fields, uint32_t fileSize, uint16_t frameCount) {
    Bytes out;
    Put32(out, fileSize);
    Put16(out, fields.magic);
    Put16(out, frameCount);
    Put16(out, fields.width);
    Put16(out, fields.height);
    Put16(out, fields.depth);
    Put16(out, 3);
    Put32(out, fields.speed);
    out.resize(80, 0);
    Put32(out, fields.firstFrameOffset);
    Put32(out, fields.secondFrameOffset);
    out.resize(128, 0);
    return out;
}

Bytes Flic(const HeaderFields& fields, const std::vector<Bytes>& frames) {
    size_t length = 128;
    for (const Bytes& frame : frames) length += frame.size();
    uint16_t count = uint16_t(fields.frames >= 0 ? fields.frames : int32_t(frames.size()));
    uint32_t size = fields.size >= 0 ? uint32_t(fields.size) : uint32_t(length);
    Bytes out = Header(fields, size, count);
    for (const Bytes& frame : frames) Append(out, frame);
    return out;
}

Bytes PaletteBody(const std::vector<PalettePacket>& packets) {
    Bytes out;
    Put16(out, uint16_t(packets.size()));
    for (const PalettePacket& packet : packets) {
        Put8(out, packet.skip);
        Put8(out, uint8_t(packet.colours.size() / 3)); // 256 colours wrap to 0
        Append(out, packet.colours);
    }
    return out;
}

Bytes FullPaletteBody(const Bytes& rgb768) { return PaletteBody({{0, rgb768}}); }

Bytes ByteRunBody(const Bytes& pixels, int width, int height) {
    Bytes out;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + size_t(y) * width;
        Bytes line;
        int packets = 0;
        for (int x = 0; x < width;) {
            int n = std::min(width - x, 127);
            Put8(line, uint8_t(-n));
            line.insert(line.end(), row + x, row + x + n);
            x += n;
            ++packets;
        }
        Put8(out, uint8_t(packets));
        Append(out, line);
    }
    return out;
}

Bytes FullDeltaFlcBody(const Bytes& to, int width, int height) {
    Bytes out;
    Put16(out, uint16_t(height));
    int words = width / 2;
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = to.data() + size_t(y) * width;
        if (width % 2) Put16(out, uint16_t(0x8000 | row[width - 1]));
        int packets = (words + 126) / 127;
        Put16(out, uint16_t(packets));
        for (int k = 0; k < words;) {
            int n = std::min(words - k, 127);
            Put8(out, 0);
            Put8(out, uint8_t(n));
            out.insert(out.end(), row + 2 * k, row + 2 * (k + n));
            k += n;
        }
    }
    return out;
}

TestImage PatternImage(int width, int height, uint32_t seed) {
    TestImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(size_t(width) * height);
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1103515245u + 12345u;
        // Mostly smooth bands with some noise, so runs and literals both occur.
        size_t x = i % (width ? width : 1), y = i / (width ? width : 1);
        image.pixels[i] = (state >> 28) < 3 ? uint8_t(state >> 16) : uint8_t((x / 5 + y / 3 + seed) & 0xFF);
    }
    image.palette.resize(768);
    for (int c = 0; c < 256; ++c) {
        image.palette[3 * c] = uint8_t(c * 7 + seed);
        image.palette[3 * c + 1] = uint8_t(c * 13 + seed * 3);
        image.palette[3 * c + 2] = uint8_t(255 - c + seed);
    }
    return image;
}

Bytes SimpleFlc(const std::vector<TestImage>& pages, uint32_t speed) {
    std::vector<Bytes> frames;
    for (const TestImage& page : pages)
        frames.push_back(Frame({Chunk(4, FullPaletteBody(page.palette)),
                                Chunk(15, ByteRunBody(page.pixels, page.width, page.height))}));
    if (!pages.empty())
        frames.push_back(Frame({Chunk(7, FullDeltaFlcBody(pages[0].pixels, pages[0].width,
                                                         pages[0].height))}));
    HeaderFields fields;
    fields.width = uint16_t(pages.empty() ? 8 : pages[0].width);
    fields.height = uint16_t(pages.empty() ? 4 : pages[0].height);
    fields.frames = int32_t(pages.size());
    fields.speed = speed;
    if (!frames.empty()) fields.secondFrameOffset = uint32_t(128 + frames[0].size());
    return Flic(fields, frames);
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "flictest-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::string TempDir::Path(const std::string& name) const { return root_ + "/" + name; }

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

std::string SamplesDir() {
    std::string dir = FLIC_SAMPLES_DIR;
    return std::filesystem::is_directory(dir) ? dir : std::string();
}

// --- Loading --------------------------------------------------------------------

namespace {

struct RowSink {
    LoadedPage* page;
};

int32_t CollectRow(void* context, BitmapRecord* bitmap, const uint8_t* row, uint32_t flags,
                   int32_t rowNumber, int32_t rowCount, void*) {
    auto* sink = static_cast<RowSink*>(context);
    EXPECT_EQ(rowCount, 1);
    EXPECT_EQ(size_t(rowNumber), sink->page->rowFlags.size());
    sink->page->rowFlags.push_back(flags);
    sink->page->pixels.insert(sink->page->pixels.end(), row, row + bitmap->width);
    return 1;
}

} // namespace

FlicReader::FlicReader(const std::string& path) : path_(path) {
    int32_t handle = kernFileOpen(path.c_str(), kKernOpenRead, kKernPermitRead);
    if (handle < 0) {
        infoResult_ = kFltErrOpenLoad;
        return;
    }
    InfoRequest request{handle, &info_, &filterData_, &options_};
    options_.requestedPage = 1;
    infoResult_ = fltInfo(&request);
    kernFileClose(handle);
}

FlicReader::~FlicReader() {
    if (filterData_.decodeState) fltFreeData(filterData_.decodeState, nullptr);
}

LoadedPage FlicReader::Load(int32_t page) {
    LoadedPage loaded;
    BitmapRecord bitmap{};
    bitmap.recordSize = sizeof(BitmapRecord);
    RowSink sink{&loaded};
    options_.requestedPage = page;
    LoadRequest request{path_.c_str(), &bitmap, CollectRow, nullptr, &sink, &filterData_,
                        &options_};
    loaded.result = fltLoad(&request);
    loaded.frameDelay = bitmap.frameDelay;
    loaded.width = bitmap.width;
    loaded.height = bitmap.height;
    loaded.palette.resize(768);
    for (int c = 0; c < 256; ++c) {
        loaded.palette[3 * c] = bitmap.palette[c][2];
        loaded.palette[3 * c + 1] = bitmap.palette[c][1];
        loaded.palette[3 * c + 2] = bitmap.palette[c][0];
    }
    return loaded;
}

std::vector<LoadedPage> LoadAllPages(const std::string& path) {
    std::vector<LoadedPage> pages;
    FlicReader reader(path);
    if (reader.infoResult() != 1) return pages;
    for (int32_t p = 1; p <= reader.info().totalPages; ++p) pages.push_back(reader.Load(p));
    return pages;
}

// --- Saving -----------------------------------------------------------------------

namespace {
std::map<const BitmapRecord*, SaveHost*>& Hosts() {
    static std::map<const BitmapRecord*, SaveHost*> hosts;
    return hosts;
}
} // namespace

BitmapRecord MakeTestBitmap(const TestImage& image, int32_t viewPerspective) {
    BitmapRecord bitmap{};
    uint8_t palette[256][4] = {};
    for (int c = 0; c < 256 && size_t(3 * c + 2) < image.palette.size(); ++c) {
        palette[c][0] = image.palette[3 * c + 2];
        palette[c][1] = image.palette[3 * c + 1];
        palette[c][2] = image.palette[3 * c];
    }
    int32_t created = kernBitmapCreate(&bitmap, sizeof(BitmapRecord), 1, image.width,
                                       image.height, 8, 1, &palette[0][0], viewPerspective, 0, 0);
    EXPECT_EQ(created, 1);
    for (int32_t y = 0; y < image.height; ++y) {
        int32_t stored = viewPerspective == kViewBottomUp ? image.height - 1 - y : y;
        EXPECT_EQ(kernBitmapPutRow(&bitmap, image.pixels.data() + size_t(y) * image.width, stored,
                                   image.width),
                  image.width);
    }
    return bitmap;
}

void FreeTestBitmap(BitmapRecord& bitmap) {
    if (bitmap.flags & kBitmapStorageAllocated) kernBitmapFree(&bitmap);
}

SaveHost::SaveHost(const TestImage& picture, int32_t viewPerspective) {
    image = MakeTestBitmap(picture, viewPerspective);
    requestBitmap = image;
    requestBitmap.pixels = nullptr;
    requestBitmap.flags = 0;
    beginRecord.recordSize = sizeof(SaveBeginRecord);
    std::memcpy(beginRecord.palette, image.palette, sizeof(beginRecord.palette));
    rowBuffer.resize(size_t(image.bytesPerLine > 0 ? image.bytesPerLine : 1));
    Hosts()[&requestBitmap] = this;
}

SaveHost::~SaveHost() {
    Hosts().erase(&requestBitmap);
    FreeTestBitmap(image);
}

int32_t SaveHost::Save(const std::string& fileName, uint32_t optionFlags, int32_t page,
                       BitmapRecord* stampSource, uint32_t requestFlags) {
    beginCalls = endCalls = getRowCalls = 0;
    rowsAsked.clear();
    options_ = SaveOptions{optionFlags, page};
    request_ = SaveRequest{};
    request_.fileName = fileName.c_str();
    request_.bitmap = &requestBitmap;
    request_.bitsPerPixel = 8;
    request_.format = kFormatFlc;
    request_.flags = requestFlags;
    request_.callbackValue1 = 11;
    request_.callbackValue2 = 22;
    request_.stampSource = stampSource;
    request_.saveOptions = &options_;
    request_.begin = Begin;
    request_.end = End;
    request_.getRow = GetRow;
    int32_t result = fltSave(&request_);
    request_.fileName = nullptr; // the name does not outlive the call
    return result;
}

int32_t SaveHost::Begin(BitmapRecord* request, BitmapRecord** imageOut, int32_t bits,
                        uint32_t* flags, uint8_t** rowBufferOut, int32_t one, int32_t value1,
                        int32_t value2, SaveBeginRecord** beginRecordOut) {
    SaveHost* host = Hosts().at(request);
    ++host->beginCalls;
    EXPECT_EQ(bits, 8);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(value1, 11);
    EXPECT_EQ(value2, 22);
    *imageOut = &host->image;
    *rowBufferOut = host->rowBuffer.data();
    *beginRecordOut = &host->beginRecord;
    *flags |= host->beginSetsFlags;
    return host->beginResult;
}

int32_t SaveHost::End(BitmapRecord* request, BitmapRecord** imageOut, uint32_t*, uint8_t**,
                      SaveBeginRecord**) {
    SaveHost* host = Hosts().at(request);
    ++host->endCalls;
    EXPECT_EQ(*imageOut, &host->image);
    return 1;
}

int32_t SaveHost::GetRow(BitmapRecord* request, BitmapRecord* imageIn, uint8_t* buffer,
                         int32_t row, int32_t one, uint32_t, int32_t value1, int32_t value2,
                         SaveBeginRecord* beginRecordIn) {
    SaveHost* host = Hosts().at(request);
    EXPECT_EQ(imageIn, &host->image);
    EXPECT_EQ(beginRecordIn, &host->beginRecord);
    EXPECT_EQ(one, 1);
    EXPECT_EQ(value1, 11);
    EXPECT_EQ(value2, 22);
    int32_t call = host->getRowCalls++;
    host->rowsAsked.push_back(row);
    if (call == host->failGetRowAt) return host->getRowFailure;
    int32_t copied = kernBitmapGetRow(imageIn, buffer, row, imageIn->bytesPerLine);
    return copied == imageIn->bytesPerLine ? 1 : -7;
}

// --- Fault sweep ------------------------------------------------------------------

int64_t SweepFaults(const std::function<void()>& prepare, const std::function<int32_t()>& run,
                    const std::function<void(const SweepCase&)>& check) {
    constexpr int32_t kInjectedBitmapCode = -77;
    prepare();
    kernTestClearFaults();
    int64_t baseline = kernTestLiveBlocks(nullptr);
    kernTestResetCounts();
    run();
    int64_t counts[kKernOpCount];
    for (int kind = 0; kind < kKernOpCount; ++kind)
        counts[kind] = kernTestOperationCount(KernOperation(kind));
    int64_t runs = 0;
    for (int kind = 0; kind < kKernOpCount; ++kind) {
        for (int64_t nth = 1; nth <= counts[kind]; ++nth) {
            prepare();
            baseline = kernTestLiveBlocks(nullptr);
            kernTestInjectFault(KernOperation(kind), nth, kInjectedBitmapCode);
            int32_t result = run();
            kernTestClearFaults();
            ++runs;
            SCOPED_TRACE("fault kind " + std::to_string(kind) + " at operation " +
                         std::to_string(nth) + " gave " + std::to_string(result));
            EXPECT_EQ(kernTestLiveBlocks("Common\\Flic"), 0);
            EXPECT_EQ(kernTestLiveBlocks("Common\\FlicTool"), 0);
            EXPECT_LE(kernTestLiveBlocks(nullptr), baseline);
            EXPECT_EQ(kernTestOpenHandles(), 0);
            if (check) check(SweepCase{KernOperation(kind), nth, result});
        }
    }
    return runs;
}

} // namespace flictest
