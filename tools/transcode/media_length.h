#pragma once

// How long a source's media is, where FFmpeg's length is not it: the span of timestamps across a
// jump in them (a broadcast recording whose clock was reset), or no length at all (a live WebM
// written without duration or index).

extern "C" {
#include <libavformat/avformat.h>
}

#include <string>

// The length of the source at path, already opened as input, in AV_TIME_BASE units
// (AV_NOPTS_VALUE when none can be told). The container's own is kept where it states one.
// Where the length is only the span of the timestamps (MPEG program and transport streams),
// timestamps sampled across the file find the continuous stretches, and a jump between two
// of them counts as long as its bytes play at the file's rate. Where there is none, the last
// timestamp is read from the end of the file. Reads the file through a second opening, so
// input's reading is left where it was; a file that cannot be read again keeps input's length.
int64_t MediaLength(const std::string& path, const AVFormatContext* input);
