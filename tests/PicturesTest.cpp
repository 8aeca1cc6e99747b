// The host's picture stages on their own: PNG decoding from memory, the
// nearest palette colour, the three ways of mapping to a palette, the
// bounded colour count, and scaling to the pages' size (linear light,
// alpha, bars, palette pictures).
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "flic/Pictures/Dither.h"
#include "flic/Pictures/Picture.h"
#include "flic/Pictures/PngInput.h"
#include "flic/Pictures/Quantize.h"
#include "flic/Pictures/Resize.h"
#include "support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An 8-bit palette PNG written by libpng with every row in `filter` (one of
// PNG_FILTER_*), its image data in IDAT chunks of at most `idatBytes`, the
// first `alphaCount` entries given alpha, and a tEXt chunk when `text`.
Bytes PalettePngWithFilter(int filter, size_t idatBytes, int alphaCount, bool text) {
    constexpr int kWidth = 37, kHeight = 23;
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(kHeight);
    Bytes pixels(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            pixels[size_t(y * kWidth + x)] = uint8_t(x * 7 + y * 3 + (x * y) % 11);
    for (int y = 0; y < kHeight; ++y) rows[size_t(y)] = &pixels[size_t(y * kWidth)];
    std::vector<png_color> palette(256);
    for (size_t c = 0; c < palette.size(); ++c)
        palette[c] = png_color{uint8_t(c), uint8_t(255 - c), uint8_t(c * 5)};
    Bytes alpha(static_cast<size_t>(alphaCount));
    for (size_t c = 0; c < alpha.size(); ++c) alpha[c] = uint8_t(c * 40);
    png_text note{};
    note.compression = PNG_TEXT_COMPRESSION_NONE;
    note.key = const_cast<char*>("Comment");
    note.text = const_cast<char*>("written for a test");
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t count) {
            auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
            bytes->insert(bytes->end(), data, data + count);
        },
        nullptr);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, palette.data(), int(palette.size()));
    if (alphaCount > 0) png_set_tRNS(png, info, alpha.data(), alphaCount, nullptr);
    if (text) png_set_text(png, info, &note, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filter);
    png_set_compression_buffer_size(png, idatBytes);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The same PNG through libpng alone: reading it through a read function
// never takes the way around libpng.
struct MemoryPng {
    const Bytes* bytes;
    size_t taken = 0;
};

bool DecodeThroughLibpng(const Bytes& bytes, SourcePicture& picture, std::string& error) {
    MemoryPng memory{&bytes};
    auto read = [](png_structp png, png_bytep out, size_t count) {
        auto& from = *static_cast<MemoryPng*>(png_get_io_ptr(png));
        if (count > from.bytes->size() - from.taken) png_error(png, "Read Error");
        std::copy_n(from.bytes->begin() + std::ptrdiff_t(from.taken), count, out);
        from.taken += count;
    };
    return DecodePngStream(read, &memory, bytes.size(), kDefaultPixelBudget, picture, error);
}

// Sets the CRC of the chunk whose body starts at `body`, `length` bytes:
// the CRC-32 of its type and body, bit by bit.
void MendCrc(Bytes& png, size_t body, uint32_t length) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t at = body - 4; at < body + length; ++at) {
        crc ^= png[at];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
    for (int k = 0; k < 4; ++k) png[body + length + size_t(k)] = uint8_t(crc >> (24 - 8 * k));
}

// PNGs decoded from memory or from their files come out as libpng reads
// them, whatever their filters, chunks and damage: the same picture, or the
// same error.
TEST(PngDecoding, FromMemoryAsLibpngReadsIt) {
    struct Case {
        const char* what;
        Bytes png;
    };
    std::vector<Case> cases;
    const std::pair<const char*, int> filters[] = {
        {"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB},     {"up", PNG_FILTER_UP},
        {"average", PNG_FILTER_AVG}, {"paeth", PNG_FILTER_PAETH}, {"mixed", PNG_ALL_FILTERS}};
    for (const auto& [name, filter] : filters) {
        cases.push_back({name, PalettePngWithFilter(filter, 8192, 0, false)});
        cases.push_back({name, PalettePngWithFilter(filter, 60, 30, false)});
    }
    cases.push_back({"a text chunk", PalettePngWithFilter(PNG_ALL_FILTERS, 8192, 5, true)});
    // Damage to the one IDAT chunk of a PNG.
    const Bytes good = PalettePngWithFilter(PNG_FILTER_PAETH, 8192, 0, false);
    const std::string idatType = "IDAT";
    const size_t idat =
        size_t(std::search(good.begin(), good.end(), idatType.begin(), idatType.end()) -
               good.begin()) +
        4;
    ASSERT_LT(idat, good.size());
    const uint32_t idatLength = uint32_t(good[idat - 8]) << 24 | uint32_t(good[idat - 7]) << 16 |
                                uint32_t(good[idat - 6]) << 8 | good[idat - 5];
    Bytes crc = good;
    crc[idat + idatLength] ^= 1;
    cases.push_back({"a wrong CRC", crc});
    Bytes adler = good;
    adler[idat + idatLength - 1] ^= 1;
    MendCrc(adler, idat, idatLength);
    cases.push_back({"a wrong Adler-32", adler});
    Bytes stream = good;
    stream[idat + 10] ^= 0x55;
    MendCrc(stream, idat, idatLength);
    cases.push_back({"a damaged stream", stream});
    cases.push_back({"cut short", Bytes(good.begin(), good.end() - 30)});
    flictest::TempDir dir;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        ASSERT_FALSE(test.png.empty());
        SourcePicture expected, got, fromFile;
        std::string expectedError, error, fileError;
        const bool read = DecodeThroughLibpng(test.png, expected, expectedError);
        EXPECT_EQ(DecodePngBytes(test.png.data(), test.png.size(), got, error), read) << error;
        flictest::WriteFile(dir.Path("test.png"), test.png);
        EXPECT_EQ(DecodePng(dir.Path("test.png"), fromFile, fileError), read) << fileError;
        EXPECT_EQ(fileError, error);
        EXPECT_EQ(fromFile.samples, got.samples);
        EXPECT_EQ(fromFile.palette, got.palette);
        EXPECT_EQ(fromFile.alpha, got.alpha);
        // A file cut short is named by its length from memory, which a read
        // function cannot tell libpng.
        if (std::string(test.what) != "cut short") {
            EXPECT_EQ(error, expectedError);
        }
        if (!read) continue;
        EXPECT_EQ(got.width, expected.width);
        EXPECT_EQ(got.height, expected.height);
        EXPECT_EQ(got.channels, expected.channels);
        EXPECT_EQ(got.samples, expected.samples);
        EXPECT_EQ(got.palette, expected.palette);
        EXPECT_EQ(got.alpha, expected.alpha);
        EXPECT_EQ(got.paletteCount, expected.paletteCount);
    }
}

int Distance(const uint8_t* a, const uint8_t* b) {
    int sum = 0;
    for (int k = 0; k < 3; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return sum;
}

// The nearest usable entry by looking at every one (the lowest of equals).
int NearestByHand(const Bytes& palette, const std::bitset<256>& usable, const uint8_t* colour) {
    int best = -1;
    for (int entry = 0; entry < 256; ++entry)
        if (usable[size_t(entry)] &&
            (best < 0 || Distance(&palette[size_t(3 * entry)], colour) <
                             Distance(&palette[size_t(3 * best)], colour)))
            best = entry;
    return best;
}

TEST(NearestColour, FindsWhatLookingAtEveryEntryFinds) {
    std::mt19937 random(7);
    struct Case {
        const char* what;
        int entries;
        int levels; // channel values are multiples of 255 / (levels - 1): repeats when few
    };
    const Case cases[] = {{"one entry", 1, 256},
                          {"a few", 5, 256},
                          {"a full palette", 256, 256},
                          {"many entries of the same colours", 200, 4},
                          {"a grey ramp", 64, 256}};
    for (const Case& c : cases)
        for (bool fewQuestions : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fewQuestions ? ", few questions" : ""));
            Bytes palette(768, 0);
            std::bitset<256> usable;
            for (int i = 0; i < c.entries; ++i) {
                const int entry = int(random() % 256);
                usable.set(size_t(entry));
                for (int k = 0; k < 3; ++k)
                    palette[size_t(3 * entry + k)] =
                        uint8_t(int(random() % uint32_t(c.levels)) * 255 / (c.levels - 1));
                if (std::string(c.what) == "a grey ramp")
                    for (int k = 0; k < 3; ++k) palette[size_t(3 * entry + k)] = uint8_t(4 * i);
            }
            NearestColour nearest(palette.data(), usable, fewQuestions);
            for (int q = 0; q < 20000; ++q) {
                const uint8_t colour[3] = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
                ASSERT_EQ(nearest.Find(colour[0], colour[1], colour[2]),
                          NearestByHand(palette, usable, colour))
                    << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]);
            }
        }
}

// A palette of eight colours and a picture of `width` x `height` pixels of
// red, green, blue and alpha.
struct Mapping {
    Bytes palette = Bytes(768, 0);
    std::bitset<256> usable;
    int32_t width = 0, height = 0;
    Bytes rgba;

    Mapping(int32_t w, int32_t h) : width(w), height(h), rgba(size_t(4 * w * h), 255) {
        for (int entry = 0; entry < 8; ++entry) {
            usable.set(size_t(entry));
            for (int k = 0; k < 3; ++k)
                palette[size_t(3 * entry + k)] = uint8_t(entry & (1 << k) ? 255 : 0);
        }
    }
    uint8_t* At(int32_t x, int32_t y) { return &rgba[size_t(4 * (y * width + x))]; }
    Bytes Map(Dithering dithering, uint8_t transparentIndex = 0) const {
        Bytes indices(size_t(width * height));
        MapColours(rgba.data(), width, height, palette.data(), usable, dithering,
                   transparentIndex, indices.data());
        return indices;
    }
    // The average over an area of what the indices show, a channel.
    double Shown(const Bytes& indices, int channel, int32_t x0, int32_t x1) const {
        double sum = 0;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = x0; x < x1; ++x)
                sum += palette[size_t(3 * indices[size_t(y * width + x)] + channel)];
        return sum / double((x1 - x0) * height);
    }
};

TEST(MapColours, PaletteColoursStayAndInBetweenColoursAverageOut) {
    for (Dithering dithering : {Dithering::kNone, Dithering::kDiffusion, Dithering::kOrdered}) {
        SCOPED_TRACE(int(dithering));
        // Left: the palette's colours in stripes; right: grey 25 %, 50 % and
        // 75 % of the way from black to white, in flat blocks of 16 x 16.
        Mapping mapping(16 + 48, 16);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 64; ++x) {
                uint8_t* pixel = mapping.At(x, y);
                if (x < 16) {
                    for (int k = 0; k < 3; ++k) pixel[k] = (x / 2) & (1 << k) ? 255 : 0;
                } else {
                    pixel[0] = pixel[1] = pixel[2] = uint8_t((x - 16) / 16 * 64 + 64);
                }
            }
        const Bytes indices = mapping.Map(dithering);
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(indices[size_t(y * 64 + x)], (x / 2) % 8) << x << "," << y;
        if (dithering == Dithering::kNone) continue;
        // Inside each block (diffusion leaves the pixels at an edge, between
        // the blocks, their nearest colour).
        for (int block = 0; block < 3; ++block)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(mapping.Shown(indices, k, 17 + 16 * block, 31 + 16 * block),
                            64.0 * block + 64, 8)
                    << "block " << block;
    }
}

TEST(MapColours, OrderedDitheringGivesAColourTheSameIndicesWhereverItStays) {
    // Two pictures of the same in-between colours, the second with a band
    // changed: outside the band, ordered dithering gives the same indices.
    Mapping first(48, 24), second(48, 24);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 48; ++x) {
            uint8_t* a = first.At(x, y);
            uint8_t* b = second.At(x, y);
            a[0] = b[0] = uint8_t(5 * x);
            a[1] = b[1] = uint8_t(10 * y);
            a[2] = b[2] = 100;
            if (y >= 8 && y < 12) b[2] = 200;
        }
    const Bytes before = first.Map(Dithering::kOrdered), after = second.Map(Dithering::kOrdered);
    for (int32_t y = 0; y < 24; ++y) {
        if (y >= 8 && y < 12) continue;
        for (int32_t x = 0; x < 48; ++x)
            ASSERT_EQ(before[size_t(y * 48 + x)], after[size_t(y * 48 + x)]) << x << "," << y;
    }
}

TEST(MapColours, TransparentPixelsTakeTheirIndexAndPassOnNoError) {
    // Columns 0-3 transparent; the rest a flat colour between two entries.
    for (Dithering dithering : {Dithering::kNone, Dithering::kDiffusion, Dithering::kOrdered}) {
        SCOPED_TRACE(int(dithering));
        Mapping keyed(16, 8), alone(12, 8);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x) {
                uint8_t* pixel = keyed.At(x, y);
                pixel[0] = pixel[1] = pixel[2] = x < 4 ? 255 : 100;
                pixel[3] = x < 4 ? 0 : 255;
                if (x >= 4) std::copy_n(pixel, 4, alone.At(x - 4, y));
            }
        const Bytes indices = keyed.Map(dithering, 200), rest = alone.Map(dithering);
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 16; ++x)
                ASSERT_EQ(indices[size_t(y * 16 + x)],
                          x < 4 ? 200 : rest[size_t(y * 12 + x - 4)])
                    << x << "," << y;
    }
}

Bytes Pixels(const std::vector<uint32_t>& colours) {
    Bytes rgba;
    for (uint32_t colour : colours)
        rgba.insert(rgba.end(), {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 255});
    return rgba;
}

TEST(ColourHistogram, StaysBoundedAndDoesNotDependOnTheOrder) {
    // Twice as many colours as the table holds, counted in two orders.
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 2 * ColourHistogram::kMostColours; ++i)
        colours.push_back((i * 2654435761u) & 0xFFFFFF);
    colours.insert(colours.end(), 1000, 0x123456); // one colour often
    ColourHistogram forwards, backwards;
    const Bytes rgba = Pixels(colours);
    forwards.Add(rgba.data(), colours.size());
    std::reverse(colours.begin(), colours.end());
    const Bytes reversed = Pixels(colours);
    backwards.Add(reversed.data(), colours.size());
    const ColourCounts counts = forwards.Counts();
    EXPECT_EQ(counts, backwards.Counts());
    EXPECT_LE(counts.size(), ColourHistogram::kMostColours);
    uint64_t total = 0;
    for (const auto& [colour, count] : counts) total += count;
    EXPECT_EQ(total, colours.size());

    // Few colours are counted exactly, the same added as counts.
    ColourHistogram few, again;
    const Bytes three = Pixels({0x102030, 0x102030, 0xFFFFFF, 0x000001});
    few.Add(three.data(), 4);
    again.Add(few.Counts());
    const ColourCounts exact = {
        {0xFF010000u, 1}, {0xFF302010u, 2}, {0xFFFFFFFFu, 1}}; // red in the low byte
    EXPECT_EQ(few.Counts(), exact);
    EXPECT_EQ(again.Counts(), exact);
}

TEST(ColourHistogram, MakesPalettesOfAtMostTheColoursAsked) {
    std::vector<uint32_t> colours;
    for (uint32_t i = 0; i < 4096; ++i) colours.push_back(i * 4099 & 0xFFFFFF);
    const Bytes rgba = Pixels(colours);
    ColourHistogram histogram;
    histogram.Add(rgba.data(), colours.size());
    for (int asked : {2, 16, 256}) {
        Bytes palette;
        int count = 0;
        std::string error;
        ASSERT_TRUE(histogram.MakePalette(asked, kPagePalette, palette, count, error))
            << error;
        EXPECT_GE(count, 2);
        EXPECT_LE(count, asked);
        EXPECT_EQ(palette.size(), 768u);
    }
}

TEST(AlignPalette, ColoursTakeTheirPlacesOfThePageBeforeAndThePageLooksTheSame) {
    // The page before has red at 7, green at 3, blue at 200; the new page's
    // own palette has blue, a new grey, red and a near green at 0 to 3, and
    // the key at 5.
    Bytes previous(768, 0);
    auto set = [](Bytes& palette, int entry, uint32_t colour) {
        palette[size_t(3 * entry)] = uint8_t(colour >> 16);
        palette[size_t(3 * entry + 1)] = uint8_t(colour >> 8);
        palette[size_t(3 * entry + 2)] = uint8_t(colour);
    };
    set(previous, 7, 0xFF0000);
    set(previous, 3, 0x00FF00);
    set(previous, 200, 0x0000FF);
    MadePage page;
    page.image.width = 6, page.image.height = 1;
    set(page.image.palette, 0, 0x0000FF);
    set(page.image.palette, 1, 0x808080);
    set(page.image.palette, 2, 0xFF0000);
    set(page.image.palette, 3, 0x00F000);
    set(page.image.palette, 5, 0xFF00FF);
    page.image.pixels = {0, 1, 2, 3, 5, 0};
    page.ownEntries = 0b1111;
    const MadePage before = page;
    AlignPalette(previous, page, 5);
    auto shown = [](const MadePage& made, size_t pixel) {
        return std::vector<int>(&made.image.palette[3 * size_t(made.image.pixels[pixel])],
                                &made.image.palette[3 * size_t(made.image.pixels[pixel]) + 3]);
    };
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(shown(page, i), shown(before, i)) << i;
    EXPECT_EQ(page.image.pixels[0], 200); // blue where it was
    EXPECT_EQ(page.image.pixels[2], 7);   // red
    EXPECT_EQ(page.image.pixels[3], 3);   // the near green where green was
    EXPECT_EQ(page.image.pixels[4], 5);   // the key stays
    EXPECT_EQ(page.ownEntries.count(), 4u);
    EXPECT_FALSE(page.ownEntries[5]);
    // Entries that no pixel shows keep the page before's colours.
    EXPECT_EQ(std::vector<int>(&page.image.palette[3 * 100], &page.image.palette[3 * 100 + 3]),
              std::vector<int>(&previous[3 * 100], &previous[3 * 100 + 3]));
}

// sRGB and linear light, as the sRGB standard defines them.
double ToLinear(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}
double ToSrgb(double light) {
    return light <= 0.0031308 ? 12.92 * light : 1.055 * std::pow(light, 1 / 2.4) - 0.055;
}

SourcePicture TrueColour(int32_t width, int32_t height, int channels) {
    SourcePicture picture;
    picture.width = width;
    picture.height = height;
    picture.channels = channels;
    picture.samples.assign(size_t(width * height * channels), 255);
    return picture;
}

uint8_t* SampleAt(SourcePicture& picture, int32_t x, int32_t y) {
    return &picture.samples[size_t((y * picture.width + x) * picture.channels)];
}

TEST(FitSource, ShrinksByAveragingTheLightEachPixelCovers) {
    // 6 x 4 pixels of varied colours to 3 x 2 (each pixel 2 x 2 of them) and
    // to 2 x 1 (3 x 4): every result the average in linear light, encoded
    // back to sRGB (a black and a white pixel give 188, not 128).
    SourcePicture source = TrueColour(6, 4, 3);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            uint8_t* pixel = SampleAt(source, x, y);
            pixel[0] = (x + y) % 2 ? 255 : 0;
            pixel[1] = uint8_t(40 * x + 10 * y);
            pixel[2] = uint8_t(x == 0 ? 30 : 220);
        }
    for (const auto& [width, height] : {std::pair{3, 2}, std::pair{2, 1}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        SourcePicture picture = source;
        std::string error;
        ASSERT_TRUE(FitSource(picture, width, height, {ResizeMode::kStretch}, error)) << error;
        ASSERT_EQ(picture.channels, 4);
        const int32_t across = 6 / width, down = 4 / height;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k) {
                    double light = 0;
                    for (int32_t v = 0; v < down; ++v)
                        for (int32_t u = 0; u < across; ++u)
                            light += ToLinear(SampleAt(source, x * across + u, y * down + v)[k] /
                                              255.0);
                    const double expected = 255 * ToSrgb(light / (across * down));
                    EXPECT_NEAR(SampleAt(picture, x, y)[k], expected, 1.0)
                        << "pixel " << x << "," << y << " channel " << k;
                    EXPECT_EQ(SampleAt(picture, x, y)[3], 255);
                }
    }
}

TEST(FitSource, FitLeavesBarsInTheBackgroundAndFillCutsTheOverhang) {
    // A 40 x 10 picture, red left half, blue right half, onto 20 x 20 pages.
    SourcePicture source = TrueColour(40, 10, 3);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            uint8_t* pixel = SampleAt(source, x, y);
            pixel[0] = x < 20 ? 255 : 0, pixel[1] = 0, pixel[2] = x < 20 ? 0 : 255;
        }
    std::string error;
    SourcePicture fitted = source;
    ASSERT_TRUE(FitSource(fitted, 20, 20, {ResizeMode::kFit, ResizeFilter::kAuto, 0x336699},
                          error))
        << error;
    // 20 x 5 in the middle: rows 7 to 11.
    for (int32_t y = 0; y < 20; ++y) {
        const uint8_t* pixel = SampleAt(fitted, 2, y);
        if (y < 7 || y > 11) {
            EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{0x33, 0x66, 0x99, 255}))
                << y;
        } else {
            EXPECT_EQ(pixel[0], 255) << y;
            EXPECT_EQ(SampleAt(fitted, 17, y)[2], 255) << y;
        }
    }
    // Fill: the middle 20 x 10 of the picture, stretched to 20 x 20: red on
    // the left, blue on the right, no bars.
    SourcePicture filled = source;
    ASSERT_TRUE(FitSource(filled, 20, 20, {ResizeMode::kFill}, error)) << error;
    for (int32_t y = 0; y < 20; ++y) {
        EXPECT_EQ(SampleAt(filled, 2, y)[0], 255) << y;
        EXPECT_EQ(SampleAt(filled, 17, y)[2], 255) << y;
    }
}

TEST(FitSource, TransparentPixelsLendNoColour) {
    // Opaque blue beside transparent red, shrunk and grown: where any alpha
    // is left, the colour is blue's.
    SourcePicture source = TrueColour(8, 8, 4);
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x) {
            uint8_t* pixel = SampleAt(source, x, y);
            const bool opaque = (x / 2 + y / 2) % 2 == 0;
            pixel[0] = opaque ? 0 : 255, pixel[1] = 0, pixel[2] = opaque ? 255 : 0;
            pixel[3] = opaque ? 255 : 0;
        }
    for (const auto& [width, height] : {std::pair{3, 3}, std::pair{13, 11}}) {
        SourcePicture picture = source;
        std::string error;
        ASSERT_TRUE(FitSource(picture, width, height, {ResizeMode::kStretch}, error)) << error;
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* pixel = SampleAt(picture, x, y);
                if (pixel[3] < 16) continue; // too faint to carry its colour exactly
                EXPECT_LE(pixel[0], 2) << x << "," << y << " alpha " << int(pixel[3]);
                EXPECT_GE(pixel[2], 250) << x << "," << y << " alpha " << int(pixel[3]);
            }
    }
}

TEST(FitSource, GrowsSmoothlyAndNearestKeepsHardPixels) {
    // A flat colour stays flat through Lanczos; a ramp grows monotonically;
    // nearest repeats each pixel.
    SourcePicture flat = TrueColour(5, 3, 3);
    for (size_t i = 0; i < flat.samples.size(); ++i) flat.samples[i] = uint8_t(60 + i % 3 * 50);
    std::string error;
    ASSERT_TRUE(FitSource(flat, 17, 9, {ResizeMode::kStretch}, error)) << error;
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 17; ++x)
            ASSERT_EQ(std::vector<int>(SampleAt(flat, x, y), SampleAt(flat, x, y) + 3),
                      (std::vector<int>{60, 110, 160}));
    SourcePicture ramp = TrueColour(8, 1, 3);
    for (int32_t x = 0; x < 8; ++x) std::fill_n(SampleAt(ramp, x, 0), 3, uint8_t(30 * x));
    SourcePicture nearest = ramp;
    ASSERT_TRUE(FitSource(ramp, 32, 1, {ResizeMode::kStretch}, error)) << error;
    for (int32_t x = 1; x < 32; ++x) EXPECT_GE(SampleAt(ramp, x, 0)[0] + 1, SampleAt(ramp, x - 1, 0)[0]);
    ASSERT_TRUE(FitSource(nearest, 32, 1, {ResizeMode::kStretch, ResizeFilter::kNearest}, error));
    for (int32_t x = 0; x < 32; ++x) EXPECT_EQ(SampleAt(nearest, x, 0)[0], 30 * (x / 4)) << x;
}

TEST(FitSource, ScalesByMoreThanLibswscaleTakesAtOnce) {
    // One pixel to 7,000 (libswscale grows a pixel to some 6,900 at most),
    // and 40,000 alternately black and white to one (32,767 at most).
    SourcePicture pixel = TrueColour(1, 1, 3);
    pixel.samples = {60, 110, 160};
    std::string error;
    ASSERT_TRUE(FitSource(pixel, 7000, 2, {ResizeMode::kStretch}, error)) << error;
    for (int32_t x = 0; x < 7000; x += 99)
        ASSERT_EQ(std::vector<int>(SampleAt(pixel, x, 1), SampleAt(pixel, x, 1) + 3),
                  (std::vector<int>{60, 110, 160}))
            << x;
    SourcePicture stripes = TrueColour(40000, 1, 3);
    for (int32_t x = 0; x < 40000; ++x) std::fill_n(SampleAt(stripes, x, 0), 3, uint8_t(x % 2 ? 255 : 0));
    ASSERT_TRUE(FitSource(stripes, 1, 1, {ResizeMode::kStretch}, error)) << error;
    EXPECT_NEAR(SampleAt(stripes, 0, 0)[0], 255 * ToSrgb(0.5), 2.0);
}

TEST(FitSource, PalettePicturesKeepIndicesAndFindAnEntryForTheBars) {
    // Pictures whose entry e is red e, and whose entry 7 is nearly the green
    // (0, 200, 0) of the bars; `width` pixels of a row show entries 0, 1, ...
    struct Case {
        const char* what;
        int32_t width;      // each pixel another entry
        int entries;        // the palette's
        bool hasBackground; // entry 2 is the bars' green
        int bars;           // the entry the bars take
    };
    const Case cases[] = {{"an entry of the colour", 4, 4, true, 2},
                          {"an entry no pixel shows", 4, 4, false, 4},
                          {"the nearest, when every entry shows", 256, 256, false, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourcePicture picture;
        picture.width = c.width, picture.height = 2, picture.channels = 1;
        picture.paletteCount = c.entries;
        for (int entry = 0; entry < 256; ++entry) picture.palette[size_t(3 * entry)] = uint8_t(entry);
        picture.palette[3 * 7 + 1] = 190;
        if (c.hasBackground) picture.palette[3 * 2] = 0, picture.palette[3 * 2 + 1] = 200;
        for (int32_t i = 0; i < 2 * c.width; ++i) picture.samples.push_back(uint8_t(i % c.width));
        std::string error;
        // Twice as wide as high onto a square: bars above and below.
        ASSERT_TRUE(FitSource(picture, c.width, c.width,
                              {ResizeMode::kFit, ResizeFilter::kAuto, 0x00C800}, error))
            << error;
        ASSERT_EQ(picture.channels, 1);
        EXPECT_EQ(picture.samples[0], c.bars);
        EXPECT_EQ(picture.samples.back(), c.bars);
        EXPECT_EQ(picture.palette[size_t(3 * c.bars + 1)], c.bars == 7 ? 190 : 200);
        // The middle row shows the picture's indices, each the nearest.
        const size_t middle = size_t(c.width / 2 * c.width);
        for (int32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(picture.samples[middle + size_t(x)], x) << x;
    }
}

} // namespace
