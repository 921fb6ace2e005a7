#pragma once

// The decisions both tools make the same way from their command lines: the container an output
// file's ending names, and what a frame-rate text means. Pure, tested without media.

#include "transcode_job.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The encoders a muxer gets when a command line names none. Null: no default (the muxer's
// own); empty: no stream of that kind ("" video for MP3).
struct TContainerCodecs {
  const char* VideoEncoder = nullptr;
  const char* AudioEncoder = nullptr;
};
TContainerCodecs DefaultCodecs(std::string_view container);

// The libavformat muxer for an output file's ending ("MOVIE.AVI": "avi"), in any letter case;
// "" when the name has no ending or one neither tool writes.
std::string ContainerForFile(std::string_view path);

// "25", "12.5", "30000/1001"; the usual decimal spellings of the NTSC rates ("23.976", "23.98",
// "29.97", "47.952", "59.94", "119.88") mean their exact fractions (30000/1001), not the
// decimal (2997/100). None for anything else, for rates of 0 or above 1000 frames per second,
// and for time bases beyond 16 bits, which encoders do not take.
std::optional<TRational> ReadFrameRate(std::string_view text);

// A whole text as an integer from low to high: digits with an optional '-', no blanks, not the
// locale's. None for anything else.
std::optional<int64_t> ReadWholeInteger(std::string_view text, int64_t low = INT64_MIN, int64_t high = INT64_MAX);
