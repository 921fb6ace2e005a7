#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// All readers here are locale-independent: ":" and "." are the separators whatever the locale.

// 1-based position of marker in text at or after start (start >= 1); 0 when none.
size_t PosFrom(std::string_view marker, std::string_view text, size_t start);

// The trimmed text between the first opening marker and the next closing marker, if any.
std::optional<std::string> ReadField(std::string_view text, std::string_view opening, std::string_view closing);

int32_t ReadInteger(std::string_view text);  // 0 for anything unreadable or out of range
bool TryReadInteger(std::string_view text, int32_t& value);

struct TTimeOfDay {
  int Hours = 0, Minutes = 0, Seconds = 0, Milliseconds = 0;
};
std::optional<TTimeOfDay> ReadTimeOfDay(std::string_view text);

double ReadDecimal(std::string_view text);  // 0 for anything unreadable
int64_t RoundHalfEven(double value);

std::optional<int> ParseMencoderProgress(std::string_view text);

// Appends text to probeLines and updates duration (when 0) and bitrate (when empty). The
// markers are searched only in the tool's own lines, after the line that names the source
// ("from 'sourceFile':"), so a file or folder name that holds a marker cannot pass for them.
void ParseProbeText(std::string_view text, std::vector<std::string>& probeLines, uint32_t& duration,
                    std::string& bitrate, std::string_view sourceFile = {});

std::optional<int> ParseFfmpegProgress(std::string_view text, uint32_t duration, int minimum, int maximum);

// How far a conversion step has got in the media, in seconds: the last position the tool's
// progress text gives, velquin2.dll's "time=" ... "bitrate=" or velquin1.dll's "Pos:" ... "s";
// nullopt when the text gives none.
std::optional<double> ParseMediaPosition(std::string_view text);

// How long velquin2.dll's output is, from its closing status line (the one with "Lsize="):
// its "time=" value in seconds; nullopt when the text holds no such line.
std::optional<double> ParseOutputLength(std::string_view toolText);

// The tools' line after a conversion that kept only the readable part of a damaged source:
//   "Damage skipped: converted 5.80 s of 40.10 s, the rest of the source could not be read"
// (" of ... s" left out when the source declared no length). Read at the start of a line only,
// so a file name that holds the words cannot pass for it.
inline constexpr std::string_view ToolDamageMarker = "Damage skipped: converted ";
struct TDamageSkipped {
  double ConvertedSeconds = 0;  // how long the output is
  double SourceSeconds = 0;     // how long the source declared it was; 0 when it did not
};
std::optional<TDamageSkipped> ParseDamageSkipped(std::string_view toolText);
