#include "tool_text.h"

#include "output_parsing.h"

#include <string.h>

#include <vector>

namespace {

constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The length of the sequence a lead byte starts and the allowed range of its second byte
// (the narrower ranges shut out overlong forms, surrogates and values above U+10FFFF);
// 0 for a byte that cannot start a character.
struct TLead {
  int Length;
  unsigned char Low, High;
};

TLead LeadOf(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimLine(std::string_view line) {
  while (!line.empty() && IsBlankOrControl(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlankOrControl(line.back())) line.remove_suffix(1);
  return line;
}

// The markers the poll cycle reads progress by; a line holding either pair is a status line.
bool IsProgressLine(std::string_view line) {
  return ReadField(line, "f (", "%) ").has_value() || ReadField(line, "time=", "bitrate=").has_value();
}

// A tool's closing figures: FFmpeg's "video:2434kB audio:626kB ... muxing overhead 0.5%",
// MEncoder's "Video stream: 317.680 kbit/s (39710 B/s) size: ..." and its "Audio stream:" twin.
// A tool that fails after writing them says why on a later line.
bool IsStatisticsLine(std::string_view line) {
  line = TrimLine(line);
  // The label, then a figure (after blanks), then the unit the figures go with.
  const auto figures = [line](std::string_view label, std::string_view unit) {
    if (!line.starts_with(label)) return false;
    const size_t figure = line.find_first_not_of(' ', label.size());
    return figure != std::string_view::npos && line[figure] >= '0' && line[figure] <= '9' &&
           line.find(unit, figure) != std::string_view::npos;
  };
  return (figures("video:", "kB audio:") && line.find("muxing overhead") != std::string_view::npos) ||
         figures("Video stream:", "kbit/s") || figures("Audio stream:", "kbit/s");
}

// The first `characters` characters of text, never cutting one in two.
std::string_view FirstCharacters(std::string_view text, size_t characters) {
  size_t end = 0, seen = 0;
  while (end < text.size()) {
    if (!IsContinuationByte(text[end]) && seen++ == characters) break;
    ++end;
  }
  return text.substr(0, end);
}

}  // namespace

size_t CharacterCount(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += !IsContinuationByte(c);
  return count;
}

std::string DecodeToolText(std::string_view bytes, std::string& pendingBytes) {
  std::string input;
  std::string_view in = bytes;
  if (!pendingBytes.empty()) {
    input = pendingBytes;
    input.append(bytes);
    in = input;
  }
  std::string text;
  text.reserve(in.size());
  std::string pending;
  size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const TLead lead = LeadOf(b);
    if (lead.Length == 0) {
      text.append(ReplacementCharacter);
      ++i;
      continue;
    }
    int j = 1;
    bool cut = false;
    for (; j < lead.Length; ++j) {
      if (i + j >= in.size()) {
        cut = true;
        break;
      }
      const auto next = static_cast<unsigned char>(in[i + j]);
      const unsigned char low = j == 1 ? lead.Low : 0x80, high = j == 1 ? lead.High : 0xBF;
      if (next < low || next > high) break;
    }
    if (cut) {
      pending.assign(in.substr(i));  // a valid start of a character: wait for its rest
      break;
    }
    if (j < lead.Length) {
      text.append(ReplacementCharacter);  // one replacement for the broken start
      i += static_cast<size_t>(j);
      continue;
    }
    text.append(in.substr(i, static_cast<size_t>(lead.Length)));
    i += static_cast<size_t>(lead.Length);
  }
  pendingBytes = std::move(pending);
  return text;
}

std::string FailureReason(std::string_view toolText) {
  constexpr size_t MaxLines = 3;
  // Walk back from the end, so a long text costs only its last lines.
  std::vector<std::string_view> lines;  // newest first
  std::string_view statistics;           // the newest statistics line, said when nothing else is
  size_t end = toolText.size();
  while (lines.size() < MaxLines && end > 0) {
    const size_t breakAt = toolText.find_last_of("\r\n", end - 1);
    const size_t begin = breakAt == std::string_view::npos ? 0 : breakAt + 1;
    const std::string_view raw = toolText.substr(begin, end - begin);
    // Checked before trimming: MEncoder's marker ends with a blank.
    if (IsStatisticsLine(raw)) {
      if (statistics.empty()) statistics = TrimLine(raw);
    } else if (!IsProgressLine(raw) && !TrimLine(raw).empty()) {
      lines.push_back(TrimLine(raw));
    }
    if (breakAt == std::string_view::npos) break;
    end = breakAt;
  }
  if (lines.empty() && !statistics.empty()) lines.push_back(statistics);
  if (lines.empty()) return NoReasonText;

  // Older lines go first when the whole would be too long; "\n" counts as a character.
  size_t total = CharacterCount(lines[0]);
  size_t kept = 1;
  while (kept < lines.size() && total + 1 + CharacterCount(lines[kept]) <= MaxReasonCharacters)
    total += 1 + CharacterCount(lines[kept++]);
  std::string reason;
  for (size_t i = kept; i-- > 0;) {
    if (!reason.empty()) reason.push_back('\n');
    reason.append(lines[i]);
  }
  if (kept == 1 && total > MaxReasonCharacters) {
    reason = std::string(FirstCharacters(lines[0], MaxReasonCharacters - 3));
    reason.append("...");
  }
  return reason;
}

std::string SignalDescription(int signal) {
  // sigdescr_np gives the untranslated text; strsignal would follow the window's locale.
  const char* description = ::sigdescr_np(signal);
  return description ? std::string(description) : "signal " + std::to_string(signal);
}
