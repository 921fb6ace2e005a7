/*
 * Runs ffprobe as a child process and turns its key=value lines into maps that tests can query.
 * ProbeWithFfprobe files each line under the container or under its stream's index, then fills in
 * missing durations and keeps the video and audio streams. The lookups work on that finished
 * result and start no process. Missing text reads as "" and missing numbers as 0, so a caller
 * cannot tell an absent field from an empty one.
 */
#include "ffprobe_reader.h"

#include "run_process.h"

#include <charconv>
#include <sstream>

namespace {

// from_chars leaves its target untouched when nothing parses, so "N/A" and "" stay 0 without an
// exception, and it ignores the locale's decimal sign. A ratio such as "30000/1001" gives about
// 29.97; "0/0" gives 0 because of the check on den.
double ReadNumber(const std::string& text) {
  double value = 0;
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    double num = 0, den = 0;
    std::from_chars(text.data(), text.data() + slash, num);
    std::from_chars(text.data() + slash + 1, text.data() + text.size(), den);
    return den > 0 ? num / den : 0;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "streams.stream.12.codec_name" -> 12 and "codec_name"; false for other keys.
bool StreamKey(const std::string& key, size_t& index, std::string& field) {
  static const std::string prefix = "streams.stream.";
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  const char* first = key.data() + prefix.size();
  const char* last = key.data() + key.size();
  const auto [end, error] = std::from_chars(first, last, index);
  // The test against last must come before *end is read. What follows the dot is kept whole, so a
  // field may hold dots itself, as "tags.DURATION" does.
  if (error != std::errc() || end == last || *end != '.') return false;
  field.assign(end + 1, last);
  return true;
}

}  // namespace

std::string TProbedStream::Get(const std::string& key) const {
  const auto found = Fields.find(key);
  return found == Fields.end() ? "" : found->second;
}

double TProbedStream::Number(const std::string& key) const { return ReadNumber(Get(key)); }

// The pointer leads into Streams, so it holds only while the TProbedFile lives and its vector is
// unchanged; nullptr when no stream has that type.
const TProbedStream* TProbedFile::First(const std::string& codecType) const {
  for (const auto& stream : Streams)
    if (stream.Get("codec_type") == codecType) return &stream;
  return nullptr;
}

int TProbedFile::Count(const std::string& codecType) const {
  int count = 0;
  for (const auto& stream : Streams) count += stream.Get("codec_type") == codecType;
  return count;
}

double TProbedFile::Duration() const {
  const auto found = Format.find("duration");
  return found == Format.end() ? 0 : ReadNumber(found->second);
}

TProbedFile ProbeWithFfprobe(const std::string& path, bool countPackets) {
  std::vector<std::string> arguments = {"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "flat"};
  // Position 3 is just after "-v error", so the option does not part -v from its value.
  if (countPackets) arguments.insert(arguments.begin() + 3, "-count_packets");
  arguments.push_back(path);
  const TProcessResult run = RunProcess(arguments);
  TProbedFile file;
  if (run.ExitCode != 0) return file;
  file.Ok = true;
  std::istringstream lines(run.Out);
  // Keyed by number, so stream 2 comes before stream 10 when the streams are copied out below.
  std::map<size_t, TProbedStream> streams;
  for (std::string line; std::getline(lines, line);) {
    // Split at the first equals sign, so a value may hold others.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    file.Flat[key] = value;
    size_t index = 0;
    std::string field;
    if (key.compare(0, 7, "format.") == 0)
      file.Format[key.substr(7)] = value;
    else if (StreamKey(key, index, field))
      streams[index].Fields[field] = value;
  }
  for (auto& [index, stream] : streams) {
    const std::string type = stream.Get("codec_type");
    // Matroska keeps a stream's duration only as a tag, "00:00:02.040000000".
    const std::string tag = stream.Get("tags.DURATION");
    // The size check makes the fixed positions below valid. "01:02:03.5" padded to nine decimals
    // gives 3600 + 120 + 3.5 = 3723.5 seconds. Only Fields gets the result; Flat stays as ffprobe
    // wrote it.
    if (stream.Number("duration") == 0 && tag.size() > 9 && tag[2] == ':' && tag[5] == ':') {
      int hours = 0, minutes = 0;
      double seconds = 0;
      std::from_chars(tag.data(), tag.data() + 2, hours);
      std::from_chars(tag.data() + 3, tag.data() + 5, minutes);
      std::from_chars(tag.data() + 6, tag.data() + tag.size(), seconds);
      // to_chars writes no terminator, so the zeroed buffer and the byte held back supply it.
      char text[64] = {};
      std::to_chars(text, text + sizeof text - 1, hours * 3600.0 + minutes * 60.0 + seconds);
      stream.Fields["duration"] = text;
    }
    if (type == "video" || type == "audio") file.Streams.push_back(std::move(stream));
  }
  return file;
}

std::vector<int> PacketSizes(const std::string& path, const std::string& streamSelector) {
  std::vector<int> sizes;
  const TProcessResult run = RunProcess({"ffprobe", "-v", "error", "-select_streams", streamSelector, "-show_entries",
                                         "packet=size", "-of", "csv=p=0", path});
  std::istringstream lines(run.Out);
  for (std::string line; std::getline(lines, line);) {
    int size = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), size).ec == std::errc()) sizes.push_back(size);
  }
  return sizes;
}
