// MEncoder's status line as velquin1.dll prints it: the exact layout, the time-based percentage,
// the pace of about ten lines a second, and what the engine's own reader makes of it.

#include "velquin1_status.h"

#ifdef VELQUIN1_HAVE_ENGINE_PARSERS
#include "output_parsing.h"
#endif

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Velquin1Status, LayoutMatchesMEncoder) {
  struct {
    TStatusFigures figures;
    const char* line;
  } cases[] = {
      {{}, "Pos:   0.0s      0f ( 0%)  0.00fps Trem:    0min   0mb  A-V:0.000 [0:0]\r"},
      {{11.94, 300, 100, 0, 0, 1, 0.007, 953, 99},
       "Pos:  11.9s    300f (100%)  0.00fps Trem:    0min   1mb  A-V:0.007 [953:99]\r"},
      {{12.0, 301, 31, 225.47, 0, 5, 0.064, 1031, 127},
       "Pos:  12.0s    301f (31%) 225.47fps Trem:    0min   5mb  A-V:0.064 [1031:127]\r"},
      {{5.05, 150, 2, 52.63, 12, 7, 0, 0, 0},
       "Pos:   5.0s    150f ( 2%) 52.63fps Trem:   12min   7mb  A-V:0.000 [0:0]\r"},
      // Wider numbers push the line out instead of being cut.
      {{123456.7, 12345678, 99, 1234.5, 12345, 4096, 0, 0, 0},
       "Pos: 123456.7s 12345678f (99%) 1234.50fps Trem: 12345min 4096mb  A-V:0.000 [0:0]\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatStatusLine(c.figures), c.line);
}

TEST(Velquin1Status, PercentIsTimeOverDurationAndOnly100WhenComplete) {
  EXPECT_EQ(TStatusLine::PercentOf(0, 10, false), 0);
  EXPECT_EQ(TStatusLine::PercentOf(0.05, 10, false), 0);
  EXPECT_EQ(TStatusLine::PercentOf(1, 10, false), 10);
  EXPECT_EQ(TStatusLine::PercentOf(9.999, 10, false), 99);
  EXPECT_EQ(TStatusLine::PercentOf(10, 10, false), 99);
  EXPECT_EQ(TStatusLine::PercentOf(12, 10, false), 99);  // streams longer than the container says
  EXPECT_EQ(TStatusLine::PercentOf(5, 0, false), 0);     // duration unknown
  EXPECT_EQ(TStatusLine::PercentOf(5, 0, true), 100);
  EXPECT_EQ(TStatusLine::PercentOf(3, 10, true), 100);
}

// A 20 s source converted in 2 s of wall time, reported 25 times a second of wall time.
std::vector<std::string> SimulatedRun() {
  TStatusLine status;
  std::vector<std::string> lines;
  const double duration = 20;
  for (int i = 1; i <= 50; ++i) {
    TTranscodeProgress p;
    p.InputDuration = duration;
    p.OutputSeconds = duration * i / 50.0;
    p.Frames = i * 10;
    p.Bytes = i * 20000;
    p.VideoBytes = i * 16000;
    p.AudioBytes = i * 3200;
    if (auto line = status.Update(p, i * 0.04)) lines.push_back(*line);
  }
  TTranscodeProgress last;
  last.InputDuration = duration;
  last.OutputSeconds = duration;
  last.Frames = 500;
  last.Bytes = 1000000;
  last.VideoBytes = 800000;
  last.AudioBytes = 160000;
  last.Final = true;
  EXPECT_FALSE(status.Update(last, 2.0).has_value());  // the closing line waits for the rename
  lines.push_back(status.Finish(2.01));
  return lines;
}

TEST(Velquin1Status, AboutTenLinesASecondAndOneAtTheEnd) {
  std::vector<std::string> lines = SimulatedRun();
  EXPECT_GE(lines.size(), 18u);
  EXPECT_LE(lines.size(), 22u);
  EXPECT_NE(lines.front().find("( 2%)"), std::string::npos) << lines.front();
  EXPECT_EQ(lines.back(), "Pos:  20.0s    500f (100%) 248.76fps Trem:    0min   0mb  A-V:0.000 [320:64]\r");
  for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].find("(100%)"), std::string::npos) << lines[i];
}

#ifdef VELQUIN1_HAVE_ENGINE_PARSERS
TEST(Velquin1Status, EngineReadsRisingPercentagesUpTo100) {
  int previous = 0;
  int read = 0;
  for (const std::string& line : SimulatedRun()) {
    std::optional<int> percent = ParseMencoderProgress(line);
    if (!percent) continue;  // 0% is not a position for the engine
    EXPECT_GE(*percent, previous) << line;
    previous = *percent;
    ++read;
  }
  EXPECT_GE(read, 15);
  EXPECT_EQ(previous, 100);
}
#endif

}  // namespace
