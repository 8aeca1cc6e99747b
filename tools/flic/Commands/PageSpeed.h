// The delay between pages that create, append and convert record: the one
// --speed MS gives, or the one --fps N asks for, which FLIC files hold in
// whole milliseconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "flic/Commands/Invocation.h"

class PictureInput;

// The delay between pages that --speed or --fps asks for, nothing when
// neither is given. --fps N asks for 1000 / N ms to the nearest whole
// millisecond, halves up (--fps 30: 33 ms, --fps 16: 63 ms).
std::optional<uint32_t> AskedSpeed(const Invocation& invocation);

// The notes for `name` once its pages are saved: when --fps N is no whole
// number of milliseconds, what is recorded and the rate it plays at; for
// raw frames (which carry no rate) given without --speed or --fps, that
// they play `speedMs` apart, the delay `whose` ("the default", "the
// file's"), and what a 25 fps video then plays at.
void NoteSpeed(const std::string& name, const Invocation& invocation, uint32_t speedMs,
               const std::string& whose);

// Checks that the pages of `input` fit into a file that has `pagesNow`, as
// CheckPageLimit does; when animation frames make too many at the delay
// they are counted in, the refusal says which --speed would fit them.
bool CheckPicturePages(const std::string& name, int64_t pagesNow, const PictureInput& input);
