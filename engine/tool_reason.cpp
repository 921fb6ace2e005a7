#include "tool_reason.h"

#include <utility>

namespace {

// A line longer than this is kept only in part: it is cut to ReasonCharacters anyway, and a
// tool printing without line ends must not make the window hold all it prints.
constexpr size_t MaxLineBytes = 4 * ReasonCharacters;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

bool HasInOrder(std::string_view line, std::string_view first, std::string_view second) {
  const size_t at = line.find(first);
  return at != std::string_view::npos && line.find(second, at + first.size()) != std::string_view::npos;
}

bool IsProgressLine(std::string_view line) {
  return HasInOrder(line, "f (", "%)") || HasInOrder(line, "time=", "bitrate=");
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

size_t CountCharacters(std::string_view text) {
  size_t count = 0;
  for (const char c : text) count += !IsContinuationByte(c);
  return count;
}

// The first `characters` characters of a UTF-8 text.
std::string_view FirstCharacters(std::string_view text, size_t characters) {
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (IsContinuationByte(text[at])) continue;
    if (seen == characters) return text.substr(0, at);
    ++seen;
  }
  return text;
}

std::string Join(const std::deque<std::string>& lines, size_t from) {
  std::string joined;
  for (size_t index = from; index < lines.size(); ++index) {
    if (!joined.empty()) joined += '\n';
    joined += lines[index];
  }
  return joined;
}

}  // namespace

void TToolReason::Clear() {
  FPartial.clear();
  FLines.clear();
  FExplained.clear();
}

void TToolReason::Add(std::string_view text) {
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      EndLine();
    } else if (FPartial.size() < MaxLineBytes || IsContinuationByte(c)) {
      FPartial += c;  // a character begun below the limit is kept whole
    }
  }
}

void TToolReason::EndLine() {
  const std::string_view line = Trim(FPartial);
  if (!line.empty() && !IsProgressLine(line)) {
    FLines.emplace_back(line);
    if (FLines.size() > ReasonLines) FLines.pop_front();
  }
  FPartial.clear();
}

void TToolReason::Explain(std::string reason) { FExplained = std::move(reason); }

std::string TToolReason::Text() const {
  if (!FExplained.empty()) return FExplained;
  // A last line without its line end counts too: the tool has ended when the reason is asked.
  std::deque<std::string> lines = FLines;
  const std::string_view partial = Trim(FPartial);
  if (!partial.empty() && !IsProgressLine(partial)) {
    lines.emplace_back(partial);
    if (lines.size() > ReasonLines) lines.pop_front();
  }
  // The newest lines say most: older ones go first when the reason is too long.
  size_t from = 0;
  std::string joined = Join(lines, from);
  while (CountCharacters(joined) > ReasonCharacters && from + 1 < lines.size()) joined = Join(lines, ++from);
  if (CountCharacters(joined) > ReasonCharacters)
    joined = std::string(FirstCharacters(joined, ReasonCharacters - 1)) + "\xE2\x80\xA6";  // "…"
  return joined;
}

std::string ReasonOrDefault(const TToolReason& reason) {
  std::string text = reason.Text();
  return text.empty() ? std::string(NoReasonText) : text;
}
