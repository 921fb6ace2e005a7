// The decisions both tools share, without media: the container an output's ending names and
// what a frame-rate text means.

#include "output_containers.h"

#include <gtest/gtest.h>

// An ending is whatever follows the last dot of the final path component, matched without regard
// to case. So "/a.b/c.avi" gives avi, "/a.mp4/noending" gives nothing, and the leading dot of
// ".mp4" starts a name, not an ending.
TEST(ToolDecisions, ContainerComesFromTheOutputsEnding) {
  const struct {
    const char* Path;
    const char* Container;
  } cases[] = {
      {"/a/b.mp4", "mp4"},   {"/a/b.MPG", "mpeg"},    {"/a/b.mov", "mov"},   {"/a/b.3gp", "3gp"},
      {"/a/b.mp3", "mp3"},   {"/a.b/c.avi", "avi"},   {"c.divx", "avi"},     {"o.wmv", "asf"},
      {"o.wma", "asf"},      {"o.Mkv", "matroska"},   {"o.ts", "mpegts"},    {"o.vob", "vob"},
      {"o.psp", "psp"},      {"o.ogv", "ogg"},        {"o.nut", "nut"},      {"o.m4a", "ipod"},
      {"o.webm", "webm"},    {"o.wav", "wav"},        {"o (h264).mp4", "mp4"},
      // No ending, or one neither tool writes.
      {"/a.mp4/noending", ""}, {"/a/.mp4", ""},       {"o.", ""},            {"o.unknownending", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ContainerForFile(c.Path), c.Container) << c.Path;
}

// Decimals close to an NTSC rate must become the exact fraction: 29.97 would be 2997/100 but has
// to read as 30000/1001, while 12.5 stays 25/2. The whole text must parse, so a trailing space or
// "fps" refuses it, and 1000 passes where 1001 does not.
TEST(ToolDecisions, FrameRatesOfBothTools) {
  const struct {
    const char* Text;
    int Num, Den;  // 0/0: refused
  } cases[] = {
      {"25", 25, 1},           {"12", 12, 1},           {"12.5", 25, 2},         {"30000/1001", 30000, 1001},
      {"29.97", 30000, 1001},  {"23.976", 24000, 1001}, {"23.98", 24000, 1001},  {"59.94", 60000, 1001},
      {"47.952", 48000, 1001}, {"119.88", 120000, 1001}, {"50/2", 25, 1},
      {".5", 1, 2},            {"1000", 1000, 1},
      {"0", 0, 0},             {"-25", 0, 0},           {"24000/0", 0, 0},       {"abc", 0, 0},
      {"", 0, 0},              {"25 ", 0, 0},           {"1001", 0, 0},          {"1/70000", 0, 0},
      {"2.", 0, 0},            {"2.-5", 0, 0},          {"1.1234567", 0, 0},     {"25fps", 0, 0},
  };
  for (const auto& c : cases) {
    auto rate = ReadFrameRate(c.Text);
    if (c.Num == 0) {
      EXPECT_FALSE(rate.has_value()) << c.Text;
      // A refused row has no value to dereference below.
      continue;
    }
    ASSERT_TRUE(rate.has_value()) << c.Text;
    // Comparing both parts, not the quotient, also demands lowest terms: "50/2" must give 25 and
    // 1.
    EXPECT_EQ(rate->Num, c.Num) << c.Text;
    EXPECT_EQ(rate->Den, c.Den) << c.Text;
  }
}
