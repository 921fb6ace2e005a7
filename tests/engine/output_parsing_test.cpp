#include "output_parsing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

using std::nullopt;
using std::optional;
using namespace std::string_literals;

TEST(PosFrom, FindsAtOrAfterTheStart) {
  struct TCase {
    std::string Marker, Text;
    size_t Start, Expected;
  };
  const TCase cases[] = {
      {"ab", "xxabxxab", 1, 3}, {"ab", "xxabxxab", 3, 3}, {"ab", "xxabxxab", 4, 7},
      {"ab", "xxabxxab", 8, 0}, {"ab", "xxabxxab", 9, 0}, {"ab", "xxabxxab", 100, 0},
      {"x", "x", 1, 1},         {"abc", "ab", 1, 0},      {"", "abc", 1, 0},
      {"a", "", 1, 0},          {"a", "abc", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PosFrom(c.Marker, c.Text, c.Start), c.Expected) << c.Marker << " in " << c.Text << " from " << c.Start;
  }
}

TEST(ReadField, TakesTheTrimmedTextBetweenTheMarkers) {
  struct TCase {
    std::string Text;
    optional<std::string> Expected;
  };
  const TCase cases[] = {
      {"a f ( 2%) b", "2"},
      {"f (\t 42 \r\n%) ", "42"},                   // blanks and control characters trimmed
      {"f (%) ", ""},                               // empty field
      {"nothing here", nullopt},                    // no opening marker
      {"150f ( 2%)", nullopt},                      // closing marker cut off
      {"%) 150f ( 2", nullopt},                     // closing marker only before the opening one
      {"1f ( 3%) 2f ( 4%) ", "3"},                  // the first opening marker counts
      {"1f ( 3 2f ( 4%) ", "3 2f ( 4"},
      {"F ( 3%) ", nullopt},                        // markers compare case-sensitively
      {"f (\xC3\xA9%) ", "\xC3\xA9"},               // bytes above ASCII are text, not blanks
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadField(c.Text, "f (", "%) "), c.Expected) << c.Text;
  }
  // The closing marker is searched from the opening marker itself, so it may overlap it.
  EXPECT_EQ(ReadField("xabcx", "abc", "bc"), "");
  EXPECT_EQ(ReadField("abc", "abc", "abc"), nullopt);  // b < c fails when both are at one place
}

TEST(ReadInteger, ReadsDecimalAndHexWithinThe32BitRange) {
  struct TCase {
    std::string Text;
    optional<int32_t> Expected;  // nullopt: unreadable
  };
  const TCase cases[] = {
      {"0", 0},
      {"2", 2},
      {"+850", 850},
      {"-17", -17},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", nullopt},
      {"-2147483649", nullopt},
      {"99999999999999999999", nullopt},
      {"00000000000000000001", 1},
      {"$1F", 31},
      {"$1f", 31},
      {"x10", 16},
      {"X10", 16},
      {"0x10", 16},
      {"0XfF", 255},
      {"-$10", -16},
      {"+0x7FFFFFFF", 2147483647},
      {"0x80000000", nullopt},
      {"-0x80000000", INT32_MIN},
      {"$", nullopt},
      {"0x", nullopt},
      {"x", nullopt},
      {"", nullopt},
      {"+", nullopt},
      {"-", nullopt},
      {"1 ", nullopt},
      {" 1", nullopt},
      {"1.5", nullopt},
      {"12abc", nullopt},
      {"$G", nullopt},
      {"0x-1", nullopt},
      {"--1", nullopt},
      {"1e3", nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t value = 12345;
    EXPECT_EQ(TryReadInteger(c.Text, value), c.Expected.has_value());
    if (c.Expected) {
      EXPECT_EQ(value, *c.Expected);
    }
    EXPECT_EQ(ReadInteger(c.Text), c.Expected.value_or(0));
  }
}

struct TTimeCase {
  std::string Text;
  optional<std::array<int, 4>> Expected;  // hours, minutes, seconds, milliseconds
};

const TTimeCase TimeCases[] = {
    {"00:01:23.45", std::array{0, 1, 23, 45}},  // .45 counts as 45 milliseconds
    {"01:02:03", std::array{1, 2, 3, 0}},
    {"23:59:59.999", std::array{23, 59, 59, 999}},
    {"7", std::array{7, 0, 0, 0}},
    {"7:05", std::array{7, 5, 0, 0}},
    {" 1 : 02 : 03 . 4 ", std::array{1, 2, 3, 4}},
    {"0001:02", std::array{1, 2, 0, 0}},
    {"00:01:23.4567", nullopt},  // milliseconds must stay below 1000
    {"00:01:23.1000", nullopt},
    {"24:00:00", nullopt},  // a day or more
    {"25:00:00.00", nullopt},
    {"00:60:00", nullopt},
    {"00:00:60", nullopt},
    {"N/A", nullopt},
    {"", nullopt},
    {"   ", nullopt},
    {"1:", nullopt},
    {"1:2:", nullopt},
    {"1:2:3.", nullopt},
    {"1:2:3:4", nullopt},
    {"1.5", nullopt},  // the fraction belongs to seconds only
    {"00,01,23", nullopt},
    {"00:01:23,45", nullopt},
    {"1:2:3x", nullopt},
    {"-1:00", nullopt},
    {"3 PM", std::array{15, 0, 0, 0}},
    {"3:04:05pm", std::array{15, 4, 5, 0}},
    {"12:30 am", std::array{0, 30, 0, 0}},
    {"12:30 PM", std::array{12, 30, 0, 0}},
    {"AM 11:15", std::array{11, 15, 0, 0}},
    {"pM1:00", std::array{13, 0, 0, 0}},
    {"Am 1:00 PM", nullopt},  // one marker only
    {"0:30 AM", nullopt},     // with a marker hours run 1 to 12
    {"13:00 PM", nullopt},
    {"1:00 P", nullopt},
    {"1/2/2024 01:02:03", std::array{1, 2, 3, 0}},  // a date before the time; only the time counts
    {"12/31/99 23:59:59.5", std::array{23, 59, 59, 5}},
    {"2/29/2024 1:00", std::array{1, 0, 0, 0}},
    {"2/29/2023 1:00", nullopt},
    {"13/1/2024 1:00", nullopt},
    {"1/2 3:00", nullopt},
    {"1/2/2024", nullopt},
    {"1/2/2024 3:00 PM", std::array{15, 0, 0, 0}},
};

void ExpectTimeCases() {
  for (const auto& c : TimeCases) {
    SCOPED_TRACE("\"" + c.Text + "\"");
    const auto time = ReadTimeOfDay(c.Text);
    ASSERT_EQ(time.has_value(), c.Expected.has_value());
    if (time) {
      EXPECT_EQ((std::array{time->Hours, time->Minutes, time->Seconds, time->Milliseconds}), *c.Expected);
    }
  }
}

TEST(ReadTimeOfDay, ReadsColonsAndAPointWithOptionalDateAndMarkers) { ExpectTimeCases(); }

struct TDecimalCase {
  std::string Text;
  double Expected;
};

const TDecimalCase DecimalCases[] = {
    {"41.50", 41.5},  {" 41.50 ", 41.5}, {"-2.5", -2.5},    {"+3", 3},         {".5", 0.5},   {"5.", 5},
    {"1e3", 1000},    {"1.5E-1", 0.15},  {"2e+2", 200},     {"0", 0},          {"007.25", 7.25},
    {"00:00:41.50", 0}, {"41,50", 0},    {"1,000.5", 0},    {"N/A", 0},        {"", 0},       {".", 0},
    {"-", 0},         {"1e", 0},         {"1e+", 0},        {"e5", 0},         {"1.2.3", 0},  {"0x10", 0},
    {"inf", 0},       {"nan", 0},        {"1e999", 0},      {"- 1", 0},        {"1 2", 0},    {"\t1", 0},
};

void ExpectDecimalCases() {
  for (const auto& c : DecimalCases) {
    EXPECT_DOUBLE_EQ(ReadDecimal(c.Text), c.Expected) << "\"" << c.Text << "\"";
  }
}

TEST(ReadDecimal, ReadsAPointDecimalOrGivesZero) { ExpectDecimalCases(); }

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  const std::pair<double, int64_t> cases[] = {
      {2.5, 2},   {3.5, 4},   {0.5, 0},   {1.5, 2},   {-2.5, -2}, {-3.5, -4}, {2.4999999, 2},
      {2.5000001, 3}, {41.5, 42}, {0.49999999999999994, 0}, {-0.49999999999999994, 0}, {4503599627370497.0, 4503599627370497},
      {1e300, INT64_MAX}, {-1e300, INT64_MIN}, {NAN, 0}, {INFINITY, INT64_MAX},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(RoundHalfEven(value), expected) << value;
}

TEST(ParseMencoderProgress, TakesThePercentageOfTheFirstStatusLine) {
  struct TCase {
    std::string Text;
    optional<int> Expected;
  };
  const TCase cases[] = {
      {"150f ( 2%) 52.63fps", 2},
      {"150f ( 2%)", nullopt},  // the closing marker needs its trailing space
      {"Pos:   6.2s    150f ( 2%) 52.63fps Trem:   3min", 2},
      {"150f ( 2%) 52.63fps ", 2},
      {"Pos: 1s 24f (100%) ", 100},
      {"24f ( 0%) ", nullopt},
      {"24f (101%) ", nullopt},
      {"24f (-5%) ", nullopt},
      {"24f ( 50%) \r 48f ( 51%) ", 50},  // several lines in one chunk: the oldest one
      {"24f ( 5", nullopt},               // a line cut by the chunk boundary
      {"1%) 48f (", nullopt},
      {"24f ( $10%) ", 16},
      {"24f ( abc%) ", nullopt},
      {"", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseMencoderProgress(c.Text), c.Expected) << c.Text;
}

struct TProbe {
  std::vector<std::string> Lines;
  uint32_t Duration = 0;
  std::string Bitrate;
  void Feed(std::string_view text) { ParseProbeText(text, Lines, Duration, Bitrate); }
};

TEST(ParseProbeText, FindsDurationAndBitrate) {
  struct TCase {
    std::vector<std::string> Polls;
    uint32_t Duration;
    std::string Bitrate;
  };
  const TCase cases[] = {
      {{"  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\n"}, 83, "850"},
      {{"Input #0, avi, from 'clip.divx':\n  Duration: 00:01:23.45, start",
        ": 0.000000, bitrate: 850 kb/s\n"},
       83, "850"},
      {{"Duration: 01:02:03.00, bitrate: 64 kb/s"}, 3723, "64"},
      {{"Duration: 23:59:59.99, bitrate:+850 kb/s"}, 86399, "+850"},  // kept exactly as trimmed
      {{"Duration: 24:00:00.00, bitrate: 850 kb/s"}, 0, "850"},       // a day or more reads as none
      {{"Duration: N/A, bitrate: N/A\n"}, 0, ""},
      {{"Duration: 00:00:00.50, bitrate: 0 kb/s"}, 0, ""},            // below a second; bitrate 0 ignored
      {{"Duration: 00:00:00.00, bitrate: -3 kb/s"}, 0, ""},
      {{"Duration: 00:01:23.4567, bitrate: 850kb/s"}, 0, "850"},
      {{"Dura", "tion: 00:01:23.45, bitrate: 850 kb/s"}, 0, "850"},  // marker cut in two by a poll
      {{"Duration: 00:01:23.45, bitrate: 8", "50 kb/s"}, 83, ""},    // the line break splits the number
      {{"duration: 00:01:23.45, Bitrate: 850 kb/s"}, 0, ""},          // markers are case-sensitive
      {{"Duration: 00:01:23.45"}, 0, ""},                               // no comma after it yet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Polls.front());
    TProbe probe;
    for (const auto& poll : c.Polls) probe.Feed(poll);
    EXPECT_EQ(probe.Lines, c.Polls);
    EXPECT_EQ(probe.Duration, c.Duration);
    EXPECT_EQ(probe.Bitrate, c.Bitrate);
  }
}

TEST(ParseProbeText, KeepsWhatWasFoundAndSearchesTheBitrateInTheSamePoll) {
  TProbe probe;
  probe.Feed("Input #0, avi, from 'a.divx':\r\n");
  EXPECT_EQ(probe.Duration, 0u);
  probe.Feed("  Duration: 00:00:10.00, start: 0.0, bitrate: 120 kb/s\r\n");
  EXPECT_EQ(probe.Duration, 10u);
  EXPECT_EQ(probe.Bitrate, "120");
  // Later text changes neither value.
  probe.Feed("  Duration: 00:00:20.00, start: 0.0, bitrate: 240 kb/s\r\n");
  EXPECT_EQ(probe.Duration, 10u);
  EXPECT_EQ(probe.Bitrate, "120");
  EXPECT_EQ(probe.Lines.size(), 3u);

  // The bitrate may come in a later poll than the duration.
  TProbe late;
  late.Feed("Duration: 00:00:05.00, start: 0.0,\n");
  late.Feed("Stream #0:0: Video: mpeg4, bitrate: 300 kb/s\n");
  EXPECT_EQ(late.Duration, 5u);
  EXPECT_EQ(late.Bitrate, "300");

  // Only the first "bitrate:" counts, even when a later one would read.
  TProbe first;
  first.Feed("Duration: 00:00:05.00, start: 0.0, bitrate: N/A\n");
  first.Feed("Stream #0:0: Video: mpeg4, bitrate: 300 kb/s\n");
  EXPECT_EQ(first.Bitrate, "");
}

// The source's own name is printed before the tool's lines; a name holding the markers must not
// pass for them. The tool's lines begin after "from 'SOURCE':".
TEST(ParseProbeText, ReadsOnlyTheToolsOwnLinesAfterTheSourcesName) {
  const std::string trick = "/v/r bitrate: 5 kb/s Duration: 23:00:00.00, clip.divx";
  const std::string line = "  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\n";
  struct TCase {
    const char* What;
    std::vector<std::string> Polls;
    std::string Source;  // what the engine passes: the row's path, or nothing
    uint32_t Duration;
    std::string Bitrate;
  };
  const TCase cases[] = {
      {"whole", {"Input #0, avi, from '" + trick + "':\n" + line}, trick, 83, "850"},
      {"source not passed", {"Input #0, avi, from '" + trick + "':\n" + line}, "", 83, "850"},
      {"name cut by a poll", {"Input #0, avi, from '/v/r bitrate: 5 kb/s Dura", "tion: 23:00:00.00, clip.divx':\n" + line},
       trick, 83, "850"},
      {"source line not ended yet", {"Input #0, avi, from '" + trick}, trick, 0, ""},
      {"no source line", {line}, trick, 83, "850"},
      {"a quote and colon inside the name", {"Input #0, avi, from '/v/it's: Duration: 23:00:00.00, x.avi':\n" + line},
       "/v/it's: Duration: 23:00:00.00, x.avi", 83, "850"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TProbe probe;
    for (const auto& poll : c.Polls) ParseProbeText(poll, probe.Lines, probe.Duration, probe.Bitrate, c.Source);
    EXPECT_EQ(probe.Duration, c.Duration);
    EXPECT_EQ(probe.Bitrate, c.Bitrate);
  }
  // The rest of an unended source line arrives with the next poll.
  TProbe late;
  ParseProbeText("Input #0, avi, from '" + trick, late.Lines, late.Duration, late.Bitrate, trick);
  ParseProbeText("':\n" + line, late.Lines, late.Duration, late.Bitrate, trick);
  EXPECT_EQ(late.Duration, 83u);
  EXPECT_EQ(late.Bitrate, "850");
}

TEST(ParseFfmpegProgress, TurnsTimeIntoAPercentageOfTheDuration) {
  struct TCase {
    std::string Text;
    uint32_t Duration;
    int Minimum, Maximum;
    optional<int> Expected;
  };
  const TCase cases[] = {
      {"frame=  990 fps=123 q=2.0 size=    2048kB time=41.50 bitrate= 404.3kbits/s", 83, 0, 100, 51},
      {"time=41.50 bitrate= 404.3kbits/s", 83, 0, 100, 51},
      {"time=2.5 bitrate=", 100, 0, 100, 2},  // 2.5 s rounds to 2
      {"time=3.5 bitrate=", 100, 0, 100, 4},  // 3.5 s rounds to 4
      {"time=0.5 bitrate=", 100, 0, 100, nullopt},  // rounds to 0: ignored
      {"time=0.4 bitrate=", 1, 0, 100, nullopt},
      {"time=0.51 bitrate=", 100, 0, 100, 1},
      {"time=1 bitrate=", 8, 0, 100, 12},     // 12.5 rounds to 12
      {"time=3 bitrate=", 8, 0, 100, 38},     // 37.5 rounds to 38
      {"time=3 bitrate=", 200, 0, 100, 2},    // 1.5 rounds to 2
      {"time=1 bitrate=", 1000, 0, 100, 0},   // 0.1 rounds to 0, which the bar accepts
      {"time=1 bitrate=", 1000, 1, 100, nullopt},
      {"time=200.00 bitrate=", 83, 0, 100, 100},  // beyond the duration: capped
      {"time=1e300 bitrate=", 83, 0, 100, 100},
      {"time=-5.00 bitrate=", 83, 0, 100, nullopt},
      {"time=00:00:41.50 bitrate=", 83, 0, 100, nullopt},  // hh:mm:ss reads as 0
      {"time=41,50 bitrate=", 83, 0, 100, nullopt},
      {"time=N/A bitrate=N/A", 83, 0, 100, nullopt},
      {"time=41.50", 83, 0, 100, nullopt},  // closing marker not yet written
      {"tim", 83, 0, 100, nullopt},
      {"e=41.50 bitrate=", 83, 0, 100, nullopt},
      {"time=41.50 bitrate=", 0, 0, 100, nullopt},  // no duration known
      {"time=41.50 bitrate=", 83, 60, 100, nullopt},
      {"time=41.50 bitrate=", 83, 0, 40, 40},
      {"time=10 bitrate= x time=80 bitrate=", 100, 0, 100, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseFfmpegProgress(c.Text, c.Duration, c.Minimum, c.Maximum), c.Expected)
        << c.Text << " / " << c.Duration;
  }
}

// A numeric facet with a comma, installed as the C++ global locale whatever is installed.
struct TCommaNumbers : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

// Compiles a German locale into folder with localedef (Latin-1 keeps it under a second);
// false when localedef or its sources are missing.
bool CompileGermanLocale(const std::string& folder) {
  const std::string target = folder + "/de_DE";
  const char* argv[] = {"localedef", "-i", "de_DE", "-f", "ISO-8859-1", target.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Where a step has got in the media: both tools' status lines, the last one a read holds.
TEST(ParseMediaPosition, ReadsTheLastStatusLineOfEitherTool) {
  const struct {
    const char* Text;
    std::optional<double> Seconds;
  } cases[] = {
      {"frame=   10 fps=0 q=2.0 size=     100kB time=41.50 bitrate= 404.3kbits/s    \r", 41.5},
      {"frame= 5 time=1.00 bitrate= 1\rframe= 9 time=2.25 bitrate= 1\r", 2.25},
      {"Pos:   5.8s    145f (14%) 52.63fps Trem:   0min   1mb  A-V:0.000 [800:128]\r", 5.8},
      {"Pos:   1.0s  25f ( 2%) \rPos:   3.0s  75f ( 7%) \r", 3.0},
      {"time=0.00 bitrate= 0.0kbits/s\r", std::nullopt},  // nothing converted yet
      {"Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\n", std::nullopt},
      {"Opening video decoder\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ParseMediaPosition(c.Text), c.Seconds);
  }
  // The output's length only from velquin2's closing line.
  EXPECT_EQ(ParseOutputLength("frame= 9 size= 9kB time=2.25 bitrate= 1\r"), std::nullopt);
  EXPECT_EQ(ParseOutputLength("frame= 9 size= 9kB time=2.25 bitrate= 1\rframe= 145 q=2.0 Lsize= 99kB time=5.80 "
                              "bitrate= 1\nvideo:90kB audio:9kB global headers:0kB muxing overhead 0.5%\n"),
            5.8);
}

// The tools' damage line, read only where it starts a line.
TEST(ParseDamageSkipped, ReadsTheToolsLine) {
  const std::string statistics = "video:90kB audio:9kB global headers:0kB muxing overhead 0.5%\n";
  const struct {
    std::string Text;
    std::optional<std::pair<double, double>> Seconds;  // converted, source
  } cases[] = {
      {statistics + "Damage skipped: converted 5.80 s of 40.10 s, the rest of the source could not be read\n",
       std::pair{5.8, 40.1}},
      {"Pos: 5.8s 145f (100%) \nDamage skipped: converted 5.80 s, the rest of the source could not be read\n",
       std::pair{5.8, 0.0}},
      {"Damage skipped: converted 12.00 s of 3600.00 s, the rest of the source could not be read", std::pair{12.0, 3600.0}},
      {statistics, std::nullopt},
      // A source named after the line, quoted in a tool's own message, is no damage line.
      {"/videos/Damage skipped: converted 1.00 s of 2.00 s.avi: Unknown format\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const auto damage = ParseDamageSkipped(c.Text);
    ASSERT_EQ(damage.has_value(), c.Seconds.has_value());
    if (!damage) continue;
    EXPECT_EQ(damage->ConvertedSeconds, c.Seconds->first);
    EXPECT_EQ(damage->SourceSeconds, c.Seconds->second);
  }
}

TEST(Parsers, IgnoreTheUsersLocale) {
  const std::string oldCLocale = std::setlocale(LC_ALL, nullptr);
  const std::locale oldLocale = std::locale::global(std::locale(std::locale::classic(), new TCommaNumbers));
  const TTempFolder localeFolder;
  TScopedEnv localePath("LOCPATH", nullptr);

  std::string switchedTo;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      switchedTo = name;
      break;
    }
  }
  if (switchedTo.empty() && CompileGermanLocale(localeFolder.Path())) {
    ::setenv("LOCPATH", localeFolder.Path().c_str(), 1);
    if (std::setlocale(LC_ALL, "de_DE") != nullptr) switchedTo = "de_DE (compiled for this test)";
  }
  RecordProperty("c_locale", switchedTo.empty() ? "none with a comma available" : switchedTo);
  if (!switchedTo.empty()) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%.1f", 1.5);
    EXPECT_STREQ(buffer, "1,5") << switchedTo << " is expected to use a comma";
  }

  ExpectTimeCases();
  ExpectDecimalCases();
  TProbe probe;
  probe.Feed("  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\n");
  EXPECT_EQ(probe.Duration, 83u);
  EXPECT_EQ(probe.Bitrate, "850");
  EXPECT_EQ(ParseFfmpegProgress("time=41.50 bitrate= 404.3kbits/s", 83, 0, 100), 51);
  EXPECT_EQ(ParseMencoderProgress("150f ( 2%) 52.63fps "), 2);
  EXPECT_EQ(ParseMediaPosition("Pos:  12.5s    150f ( 2%) "), 12.5);
  EXPECT_EQ(ParseDamageSkipped("Damage skipped: converted 5.80 s of 40.10 s, the rest\n")->SourceSeconds, 40.1);

  std::setlocale(LC_ALL, oldCLocale.c_str());
  std::locale::global(oldLocale);
  if (switchedTo.empty()) GTEST_SKIP() << "no comma-decimal C locale: checked with the C++ locale only";
}

}  // namespace
