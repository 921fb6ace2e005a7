// Any bytes a tool may write must go through the parsers without a crash, an overflow or
// a result outside its range. Run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "output_parsing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

// The first three are ordinary tool lines. The others sit at numeric limits: 0x7FFFFFFF and
// -2147483648 are the ends of int32_t, -1.5e308 is close to the largest double and .5e-400 is too
// small for one.
const char* const Seeds[] = {
    "Pos:   6.2s    150f ( 2%) 52.63fps Trem:   3min  20mb  A-V:0.000 [1200:128]\r",
    "  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\r\n",
    "frame=  990 fps=123 q=2.0 size=    2048kB time=41.50 bitrate= 404.3kbits/s\r",
    "Duration: 1/2/2024 3:04:05.999 PM, bitrate: 0x7FFFFFFF kb/s",
    "time=-1.5e308 bitrate= time=.5e-400 bitrate=",
    "f (-2147483648%) f ($FFFFFFFF%) ",
    "Duration: AM 12 : 59 : 59 . 999 , bitrate: +$1f kb/s",
};

// Pieces that steer the mutations towards the interesting parts of the grammars.
const std::string Pieces[] = {"f (", "%) ", "Duration:", ",", "bitrate:", "kb/s", "time=", "bitrate=", ":", ".",
                              "/", " ", "AM", "pm", "$", "0x", "x", "e", "E-", "+", "-", "9999999999", "\r\n",
                              std::string(1, '\0'), "\xff", "\xc3"};

// Applies one to eight edits in a row, each to the result of the one before, so a seed may end up
// slightly bent or hardly recognisable, even empty.
std::string Mutate(std::string text, std::mt19937& random) {
  std::uniform_int_distribution<int> kind(0, 5);
  const int rounds = std::uniform_int_distribution<int>(1, 8)(random);
  for (int r = 0; r < rounds; ++r) {
    // The upper bound is text.size() itself, so inserts can append. The cases that touch an
    // existing byte must therefore test at < text.size() first.
    const size_t at = text.empty() ? 0 : std::uniform_int_distribution<size_t>(0, text.size())(random);
    switch (kind(random)) {
      case 0:  // a random byte
        // Drawn as int and cast, because the standard does not allow char as the type of
        // uniform_int_distribution.
        text.insert(at, 1, static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)));
        break;
      case 1:  // delete a run
        if (at < text.size()) text.erase(at, std::uniform_int_distribution<size_t>(1, 6)(random));
        break;
      case 2: {  // a grammar piece
        text.insert(at, Pieces[std::uniform_int_distribution<size_t>(0, std::size(Pieces) - 1)(random)]);
        break;
      }
      case 3:  // a digit
        text.insert(at, 1, static_cast<char>('0' + std::uniform_int_distribution<int>(0, 9)(random)));
        break;
      case 4:  // cut as a chunk boundary would
        // Keeps the longer side of the cut: with 10 bytes, at = 3 keeps the last 7 and at = 7
        // keeps the first 7.
        text = at < text.size() / 2 ? text.substr(at) : text.substr(0, at);
        break;
      default:  // overwrite a byte
        if (at < text.size()) text[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        break;
    }
  }
  return text;
}

std::string RandomBytes(std::mt19937& random) {
  std::string text(std::uniform_int_distribution<size_t>(0, 64)(random), '\0');
  for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
  return text;
}

// The EXPECT checks cover results with a known range. Calls whose result is dropped are there for
// the sanitizers alone.
void Exercise(const std::string& text, std::mt19937& random) {
  // Reaches two past the end, so starts of 0 and beyond the text are tried too.
  const size_t start = std::uniform_int_distribution<size_t>(0, text.size() + 2)(random);
  const size_t position = PosFrom(text.substr(0, 2), text, start);
  // Positions count from 1, with 0 for not found, hence text.size() is still a valid result.
  EXPECT_TRUE(position == 0 || (position >= start && position <= text.size()));

  if (const auto progress = ParseMencoderProgress(text)) {
    EXPECT_GE(*progress, 1);
    EXPECT_LE(*progress, 100);
  }
  const uint32_t durations[] = {0, 1, 83, 86399, UINT32_MAX};
  const uint32_t duration = durations[std::uniform_int_distribution<size_t>(0, std::size(durations) - 1)(random)];
  if (const auto position = ParseFfmpegProgress(text, duration, 0, 100)) {
    EXPECT_GE(*position, 0);
    EXPECT_LE(*position, 100);
  }
  // The width of this range does not fit in int32_t, so scaling in 32 bits would overflow. The
  // next call has its ends reversed.
  ParseFfmpegProgress(text, duration, INT32_MIN, INT32_MAX);
  ParseFfmpegProgress(text, duration, 5, -5);

  std::vector<std::string> lines;
  uint32_t probeDuration = 0;
  std::string bitrate;
  ParseProbeText(text, lines, probeDuration, bitrate);
  // Reuses the same lines, duration and bitrate, as a later chunk of one probe would, so the
  // checks below see what both calls left.
  ParseProbeText(text.substr(text.size() / 2), lines, probeDuration, bitrate);
  // A time of day ends at 23:59:59, which is 86399 seconds.
  EXPECT_LT(probeDuration, 86400u);
  if (!bitrate.empty()) {
    EXPECT_GT(ReadInteger(bitrate), 0);
  }

  // The readers directly, on the whole text.
  int32_t value = 0;
  if (TryReadInteger(text, value)) {
    EXPECT_EQ(ReadInteger(text), value);
  }
  if (const auto time = ReadTimeOfDay(text)) {
    EXPECT_TRUE(time->Hours >= 0 && time->Hours < 24 && time->Minutes >= 0 && time->Minutes < 60 &&
                time->Seconds >= 0 && time->Seconds < 60 && time->Milliseconds >= 0 && time->Milliseconds < 1000);
  }
  const double decimal = ReadDecimal(text);
  // Infinity is allowed here, so RoundHalfEven has to cope with it.
  EXPECT_FALSE(std::isnan(decimal));
  RoundHalfEven(decimal);
}

TEST(ParsersRandom, TakeAnyBytes) {
  // The fixed seed repeats the same sequence of inputs; only how far a run gets depends on the
  // machine's speed.
  std::mt19937 random(20261215);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int inputs = 0;
  // Runs until both limits are met: at least two seconds, and at least 2000 inputs however slow a
  // sanitizer build is.
  while (std::chrono::steady_clock::now() < deadline || inputs < 2000) {
    for (int i = 0; i < 100; ++i, ++inputs) {
      const std::string text =
          (i % 4 == 0) ? RandomBytes(random)
                       : Mutate(Seeds[std::uniform_int_distribution<size_t>(0, std::size(Seeds) - 1)(random)], random);
      Exercise(text, random);
      // EXPECT failures do not leave Exercise, so the loop stops here, while the offending text is
      // still at hand to print.
      if (HasFailure()) {
        ADD_FAILURE() << "input: " << testing::PrintToString(text);
        return;
      }
    }
  }
  RecordProperty("inputs", inputs);
}

}  // namespace
