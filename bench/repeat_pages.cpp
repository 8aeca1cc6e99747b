// Writes a long animation made of a short one's pages, played again and
// again, for timing whole programs on files of thousands of pages:
//
//   repeat_pages SOURCE PAGES OUT
//
// for example `repeat_pages ../shared/samples/bench/hd.flc 2000 hd2000.flc`.
// Frame 0 of SOURCE must paint the whole image.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "RepeatedFlic.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: repeat_pages SOURCE PAGES OUT\n");
        return 2;
    }
    const int pages = std::atoi(argv[2]);
    if (pages < 1 || pages > 4000) {
        std::fprintf(stderr, "repeat_pages: PAGES must be 1 to 4000\n");
        return 2;
    }
    flictest::Bytes repeated = benchfiles::RepeatPages(flictest::ReadFile(argv[1]), pages);
    if (repeated.empty()) {
        std::fprintf(stderr, "repeat_pages: %s: not a FLIC file whose frames can be walked\n",
                     argv[1]);
        return 1;
    }
    try {
        flictest::WriteFile(argv[3], repeated);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "repeat_pages: %s\n", failure.what());
        return 1;
    }
    return 0;
}
