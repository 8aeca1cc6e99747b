/*
 * Keeps the fixed table of the tool's commands and answers questions about its rows. A command
 * word goes through FindCommand to its row; RoleOf then tells what a positional argument of that
 * command stands for, and TakesOption whether an option belongs to it. The options text of a row
 * does double duty: it is written as a usage line for people, and OptionSpellings cuts it into the
 * option names that TakesOption compares. Nothing here changes at run time, so the functions need
 * no order of calls and share only the constant table.
 */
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
#include "flic/Commands/Palette.h"
#include "flic/Commands/Replace.h"
#include "flic/Commands/Sheet.h"
#include "flic/Commands/Speed.h"
#include "flic/Commands/Stamp.h"

namespace {

// --max-pixels stands with every command that reads a FLIC file or a picture, --no-wait
// with every command that changes one, --bottom-up with every command that
// saves pictures.
const CommandDefinition kCommands[] = {
    {"info", "flic info FILE...", "[--json] [--frames] [--max-pixels]",
     "Prints what the module reports about each FILE, a block per file headed by\n"
     "'file: NAME', one 'name: value' a line: format and code, width, height, bits per\n"
     "pixel, byte size, compression, pages, page, resolution, flags, image size, the\n"
     "frame delay of page 1 and the frame rate it gives, the duration (pages x delay),\n"
     "the file's length in bytes and whether it holds a postage stamp. The frame\n"
     "headers are walked too, without decoding: a file cut short or with a broken\n"
     "frame chain is told with the pages that can be read (exit 1), and what the\n"
     "module forgives in a file (a depth of 0, palette packets past their chunk) on a\n"
     "line 'repairs'. --json prints one JSON object a line instead; a file that cannot\n"
     "be read gives an object with its file, code and message. --frames adds a line\n"
     "per frame, the ring frame last (with --json an array 'frames'), as ffprobe\n"
     "-show_frames does: its offset and size, when it shows and for how long, its\n"
     "chunks (name, type number, size), the palette entries its palette chunks carry\n"
     "and the rows its image chunks write, read from the chunks without decoding a\n"
     "pixel. FILE may be - for standard input.\n\n"
     "Example: flic info clip.flc other.fli --json",
     1, -1, {ArgumentRole::kReadFlic}, RunInfo},
    {"decode", "flic decode FILE", "[--pages] [-o] [--force] [--max-pixels]",
     "Writes every page raw: width x height palette indices (top row first), then 768\n"
     "bytes of palette (red, green, blue), page after page, to OUT or standard output.\n"
     "--pages LIST writes the pages it names in its order: 1,3,5-9, 9-1 (backwards),\n"
     "25- (25 to the last), -5 (1 to 5). An existing OUT is replaced, but a FLIC\n"
     "file, a PNG or a GIF there only with --force. A page that fails to decode ends\n"
     "the output after the pages before it (exit 1).\n\n"
     "Example: flic decode clip.flc -o clip.raw",
     1, 1, {ArgumentRole::kReadFlic}, RunDecode},
    {"export", "flic export FILE DIR",
     "[--pages] [--name] [--scale] [--transparent] [--keep-palette] [--jobs] [--force] "
     "[--max-pixels]",
     "Writes every page, or the pages of --pages LIST (1,3,5-9, 25-, -5), as palette\n"
     "PNG images DIR/page-0001.png, DIR/page-0002.png, ... named by page, so a page\n"
     "named twice or a backward range is written once. --name PATTERN names them\n"
     "instead: one %d for the page number, with a width and zeros in front as printf\n"
     "has them (walk-%03d.png: walk-001.png), %% for a %, ending in .png, no /. DIR\n"
     "is created when missing. Each picture holds only the colours its page shows,\n"
     "numbered from 0 in the order of the page's palette, at the fewest bits a pixel\n"
     "(1, 2, 4 or 8); --keep-palette keeps the file's 256 colours and every index\n"
     "instead. --scale N enlarges every page N times (1 to 64), each pixel an N x N\n"
     "square. --transparent N makes index N fully transparent. Pages are compressed\n"
     "on every processor, or on N with --jobs N; the pictures are the same. A DIR\n"
     "ending in .png that is no folder, or - (standard output), is one picture: the\n"
     "page --pages N names, or the file's only page. A file already at a page's or\n"
     "the picture's name is replaced when it is a PNG, anything else only with\n"
     "--force. An export that fails or is interrupted takes back what it made; a\n"
     "page that fails to decode keeps the pages before it (exit 1).\n\n"
     "Example: flic export clip.flc frames --pages 10-20 --name 'walk-%03d.png'",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kPictures}, RunExport, CheckExportOptions},
    {"gif", "flic gif FILE OUT.gif",
     "[--pages] [--loop] [--delay | --fps] [--scale] [--transparent] [--jobs] [--force] "
     "[--max-pixels]",
     "Writes every page, or the pages of --pages LIST in its order (1,3,5-9, 9-1\n"
     "backwards, 25-, -5), as an animated GIF. Each page shows for its\n"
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
     "An existing OUT.gif is replaced once the new one is complete, when it is a GIF\n"
     "(anything else only with --force). A page that fails to decode ends the GIF\n"
     "after the pages before it (exit 1). FILE may be - for standard input, OUT.gif\n"
     "- for standard output.\n"
     "\n"
     "Example: flic gif clip.flc clip.gif --pages 1-24 --loop 3",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenGif}, RunGif, CheckGifOptions},
    {"sheet", "flic sheet FILE OUT.png",
     "[--pages] [--columns] [--scale] [--data] [--transparent] [--force] [--max-pixels]",
     "Writes every page, or the pages of --pages LIST in its order (1,3,5-9, 9-1\n"
     "backwards), as one PNG picture for game engines: a grid of cells filled row by\n"
     "row, each a whole page enlarged --scale N times (1 to 64). The grid has\n"
     "--columns N columns (1 to 65535), or as many as make it square in cells (the\n"
     "square root of the pages, rounded up); cells past the last page are index 0 or\n"
     "black, or transparent with --transparent N. When every page has the same palette\n"
     "the sheet is a palette PNG with it; otherwise each page keeps its own colours in\n"
     "a true-colour PNG (with alpha for --transparent N, which makes index N\n"
     "transparent). --data OUT.json writes where each page lies and how long it shows,\n"
     "in the JSON array form of Aseprite and TexturePacker that Phaser, Godot and\n"
     "Unity importers read: frames[] (filename 'clip 5', frame, rotated, trimmed,\n"
     "spriteSourceSize, sourceSize, duration in ms) and meta (app, version, image,\n"
     "format, size, scale, one frame tag over every cell). An existing OUT.png is\n"
     "replaced when it is a PNG, an existing OUT.json when it is JSON, anything else\n"
     "only with --force. A page that fails to decode ends the sheet before it: the\n"
     "pages before it make the sheet and its data (exit 1). Both are put in place\n"
     "only once complete: a sheet that fails or is interrupted leaves neither.\n\n"
     "Example: flic sheet walk.flc walk.png --columns 4 --data walk.json",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenPng}, RunSheet, CheckSheetOptions},
    {"palette", "flic palette FILE OUT", "[--page] [--force] [--max-pixels]",
     "Writes the palette of page 1, or of page --page N (1 to 65535), as a palette\n"
     "file whose kind OUT's ending names, each a kind that create, append, insert,\n"
     "replace and convert read as a palette: .gpl (GIMP), .pal (JASC, as Paint Shop\n"
     "Pro, Aseprite and Lospec write it), .act (Adobe, 768 bytes), .hex (Lospec:\n"
     "rrggbb a line) or .png (a palette PNG of 16 x 16 pixels, pixel N of entry N).\n"
     "All 256 entries are written, in order, so that pages made with the file as\n"
     "their palette have exactly these colours. An existing OUT is replaced when it\n"
     "is a palette file (or, for .png, a PNG), anything else only with --force.\n\n"
     "Example: flic palette clip.flc clip.gpl --page 3",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenPalette}, RunPalette,
     CheckPaletteOptions},
    {"stamp", "flic stamp FILE OUT.png", "[--force] [--max-pixels]",
     "Writes the postage stamp stored in FILE as an 8-bit palette PNG of the stamp's\n"
     "size with its 216-colour palette. An existing OUT.png is replaced when it is a\n"
     "PNG, anything else only with --force. OUT.png may be - for standard output.\n\n"
     "Example: flic stamp clip.flc thumb.png",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kWrittenPng}, RunStamp},
    {"create", "flic create OUT.flc IMG.png...",
     "[--speed | --fps] [--stamp] [--force] [--resize [--filter] [--background]] [--colors] "
     "[--dither | --no-dither] [--transparent] [--palette] [--raw [--keep-partial]] [--jobs] "
     "[--no-wait] [--bottom-up] [--max-pixels]",
     "Makes a new FLC file: the first image is page 1 and sets the file's size; every\n"
     "further image is appended. Images are PNG files, animated PNGs or GIFs, whose\n"
     "every frame is shown as a browser shows it for as many pages as its delay lasts\n"
     "(without --speed or --fps the delay between pages is the one that fits the\n"
     "frames best; when that makes more than 4000 pages, the refusal names the --speed\n"
     "that fits); of an animation cut short, the frames before the cut, with a note.\n"
     "An image read from standard input (-), a pipe or a device must start as a PNG\n"
     "or a GIF does, and is kept aside up to 9 bytes a pixel of the pixel budget.\n"
     "- with --raw WxH reads raw frames (W x H x 3 bytes, :rgba for 4) from standard\n"
     "input to its end, each a page; a short last frame is an error, and the pages\n"
     "before it are kept only with --keep-partial. Palette PNGs keep their indices and\n"
     "palette; other images are reduced to 256 colours (--colors N: 2 to 256),\n"
     "dithered by error diffusion (--dither, the default), by a Bayer matrix that\n"
     "leaves still areas still (--dither ordered) or not at all (--no-dither): each\n"
     "its own palette (--palette page, the default), one palette for all (--palette\n"
     "shared), or the colours of a palette file (--palette FILE: a palette PNG, GIMP\n"
     ".gpl, JASC or RIFF .pal, .act, or Lospec .hex).\n"
     "--transparent N makes pixels of alpha below 128 index N (and no other pixel).\n"
     "Pictures are read and reduced on every processor, or on N with --jobs N; the\n"
     "file is the same. An image of another size than page 1 is refused unless\n"
     "--resize fit (scaled to fit, aspect kept, the rest in the --background COLOR,\n"
     "black unless given), fill (scaled to cover, the overhang cut off) or stretch\n"
     "(scaled to the size) says what to do; every picture file's header is read\n"
     "first, so that such an image, or one that cannot be read, fails before any is\n"
     "decoded. True-colour images are averaged over the area each pixel covers when\n"
     "they shrink, Lanczos-filtered when they grow (--filter area, lanczos or nearest\n"
     "chooses one); palette images take the nearest pixel.\n"
     "An OUT.flc whose name ends in .fli makes an FLI file, for DOS players and\n"
     "programs that read only FLI: 320 x 200 (an image of another size, page 1 too,\n"
     "is refused unless --resize says what to do), 6-bit palettes in COLOR_64\n"
     "chunks, the delay in 1/70 s (the nearest count, with a note when the delay\n"
     "is not a whole number of them: 70 ms becomes 5/70 s), no postage stamp.\n"
     "--speed records MS milliseconds (0 to 65535) as the delay between pages, --fps\n"
     "N (1 to 1000) the delay of N pages a second: 1000/N ms to the nearest whole ms,\n"
     "halves up, with a note when that is not exact (--fps 30: 33 ms); without either\n"
     "the delay is 70 ms, about 14 pages a second, which a note tells for raw frames.\n"
     "--stamp gives the file a postage stamp made from page 1. An existing OUT.flc is\n"
     "replaced only with --force, and only when it is a FLIC file (or empty), once the\n"
     "new file is complete; edits of it wait for the new one (--no-wait: create fails\n"
     "at once while another flic is changing OUT.flc). A FLIC file holds at most 4000\n"
     "pages: more images are refused before any is read.\n\n"
     "Example: flic create clip.flc a.png b.png c.png --speed 40 --stamp",
     2, -1, {ArgumentRole::kNewFlic, ArgumentRole::kReadPicture}, RunCreate},
    {"convert", "flic convert IN OUT.flc",
     "[--fps] [--resize] [--background] [--palette] [--colors] [--dither | --no-dither] "
     "[--jobs] [--force] [--no-wait] [--max-pixels]",
     "Writes the pages of IN, an FLI or FLC file, as a new FLC file OUT.flc, with the\n"
     "same timing and postage stamp, in the smallest encoding (an FLC file is encoded\n"
     "anew). FLI delays count 1/70 s; OUT.flc records the nearest whole millisecond.\n"
     "OUT.flc must be another file than IN; an existing one is replaced only with\n"
     "--force, as create replaces it (--no-wait as for create). IN may be - for\n"
     "standard input, OUT.flc - for standard output. --palette shared maps every page\n"
     "to one palette made from the colours of all of them (--colors N: of at most N),\n"
     "--palette FILE to the colours of a palette file (as for create, dithered unless\n"
     "--no-dither), on every processor or on N with --jobs N; the file is the same.\n"
     "--fps N records the delay of N pages a second instead, as for create. An\n"
     "OUT.flc whose name ends in .fli makes an FLI file, as create does: pages of\n"
     "another size than 320 x 200 are refused unless --resize fit (the rest in the\n"
     "--background COLOR), fill or stretch makes them so, by the nearest pixel (an\n"
     "FLC file keeps the size of IN), the delay becomes the nearest count of 1/70 s,\n"
     "and a postage stamp is not kept (with a note). An FLI file made an FLI file\n"
     "keeps its pages.\n\n"
     "Example: flic convert old.fli new.flc",
     2, 2, {ArgumentRole::kReadFlic, ArgumentRole::kNewFlic}, RunConvert},
    {"append", "flic append FILE IMG.png...",
     "[--fps] [--resize [--filter] [--background]] [--colors] [--dither | --no-dither] "
     "[--transparent] [--palette] [--raw [--keep-partial]] [--jobs] [--no-wait] [--bottom-up] "
     "[--max-pixels]",
     "Adds each IMG.png after the last page of FILE, in order: a PNG, every frame of a\n"
     "GIF or an animated PNG, or with --raw the raw frames of standard input (-).\n"
     "--fps N records the delay of N pages a second as FILE's, for every page, as for\n"
     "create (the frames of animations are counted in it); without it raw frames play\n"
     "at FILE's delay, which a note tells. An image of another size than the file's\n"
     "pages is refused unless --resize fit, fill or stretch says what to do;\n"
     "--filter, --background, --colors, --dither, --no-dither, --transparent,\n"
     "--palette and --jobs as for create, where --palette shared maps the pages to\n"
     "the palette of the file's last page. A file of 4000 pages, the most a FLIC\n"
     "file holds, takes no more. An FLI file takes FLI pages (6-bit palettes), as\n"
     "create makes them, and stays an FLI file; so it does with insert and replace.\n\n"
     "Example: flic append clip.flc d.png",
     2, -1, {ArgumentRole::kEditedFlic, ArgumentRole::kReadPicture}, RunAppend},
    {"insert", "flic insert FILE PAGE IMG.png",
     "[--stamp | --no-stamp] [--resize [--filter] [--background]] [--colors] "
     "[--dither | --no-dither] [--transparent] [--palette] [--jobs] [--no-wait] [--bottom-up] "
     "[--max-pixels]",
     "Inserts IMG.png as page PAGE of FILE (a GIF or an animated PNG: its frames\n"
     "from PAGE on); the pages from PAGE on move later. PAGE may be one past the last\n"
     "page. An image inserted as page 1 also becomes the postage stamp with --stamp,\n"
     "or when the file has a stamp, unless --no-stamp drops it. --resize, --filter,\n"
     "--background, --colors, --dither, --no-dither, --transparent, --palette and\n"
     "--jobs as for create, where --palette shared maps the pages to the palette of\n"
     "the page before. A file of 4000 pages, the most a FLIC file holds, takes no\n"
     "more.\n\n"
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
     "maps the page to the palette of the page it replaces. An animation that makes\n"
     "more than one page is refused.\n\n"
     "Example: flic replace clip.flc 3 c2.png",
     3, 3, {ArgumentRole::kEditedFlic, ArgumentRole::kPage, ArgumentRole::kReadPicture},
     RunReplace},
    {"delete", "flic delete FILE PAGE", "[--no-stamp] [--force] [--no-wait] [--max-pixels]",
     "Removes page PAGE from FILE. When page 1 goes and the file has a postage\n"
     "stamp, the new page 1 gets a stamp of its own, unless --no-stamp drops it\n"
     "(an FLI file's stamp goes with page 1). The only page of a file is deleted\n"
     "only with --force: a file of no pages is left, which other programs refuse.\n\n"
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
    {"demo", "flic demo [DIR]", "[--force]",
     "Makes a sample animation of 48 pages, 70 ms apart, with a postage stamp in DIR\n"
     "(default ./flic-demo), edits it (insert, replace, delete), checks every page,\n"
     "exports the pages and the stamp as PNG and the animation as DIR/demo.gif, and\n"
     "prints the file information. Files of its names in DIR are replaced when they\n"
     "are of the kind it writes, others only with --force (DIR/demo.flc only when it\n"
     "is a FLIC file). A demo that fails or is interrupted takes back what it made.\n\n"
     "Example: flic demo /tmp/flic-demo",
     0, 1, {ArgumentRole::kFolder}, RunDemo},
};

} // namespace

// Gives the rows in the order they are written, without copying them; the table lasts as long as
// the program, so the span may be kept. A row lists the command word, its usage, its options, its
// help text, the least and greatest number of arguments, their roles and the function that runs
// it. A greatest number of -1 sets no upper limit: info has 1 and -1 for one file or more, demo 0
// and 1 for an optional folder. The rows of export, gif, sheet and palette end with one more
// function, which checks their options.
std::span<const CommandDefinition> CommandTable() { return kCommands; }

// Looks a command up by its exact word. Letter case counts and a shortened word is not completed,
// so "Gif" and "conv" both find nothing while "gif" and "convert" give their rows. The pointer
// leads into the constant table: it stays valid for the whole run, and the caller must not free
// it.
const CommandDefinition* FindCommand(std::string_view name) {
    // Goes through the rows from the top and stops at the first match. The names are all different
    // now; a second row with a name already in use would never be reached.
    for (const CommandDefinition& command : kCommands)
        if (name == command.name) return &command;
    // An unknown or empty word ends here, since no row has an empty name. Callers must test for
    // null before they use the row.
    return nullptr;
}

// Tells what the argument at index is, counting from 0 after the command word. A list of roles may
// be shorter than the list of arguments, because its last role holds for all further ones. For
// create, index 0 is the new FLIC file, and indexes 1, 2 and 7 are all pictures to read; for
// insert, indexes 0, 1 and 2 are the edited file, the page and the picture.
ArgumentRole RoleOf(const CommandDefinition& command, size_t index) {
    // The index is capped at the last role, so info, with its single role, gives kReadFlic for
    // index 3 as for index 0. Each row therefore needs at least one role: with none, size() - 1
    // would wrap round to the largest size_t and the cap would no longer hold. The number of
    // arguments is not checked here, so an index beyond a command's greatest number gets the last
    // role too.
    return command.roles[std::min(index, command.roles.size() - 1)];
}

// Cuts the option names out of a usage text and leaves out the brackets, bars and spaces.
// "[--speed | --fps] [--resize [--filter]]" gives --speed, --fps, --resize and --filter, so
// alternatives and nested options end up side by side in one flat list. The dashes stay on, the
// order is that of the text, and a name written twice is listed twice. The results are views into
// the text passed in, which must outlive them.
std::vector<std::string_view> OptionSpellings(std::string_view options) {
    std::vector<std::string_view> spellings;
    // The loop has no step of its own: a character that starts no option moves the position on by
    // one, and an option moves it past its whole name.
    for (size_t at = 0; at < options.size();) {
        // A dash starts an option only at the beginning of the text, after a space or after an
        // opening bracket. The test for position 0 comes first because there is no character
        // before it to look at. A dash inside a name, as in --max-pixels, has a letter before it
        // and starts nothing.
        const bool starts = options[at] == '-' && (at == 0 || options[at - 1] == ' ' ||
                                                   options[at - 1] == '[');
        // Brackets, bars and spaces all pass through here. In "[--speed | --fps]" these are the
        // bracket at 0 and the three characters from 8 to 10, between the two names.
        if (!starts) {
            ++at;
            continue;
        }
        // The name runs up to the next space, closing bracket or end of the text. A bar does not
        // end it, so alternatives must be written with spaces round the bar, as the rows do:
        // "--a|--b" would come out as one name. As the character at this position is a dash, the
        // end moves on by at least one and the outer loop always advances.
        size_t end = at;
        while (end < options.size() && options[end] != ' ' && options[end] != ']') ++end;
        // In "[--speed | --fps]" the first name starts at 1 and ends before 8, which makes 7
        // characters, and the second runs from 11 up to 16, which makes 5.
        spellings.push_back(options.substr(at, end - at));
        // Goes on at the character that ended the name. That is a space or a closing bracket,
        // which the next pass skips, or the end of the text, which ends the loop.
        at = end;
    }
    return spellings;
}

// Decides from the options text whether a command accepts an option, so a change to that text
// changes what this answers. An option added to a command must be spelled there, and one removed
// from the text is no longer taken. For demo, whose text is "[--force]", only the row that
// FindOption gives for "force" yields true.
bool TakesOption(const CommandDefinition& command, const OptionRow& row) {
    // All leading dashes are removed before the lookup, so "-o" is sought as "o" and
    // "--max-pixels" as "max-pixels", with its inner dash kept. A name made of dashes alone would
    // make substr throw, so each option in a row needs at least one other character. Rows are
    // compared by address, not by content: the caller must pass the very row that FindOption
    // returns, as a copy would never match. Should FindOption give one row for two spellings,
    // either of them in the text is enough.
    for (std::string_view spelled : OptionSpellings(command.options))
        if (FindOption(spelled.substr(spelled.find_first_not_of('-'))) == &row) return true;
    // Reached when no name in the text leads to the row, and also for a command whose options text
    // is empty.
    return false;
}
