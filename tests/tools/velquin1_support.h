#pragma once

// Helpers for the media tests of velquin1.dll, in the spelling these tests grew up with: child
// processes, temporary folders and ffprobe come from the test support library, the sources from
// its fixture catalogue.

#include "ffprobe_reader.h"
#include "run_process.h"
#include "temp_folder.h"

#include <map>
#include <string>
#include <vector>

// A namespace of their own: the engine, linked into the same test, has helpers of the same names.
namespace velquin1test {

using ::FileSize;
using ::RunProcess;
using ::TProcessResult;

// A fresh empty folder, removed with everything in it when the object goes.
using TScratchFolder = ::TTempFolder;

// One of the shared sources (e.g. "src.avi", "divx_src.divx"), made once per build tree.
std::string MediaFile(const std::string& name);

// ffprobe -show_format -show_streams as flat keys: "format.format_name", "streams.stream.0.codec_name", ...
// (string values without their quotes). Empty when ffprobe cannot read the file.
using TProbe = TFlatProbe;
TProbe ProbeMedia(const std::string& path);
// The key of the first stream of a kind ("video"/"audio") with the given field, or "" when none.
std::string StreamField(const TProbe& probe, const std::string& kind, const std::string& field);
int StreamCount(const TProbe& probe, const std::string& kind);
// Sizes of every packet of the first audio stream.
std::vector<int> AudioPacketSizes(const std::string& path);
// The four-character code of the first MP4/MOV box after ftyp's size field: the major brand.
std::string MajorBrand(const std::string& path);

bool FileExists(const std::string& path);

}  // namespace velquin1test
