#include "flic/CommandLine/CommandTable.h"

#include <algorithm>

#include "flic/Commands/Append.h"
#include "flic/Commands/Convert.h"
#include "flic/Commands/Create.h"
#include "flic/Commands/Decode.h"
#include "flic/Commands/Delete.h"
#include "flic/Commands/Demo.h"
#include "flic/Commands/Export.h"
#include "flic/Commands/Gif.h"
#include "flic/Commands/Info.h"
#include "flic/Commands/Insert.h"
#include "flic/Commands/Replace.h"
#include "flic/Commands/Speed.h"
#include "flic/Commands/Stamp.h"

namespace {

// --max-pixels stands with every command that reads a FLIC file, --no-wait
// with every command that changes one, --bottom-up with every command that
// saves pictures.
const CommandDefinition kCommands[] = {
    {"info", "flic info FILE...", "[--json] [--max-pixels]",
     "Prints what the module reports about each FILE, a block per file headed by\n"
     "'file: NAME', one 'name: value' a line: format and code, width, height, bits\n"
     "per pixel, byte size, compression, pages, page, resolution, flags, image size,\n"
     "the frame delay of page 1, the duration (pages x delay), the file's length in\n"
     "bytes and whether it holds a postage stamp. The frame headers are walked too,\n"
     "without decoding: a file cut short or with a broken frame chain is told with\n"
     "the pages that can be read (exit 1), and what the module forgives in a file\n"
     "(a depth of 0, palette packets past their chunk) on a line 'repairs'. --json\n"
     "prints one JSON object a line instead; a file that cannot be read gives an\n"
     "object with its file, code and message. FILE may be - for standard input.\n\n"
     "Example: flic info clip.flc other.fli --json",
     1, -1, {ArgumentRole::kReadFlic}, RunInfo},
    {"decode", "flic decode FILE", "[-o] [--max-pixels]",
     "Writes every page raw: width x height palette indices (top row first), then 768\n"
     "bytes of palette (red, green, blue), page after page, to OUT or standard output.\n\n"
     "Example: flic decode clip.flc -o clip.raw",
     1, 1, {ArgumentRole::kReadFlic}, RunDecode},
    {"export", "flic export FILE DIR", "[--pages] [--transparent] [--max-pixels]",
     "Writes every page, or pages A to B, as 8-bit palette PNG images DIR/page-0001.png,\n"
     "DIR/page-0002.png, ... DIR is created when missing. --transparent N makes\n"
     "index N fully transparent. A DIR ending in .png that is no folder, or -\n"
     "(standard output), is one picture: the page --pages N names, or the file's\n"
     "only page.\n\n"
     "Example: flic export clip.flc frames --pages 10-20",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kPictures}, RunExport},
    {"gif", "flic gif FILE OUT.gif",
     "[--pages] [--loop] [--delay | --fps] [--scale] [--transparent] [--jobs] [--max-pixels]",
     "Writes every page, or pages A to B, as an animated GIF. Each page shows for its\n"
     "frame delay: a delay of 0 (none recorded) becomes 100 ms, delays under 20 ms\n"
     "become 20 ms (the shortest that browsers show as given), delays above 655.35 s\n"
     "become 655.35 s. GIF delays count 1/100 s: each frame ends at the page's end\n"
     "time rounded to 1/100 s, so the whole plays within 10 ms of its exact time.\n"
     "--delay MS (20 to 65535) or --fps N (1 to 50) gives every page the same delay\n"
     "instead. Consecutive identical pages become one frame. Colours get one\n"
     "colour table while they fit in 256 entries. After the first frame only the\n"
     "rectangle that changed is stored, its unchanged pixels transparent when that\n"
     "is smaller. --scale N enlarges every page N times (1 to 64), each pixel an\n"
     "N x N square. --loop N plays the animation N times in all (1 to 65535);\n"
     "--loop 0 or --loop forever, the default, loops for ever. Frames are\n"
     "compressed on every processor, or on N with --jobs N; the GIF is the same.\n"
     "--transparent N shows index N as transparent: where it grows, the frame before\n"
     "is cleared once it has shown.\n"
     "An existing OUT.gif is replaced once the new one is complete. FILE may be -\n"
     "for standard input, OUT.gif - for standard output.\n"
     "\n"
     "Example: flic gif clip.flc clip.gif --pages 1-24 --loop 3",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenFile}, RunGif},
    {"stamp", "flic stamp FILE OUT.png", "[--max-pixels]",
     "Writes the postage stamp stored in FILE as an 8-bit palette PNG of the stamp's\n"
     "size with its 216-colour palette. OUT.png may be - for standard output.\n\n"
     "Example: flic stamp clip.flc thumb.png",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenFile}, RunStamp},
    {"create", "flic create OUT.flc IMG.png...",
     "[--speed] [--stamp] [--force] [--resize [--filter] [--background]] [--colors] "
     "[--dither | --no-dither] [--transparent] [--palette] [--raw [--keep-partial]] [--jobs] "
     "[--no-wait] [--bottom-up]",
     "Makes a new FLC file: the first image is page 1 and sets the file's size;\n"
     "every further image is appended. Images are PNG files or animated GIFs, whose\n"
     "every frame is shown as a browser shows it for as many pages as its delay lasts\n"
     "(without --speed the delay between pages is the one that fits the frames best).\n"
     "- with --raw WxH reads raw frames (W x H x 3 bytes, :rgba for 4) from standard\n"
     "input to its end, each a page; a short last frame is an error, and the pages\n"
     "before it are kept only with --keep-partial. Palette PNGs keep their indices and\n"
     "palette; other images are reduced to 256 colours (--colors N: 2 to 256),\n"
     "dithered by error diffusion (--dither, the default), by a Bayer matrix that\n"
     "leaves still areas still (--dither ordered) or not at all (--no-dither): each\n"
     "its own palette (--palette page, the default), one palette for all (--palette\n"
     "shared), or the colours of a palette file (--palette FILE: a palette PNG, GIMP\n"
     ".gpl, JASC or RIFF .pal, or .act).\n"
     "--transparent N makes pixels of alpha below 128 index N (and no other pixel).\n"
     "Pictures are read and reduced on every processor, or on N with --jobs N; the\n"
     "file is the same. An image of another size than page 1 is refused unless\n"
     "--resize fit (scaled to fit, aspect kept, the rest in the --background COLOR,\n"
     "black unless given), fill (scaled to cover, the overhang cut off) or stretch\n"
     "(scaled to the size) says what to do. True-colour images are averaged over the\n"
     "area each pixel covers when they shrink, Lanczos-filtered when they grow\n"
     "(--filter area, lanczos or nearest chooses one); palette images take the\n"
     "nearest pixel.\n"
     "--speed records MS milliseconds (0 to 65535) as the delay between pages;\n"
     "without it the delay is 70 ms, about 14 pages a second. --stamp gives the file\n"
     "a postage stamp made from page 1. An existing OUT.flc is replaced only with\n"
     "--force, and only when it is a FLIC file (or empty), once the new file is\n"
     "complete; edits of it wait for the new one (--no-wait: create fails at once\n"
     "while another flic is changing OUT.flc). A FLIC file holds at most 4000\n"
     "pages: more images are refused before any is read.\n\n"
     "Example: flic create clip.flc a.png b.png c.png --speed 40 --stamp",
     2, -1, {ArgumentRole::kNewFlic, ArgumentRole::kReadPicture}, RunCreate},
    {"convert", "flic convert IN OUT.flc",
     "[--palette] [--colors] [--dither | --no-dither] [--jobs] [--force] [--no-wait] "
     "[--max-pixels]",
     "Writes the pages of IN, an FLI or FLC file, as a new FLC file OUT.flc, with the\n"
     "same timing and postage stamp, in the smallest encoding: FLI files become FLC\n"
     "files that can be edited, FLC files are re-encoded. FLI delays count 1/70 s;\n"
     "OUT.flc records the nearest whole millisecond. OUT.flc must be another file\n"
     "than IN; an existing one is replaced only with --force, as create replaces it\n"
     "(--no-wait as for create). IN may be - for standard input, OUT.flc - for\n"
     "standard output. --palette shared maps every page to one palette made from\n"
     "the colours of all of them (--colors N: of at most N), --palette FILE to the\n"
     "colours of a palette file (as for create, dithered unless --no-dither), on\n"
     "every processor or on N with --jobs N; the file is the same.\n\n"
     "Example: flic convert old.fli new.flc",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kNewFlic}, RunConvert},
    {"append", "flic append FILE IMG.png",
     "[--resize [--filter] [--background]] [--colors] [--dither | --no-dither] "
     "[--transparent] [--palette] [--raw [--keep-partial]] [--jobs] [--no-wait] [--bottom-up] "
     "[--max-pixels]",
     "Adds IMG.png after the last page of FILE: a PNG, every frame of a GIF, or with\n"
     "--raw the raw frames of standard input (-). An image of another size than the\n"
     "file's pages is refused unless --resize fit, fill or stretch says what to do;\n"
     "--filter, --background, --colors, --dither, --no-dither, --transparent,\n"
     "--palette and --jobs as for create, where --palette shared maps the pages to\n"
     "the palette of the file's last page. A file of 4000 pages, the most a FLIC\n"
     "file holds, takes no more.\n\n"
     "Example: flic append clip.flc d.png",
     2, 2, {ArgumentRole::kEditedFlic, ArgumentRole::kReadPicture}, RunAppend},
    {"insert", "flic insert FILE PAGE IMG.png",
     "[--stamp | --no-stamp] [--resize [--filter] [--background]] [--colors] "
     "[--dither | --no-dither] [--transparent] [--palette] [--jobs] [--no-wait] [--bottom-up] "
     "[--max-pixels]",
     "Inserts IMG.png as page PAGE of FILE (a GIF: its frames from PAGE on); the\n"
     "pages from PAGE on move later. PAGE may be one past the last page. An image\n"
     "inserted as page 1 also becomes the postage stamp with --stamp, or when the\n"
     "file has a stamp, unless --no-stamp drops it. --resize, --filter, --background,\n"
     "--colors, --dither, --no-dither, --transparent, --palette and --jobs as for\n"
     "create, where --palette shared maps the pages to the palette of the page\n"
     "before. A file of 4000 pages, the most a FLIC file holds, takes no more.\n\n"
     "Example: flic insert clip.flc 2 b2.png",
     3, 3, {ArgumentRole::kEditedFlic, ArgumentRole::kPage, ArgumentRole::kReadPicture},
     RunInsert},
    {"replace", "flic replace FILE PAGE IMG.png",
     "[--stamp | --no-stamp] [--resize [--filter] [--background]] [--colors] "
     "[--dither | --no-dither] [--transparent] [--palette] [--jobs] [--no-wait] [--bottom-up] "
     "[--max-pixels]",
     "Replaces page PAGE of FILE with IMG.png. A new page 1 also becomes the\n"
     "postage stamp with --stamp, or when the file has a stamp, unless --no-stamp\n"
     "drops it. --resize, --filter, --background, --colors, --dither, --no-dither,\n"
     "--transparent, --palette and --jobs as for create, where --palette shared\n"
     "maps the page to the palette of the page it replaces.\n\n"
     "Example: flic replace clip.flc 3 c2.png",
     3, 3, {ArgumentRole::kEditedFlic, ArgumentRole::kPage, ArgumentRole::kReadPicture},
     RunReplace},
    {"delete", "flic delete FILE PAGE", "[--no-stamp] [--force] [--no-wait] [--max-pixels]",
     "Removes page PAGE from FILE. When page 1 goes and the file has a postage\n"
     "stamp, the new page 1 gets a stamp of its own, unless --no-stamp drops it.\n"
     "The only page of a file is deleted only with --force: a file of no pages is\n"
     "left, which other programs refuse.\n\n"
     "Example: flic delete clip.flc 4",
     2, 2, {ArgumentRole::kEditedFlic, ArgumentRole::kPage}, RunDelete},
    {"speed", "flic speed FILE MS", "[--no-wait] [--max-pixels]",
     "Records MS milliseconds (0 to 65535) as the delay between pages in the header\n"
     "of FILE; the pages stay as they are. 0 records no delay, leaving the pace to\n"
     "the player. FLI files count the delay in 1/70 s: MS becomes the nearest\n"
     "count, at least 1 for MS above 0, and flic info then shows the delay that\n"
     "count gives (42 ms for 40).\n\n"
     "Example: flic speed clip.flc 40",
     2, 2, {ArgumentRole::kEditedFlic, ArgumentRole::kDelay}, RunSpeed},
    {"demo", "flic demo [DIR]", "",
     "Makes a sample animation of 48 pages, 70 ms apart, with a postage stamp in DIR\n"
     "(default ./flic-demo), edits it (insert, replace, delete), checks every page,\n"
     "exports the pages and the stamp as PNG and the animation as DIR/demo.gif, and\n"
     "prints the file information.\n\n"
     "Example: flic demo /tmp/flic-demo",
     0, 1, {ArgumentRole::kFolder}, RunDemo},
};

} // namespace

std::span<const CommandDefinition> CommandTable() { return kCommands; }

const CommandDefinition* FindCommand(std::string_view name) {
    for (const CommandDefinition& command : kCommands)
        if (name == command.name) return &command;
    return nullptr;
}

ArgumentRole RoleOf(const CommandDefinition& command, size_t index) {
    return command.roles[std::min(index, command.roles.size() - 1)];
}

std::vector<std::string_view> OptionSpellings(std::string_view options) {
    std::vector<std::string_view> spellings;
    for (size_t at = 0; at < options.size();) {
        const bool starts = options[at] == '-' && (at == 0 || options[at - 1] == ' ' ||
                                                   options[at - 1] == '[');
        if (!starts) {
            ++at;
            continue;
        }
        size_t end = at;
        while (end < options.size() && options[end] != ' ' && options[end] != ']') ++end;
        spellings.push_back(options.substr(at, end - at));
        at = end;
    }
    return spellings;
}

bool TakesOption(const CommandDefinition& command, const OptionRow& row) {
    for (std::string_view spelled : OptionSpellings(command.options))
        if (FindOption(spelled.substr(spelled.find_first_not_of('-'))) == &row) return true;
    return false;
}
