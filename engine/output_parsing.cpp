#include "output_parsing.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Blanks and control characters, as trimmed around a field.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// A left-to-right reader over a field for the time-of-day grammar.
class TScanner {
public:
  explicit TScanner(std::string_view text) : FText(text) {}

  void SkipSpaces() {
    while (FPos < FText.size() && FText[FPos] == ' ') ++FPos;
  }
  bool AtEnd() const { return FPos >= FText.size(); }
  void Restore(size_t position) { FPos = position; }

  // Spaces, then one or more decimal digits; the value saturates far above any valid one.
  bool Number(int& value, size_t* digitCount = nullptr) {
    SkipSpaces();
    const size_t first = FPos;
    long long result = 0;
    while (FPos < FText.size() && IsDigit(FText[FPos])) {
      if (result < 1000000) result = result * 10 + (FText[FPos] - '0');
      ++FPos;
    }
    if (FPos == first) return false;
    if (digitCount != nullptr) *digitCount = FPos - first;
    value = static_cast<int>(result);
    return true;
  }

  // Spaces, then the character c.
  bool Char(char c) {
    const size_t saved = FPos;
    SkipSpaces();
    if (FPos < FText.size() && FText[FPos] == c) {
      ++FPos;
      return true;
    }
    FPos = saved;
    return false;
  }

  // Spaces, then "AM" (returns 0) or "PM" (returns 12) in any letter case; -1 when neither.
  int Meridiem() {
    const size_t saved = FPos;
    SkipSpaces();
    if (FPos + 1 < FText.size() && Lower(FText[FPos + 1]) == 'm') {
      const char first = Lower(FText[FPos]);
      if (first == 'a' || first == 'p') {
        FPos += 2;
        return first == 'a' ? 0 : 12;
      }
    }
    FPos = saved;
    return -1;
  }

private:
  std::string_view FText;
  size_t FPos = 0;
};

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A short date as month/day/year; a year of one or two digits lies in this century.
bool ScanDate(TScanner& scanner) {
  int month = 0, day = 0, year = 0;
  if (!scanner.Number(month) || !scanner.Char('/') || !scanner.Number(day) || !scanner.Char('/')) return false;
  size_t yearDigits = 0;
  if (!scanner.Number(year, &yearDigits)) return false;
  if (yearDigits <= 2) year += 2000;  // "1/2/03"
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int daysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int lastDay = daysInMonth[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
  return day <= lastDay;
}

std::optional<TTimeOfDay> ScanTime(TScanner& scanner) {
  int baseHour = scanner.Meridiem();
  TTimeOfDay time;
  if (!scanner.Number(time.Hours)) return std::nullopt;
  if (scanner.Char(':')) {
    if (!scanner.Number(time.Minutes)) return std::nullopt;
    if (scanner.Char(':')) {
      if (!scanner.Number(time.Seconds)) return std::nullopt;
      if (scanner.Char('.')) {
        if (!scanner.Number(time.Milliseconds)) return std::nullopt;
      }
    }
  }
  if (baseHour < 0) baseHour = scanner.Meridiem();
  if (baseHour >= 0) {
    if (time.Hours == 0 || time.Hours > 12) return std::nullopt;
    if (time.Hours == 12) time.Hours = 0;
    time.Hours += baseHour;
  }
  scanner.SkipSpaces();
  if (!scanner.AtEnd()) return std::nullopt;
  if (time.Hours >= 24 || time.Minutes >= 60 || time.Seconds >= 60 || time.Milliseconds >= 1000) {
    return std::nullopt;
  }
  return time;
}

// Half-to-even rounding of a finite value, kept as a double. Rounding is symmetric, so the
// magnitude is rounded: for a non-negative value, value - floor(value) is exact.
double RoundHalfEvenExact(double value) {
  if (value < 0) return -RoundHalfEvenExact(-value);
  const double lower = std::floor(value);
  const double fraction = value - lower;
  if (fraction > 0.5) return lower + 1;
  if (fraction < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t length = 0;
  for (const auto& line : lines) length += line.size() + 2;
  std::string joined;
  joined.reserve(length);
  for (const auto& line : lines) {
    joined += line;
    joined += "\r\n";
  }
  return joined;
}

// 1-based position where the tool's own lines begin: right after "from 'sourceFile':", or else
// after the first "':" that ends a line after "from '"; 1 when the text names no source (a
// tool that prints only its Duration line); 0 while the source's line has not ended yet.
size_t ToolLinesStart(std::string_view joined, std::string_view sourceFile) {
  constexpr std::string_view opening = "from '";
  const size_t from = PosFrom(opening, joined, 1);
  if (from == 0) return 1;
  if (!sourceFile.empty()) {
    const std::string line = std::string(opening) + std::string(sourceFile) + "':";
    const size_t exact = PosFrom(line, joined, from);
    if (exact != 0) return exact + line.size();
  }
  for (size_t end = PosFrom("':", joined, from + opening.size()); end != 0; end = PosFrom("':", joined, end + 1)) {
    const size_t after = end - 1 + 2;  // 0-based index of the character after "':"
    if (after < joined.size() && (joined[after] == '\n' || joined[after] == '\r')) return after + 1;
  }
  return 0;
}

// ReadField on the part of text from the 1-based position start on.
std::optional<std::string> ReadFieldFrom(std::string_view text, size_t start, std::string_view opening,
                                         std::string_view closing) {
  if (start == 0 || start > text.size()) return std::nullopt;
  return ReadField(text.substr(start - 1), opening, closing);
}

}  // namespace

size_t PosFrom(std::string_view marker, std::string_view text, size_t start) {
  if (marker.empty() || start < 1 || start > text.size()) return 0;
  const size_t found = text.find(marker, start - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

std::optional<std::string> ReadField(std::string_view text, std::string_view opening, std::string_view closing) {
  const size_t b = PosFrom(opening, text, 1);
  if (b == 0) return std::nullopt;
  const size_t c = PosFrom(closing, text, b);
  if (!(b < c)) return std::nullopt;
  // The closing marker is searched from the opening one, so it may start inside it: then
  // the field is empty.
  const size_t first = b - 1 + opening.size();
  const size_t end = c - 1;
  if (end <= first) return std::string();
  return std::string(Trim(text.substr(first, end - first)));
}

bool TryReadInteger(std::string_view text, int32_t& value) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  int base = 10;
  if (pos < text.size() && (text[pos] == '$' || text[pos] == 'x' || text[pos] == 'X')) {
    base = 16;
    ++pos;
  } else if (pos + 1 < text.size() && text[pos] == '0' && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) {
    base = 16;
    pos += 2;
  }
  if (pos >= text.size()) return false;

  // The magnitude may reach 2^31 for a negative value; anything larger is out of range.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  uint64_t magnitude = 0;
  for (; pos < text.size(); ++pos) {
    const int digit = base == 16 ? HexValue(text[pos]) : (IsDigit(text[pos]) ? text[pos] - '0' : -1);
    if (digit < 0) return false;
    magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (magnitude > limit) return false;
  }
  value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude)) : static_cast<int32_t>(magnitude);
  return true;
}

int32_t ReadInteger(std::string_view text) {
  int32_t value = 0;
  return TryReadInteger(text, value) ? value : 0;
}

std::optional<TTimeOfDay> ReadTimeOfDay(std::string_view text) {
  TScanner scanner(text);
  // A short date may stand before the time; when the text does not start with one, the
  // time is read from the start.
  if (!ScanDate(scanner)) scanner.Restore(0);
  return ScanTime(scanner);
}

double ReadDecimal(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  size_t end = text.size();
  while (end > pos && text[end - 1] == ' ') --end;

  const std::string_view number = text.substr(pos, end - pos);
  size_t i = 0;
  bool negative = false;
  if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
    negative = number[i] == '-';
    ++i;
  }
  const size_t mantissaStart = i;
  size_t digits = 0;
  while (i < number.size() && IsDigit(number[i])) ++i, ++digits;
  if (i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && IsDigit(number[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    const size_t exponentStart = i;
    while (i < number.size() && IsDigit(number[i])) ++i;
    if (i == exponentStart) return 0;
  }
  if (i != number.size()) return 0;

  // The grammar is checked above; from_chars converts without looking at the locale.
  std::string_view unsignedPart = number.substr(mantissaStart);
  double value = 0;
  const auto result =
      std::from_chars(unsignedPart.data(), unsignedPart.data() + unsignedPart.size(), value,
                      std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != unsignedPart.data() + unsignedPart.size()) return 0;
  return negative ? -value : value;
}

int64_t RoundHalfEven(double value) {
  if (std::isnan(value)) return 0;
  // Clamp to the values an int64_t can hold (2^63 is the first double beyond them).
  if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (value < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(RoundHalfEvenExact(value));
}

std::optional<int> ParseMencoderProgress(std::string_view text) {
  const auto field = ReadField(text, "f (", "%) ");
  if (!field) return std::nullopt;
  int32_t percentage = 0;
  if (!TryReadInteger(*field, percentage)) return std::nullopt;
  if (percentage < 1 || percentage > 100) return std::nullopt;
  return percentage;
}

void ParseProbeText(std::string_view text, std::vector<std::string>& probeLines, uint32_t& duration,
                    std::string& bitrate, std::string_view sourceFile) {
  probeLines.emplace_back(text);
  if (duration != 0 && !bitrate.empty()) return;
  // Every entry ends with a line break, so a marker cut in two by a poll is never found.
  const std::string joined = JoinLines(probeLines);
  const size_t start = ToolLinesStart(joined, sourceFile);
  if (duration == 0) {
    const auto field = ReadFieldFrom(joined, start, "Duration:", ",");
    if (field && !field->empty()) {
      const auto time = ReadTimeOfDay(*field);
      if (time && (time->Hours != 0 || time->Minutes != 0 || time->Seconds != 0 || time->Milliseconds != 0)) {
        duration = static_cast<uint32_t>(time->Hours * 3600 + time->Minutes * 60 + time->Seconds);
      }
    }
  }
  if (bitrate.empty()) {
    const auto field = ReadFieldFrom(joined, start, "bitrate:", "kb/s");
    int32_t value = 0;
    if (field && TryReadInteger(*field, value) && value > 0) bitrate = *field;
  }
}

std::optional<int> ParseFfmpegProgress(std::string_view text, uint32_t duration, int minimum, int maximum) {
  const auto field = ReadField(text, "time=", "bitrate=");
  if (!field) return std::nullopt;
  const int64_t seconds = RoundHalfEven(ReadDecimal(*field));
  // Without a known duration there is nothing to measure progress against.
  if (seconds <= 0 || duration == 0) return std::nullopt;

  // seconds / duration * 100, rounded half to even, in exact integer arithmetic.
  const __int128 scaled = static_cast<__int128>(seconds) * 100;
  __int128 position = scaled / duration;
  const __int128 remainder = scaled % duration;
  if (remainder * 2 > duration || (remainder * 2 == duration && (position & 1) != 0)) ++position;

  if (position > maximum) position = maximum;
  if (position < minimum || position > maximum) return std::nullopt;
  return static_cast<int>(position);
}

std::optional<double> ParseMediaPosition(std::string_view text) {
  // The last line that gives one: a chunk may hold several status lines.
  const auto lastField = [text](std::string_view opening, std::string_view closing) -> std::optional<double> {
    const size_t at = text.rfind(opening);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view rest = text.substr(at);
    const size_t lineEnd = rest.find_first_of("\r\n");
    const auto field = ReadField(rest.substr(0, lineEnd), opening, closing);
    if (!field || field->empty()) return std::nullopt;
    const double seconds = ReadDecimal(*field);
    return seconds > 0 ? std::optional<double>(seconds) : std::nullopt;
  };
  if (const auto seconds = lastField("time=", "bitrate=")) return seconds;
  return lastField("Pos:", "s ");  // not "s" alone: ReadField may find the closing inside "Pos:"
}

std::optional<double> ParseOutputLength(std::string_view toolText) {
  const size_t at = toolText.rfind("Lsize=");
  if (at == std::string_view::npos) return std::nullopt;
  const size_t begin = toolText.find_last_of("\r\n", at);
  const std::string_view line = toolText.substr(begin == std::string_view::npos ? 0 : begin + 1);
  return ParseMediaPosition(line.substr(0, line.find_first_of("\r\n")));
}

std::optional<TDamageSkipped> ParseDamageSkipped(std::string_view toolText) {
  size_t at = toolText.rfind(ToolDamageMarker);
  while (at != std::string_view::npos && at > 0 && toolText[at - 1] != '\n' && toolText[at - 1] != '\r')
    at = toolText.rfind(ToolDamageMarker, at - 1);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view line = toolText.substr(at + ToolDamageMarker.size());
  line = line.substr(0, line.find_first_of("\r\n"));
  TDamageSkipped damage;
  const size_t convertedEnd = line.find(" s");
  if (convertedEnd == std::string_view::npos) return std::nullopt;
  damage.ConvertedSeconds = ReadDecimal(line.substr(0, convertedEnd));
  constexpr std::string_view Of = " s of ";
  if (line.substr(convertedEnd).starts_with(Of)) {
    const std::string_view source = line.substr(convertedEnd + Of.size());
    damage.SourceSeconds = ReadDecimal(source.substr(0, source.find(" s")));
  }
  return damage;
}
