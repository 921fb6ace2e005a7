/*
 * Turns command-line text into a container, its default encoders and a frame rate, by table lookup
 * and strict number parsing. A path's ending is looked up in one table to get the muxer's name,
 * and that name is looked up in the same table for its encoders. A frame rate is tried against a
 * list of exact spellings, then read in pieces by the integer reader, and ends as a reduced
 * fraction checked against limits. No state is kept, and text that does not fit gives an empty
 * result.
 */
#include "output_containers.h"

#include <charconv>
#include <cstdint>
#include <utility>

namespace {

struct TEnding {
  std::string_view Ending;
  const char* Container;
  TContainerCodecs Codecs;
};

// Every ending either tool writes, the muxer it means, and the encoders that muxer gets when a
// command line names none (what FFmpeg used in its day; the same for every ending of a muxer).
constexpr TEnding Endings[] = {
    {"avi", "avi", {"mpeg4", "libmp3lame"}},         {"divx", "avi", {"mpeg4", "libmp3lame"}},
    {"mp4", "mp4", {"mpeg4", "aac"}},                {"m4v", "mp4", {"mpeg4", "aac"}},
    {"mov", "mov", {"mpeg4", "aac"}},                {"qt", "mov", {"mpeg4", "aac"}},
    {"3gp", "3gp", {"h263", "aac"}},                 {"3g2", "3g2", {"h263", "aac"}},
    {"psp", "psp", {"mpeg4", "aac"}},                {"mpg", "mpeg", {"mpeg1video", "mp2"}},
    {"mpeg", "mpeg", {"mpeg1video", "mp2"}},         {"m1v", "mpeg", {"mpeg1video", "mp2"}},
    {"vob", "vob", {"mpeg2video", "mp2"}},           {"mp3", "mp3", {"", "libmp3lame"}},
    {"asf", "asf", {"wmv2", "wmav2"}},               {"wmv", "asf", {"wmv2", "wmav2"}},
    {"wma", "asf", {"wmv2", "wmav2"}},               {"flv", "flv", {"flv", "libmp3lame"}},
    {"mkv", "matroska", {"mpeg4", "libmp3lame"}},    {"webm", "webm", {"libvpx-vp9", "libopus"}},
    {"ts", "mpegts", {"mpeg2video", "mp2"}},         {"ogg", "ogg", {}},
    {"ogv", "ogg", {}},                              {"nut", "nut", {}},
    {"rm", "rm", {}},                                {"wav", "wav", {"", "pcm_s16le"}},
    {"ac3", "ac3", {"", "ac3"}},                     {"m4a", "ipod", {"", "aac"}},
};

// Only a is lowered, and only A to Z, so b must already be in lower case, as the table's endings
// are.
bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

int64_t Gcd(int64_t a, int64_t b) {
  while (b != 0) a = std::exchange(b, a % b);
  return a;
}

// Compared with the whole text, so a longer spelling misses: "29.970" is read as a decimal and
// becomes 2997/100.
constexpr std::pair<std::string_view, TRational> NtscSpellings[] = {
    {"23.976", {24000, 1001}}, {"23.98", {24000, 1001}}, {"29.97", {30000, 1001}},
    {"59.94", {60000, 1001}},  {"47.952", {48000, 1001}}, {"119.88", {120000, 1001}}};

}  // namespace

// Whole-text integer, no sign other than '-', no blanks, no locale.
std::optional<int64_t> ReadWholeInteger(std::string_view text, int64_t low, int64_t high) {
  int64_t value = 0;
  if (text.empty()) return std::nullopt;
  // from_chars stops at the first character it cannot use, so without the test of end "25x" would
  // pass as 25. A number too big for 64 bits is reported in ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

std::string ContainerForFile(std::string_view path) {
  size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // Dots in directory names are already cut off; a leading dot, as in ".avi", starts a hidden name
  // and not an ending.
  if (dot == std::string_view::npos || dot == 0) return "";
  for (const TEnding& entry : Endings)
    if (SameLetters(name.substr(dot + 1), entry.Ending)) return entry.Container;
  return "";
}

// Rows that share a muxer repeat the same encoders, so the first match will do. An unknown
// container gets two null pointers.
TContainerCodecs DefaultCodecs(std::string_view container) {
  for (const TEnding& entry : Endings)
    if (container == entry.Container) return entry.Codecs;
  return {};
}

std::optional<TRational> ReadFrameRate(std::string_view text) {
  for (const auto& [spelling, rate] : NtscSpellings)
    if (text == spelling) return rate;
  int64_t num = 0, den = 1;
  if (auto slash = text.find('/'); slash != std::string_view::npos) {
    auto n = ReadWholeInteger(text.substr(0, slash));
    auto d = ReadWholeInteger(text.substr(slash + 1));
    if (!n || !d) return std::nullopt;
    num = *n;
    den = *d;
  } else if (auto dot = text.find('.'); dot != std::string_view::npos) {
    std::string_view whole = text.substr(0, dot), fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 6 || (!whole.empty() && whole.front() == '-')) return std::nullopt;
    auto w = whole.empty() ? std::optional<int64_t>(0) : ReadWholeInteger(whole);
    auto f = ReadWholeInteger(fraction);
    // The fraction is read as an integer of its own, so a sign inside it, as in "12.-5", has to be
    // refused here.
    if (!w || !f || fraction.front() == '-' || fraction.front() == '+') return std::nullopt;
    // One factor of ten per digit keeps leading zeros: "12.5" is 125/10, "12.05" is 1205/100.
    for (size_t i = 0; i < fraction.size(); ++i) den *= 10;
    num = *w * den + *f;
  } else {
    auto n = ReadWholeInteger(text);
    if (!n) return std::nullopt;
    num = *n;
  }
  if (num <= 0 || den <= 0) return std::nullopt;
  // Reduced before the limits are tested, so "25.000000", read as 25000000/1000000, passes as
  // 25/1.
  int64_t g = Gcd(num, den);
  num /= g;
  den /= g;
  // Encoders take time bases up to 16 bits; anything beyond 1000 frames per second is a typo.
  if (num > 1000 * den || den > 65535 || num > 1000000) return std::nullopt;
  return TRational{static_cast<int>(num), static_cast<int>(den)};
}
