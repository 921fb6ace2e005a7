#pragma once

// Debian's ffprobe's view of a file (-show_format -show_streams), read from its "flat" output:
// the one reader every suite judges outputs with.

#include <map>
#include <string>
#include <vector>

// Flat keys as ffprobe writes them, values without their quotes: "format.format_name",
// "format.tags.major_brand", "streams.stream.0.codec_name", ...
using TFlatProbe = std::map<std::string, std::string>;

struct TProbedStream {
  std::map<std::string, std::string> Fields;  // keys after "streams.stream.N."
  std::string Get(const std::string& key) const;
  double Number(const std::string& key) const;  // "30000/1001" read as a ratio; 0 when missing or N/A
};

struct TProbedFile {
  bool Ok = false;                            // ffprobe could read the file
  std::map<std::string, std::string> Format;  // keys after "format.": "format_name", "tags.major_brand", ...
  std::vector<TProbedStream> Streams;         // video and audio streams only, in file order
  TFlatProbe Flat;                            // everything, as ffprobe wrote it
  const TProbedStream* First(const std::string& codecType) const;
  int Count(const std::string& codecType) const;
  double Duration() const;  // the container's, in seconds
};

// countPackets adds each stream's nb_read_packets (ffprobe then reads the whole file).
TProbedFile ProbeWithFfprobe(const std::string& path, bool countPackets = true);

// Sizes of every packet of the first stream of a kind ("a:0", "v:0").
std::vector<int> PacketSizes(const std::string& path, const std::string& streamSelector);
