// Text that flic shows to people and to programs: file names and messages
// on a terminal, and strings in JSON. Both come from outside (a file name
// may hold any byte but '/' and NUL), so neither may break a line, drive a
// terminal or make invalid JSON.
#pragma once

#include <string>

// `text` with control characters escaped (\n, \t, \x1b, \u009b, and \x9b for
// a raw C1 byte that is no part of UTF-8), so that a file name in a message
// cannot break the line or drive the terminal.
std::string PrintableName(const std::string& text);

// Whether `text` is valid UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool IsValidUtf8(const std::string& text);

// `text` as a quoted JSON string: quotes, backslashes and control
// characters escaped, and every byte that is not part of valid UTF-8 as
// \ufffd, so that the result is valid UTF-8 whatever `text` holds.
std::string JsonString(const std::string& text);

// `text`'s bytes as a JSON array of numbers ("[97, 255]"), for names that
// JsonString cannot give exactly.
std::string JsonBytes(const std::string& text);
