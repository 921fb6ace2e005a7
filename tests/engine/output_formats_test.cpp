// The format table's own rules; what each row's commands read is in tool_commands_test.cpp.
#include "output_formats.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks the output format table from three sides: lookup by name and index, the shape of each
// row's route, and the way a tab, format and step number lead to one route step. A row's route is
// the first StepCount() entries of Steps, where a step that writes an intermediate file hands it
// to the one after it. Several checks compare addresses, so the accessors must return the same
// stored objects on each call, not copies.
TEST(OutputFormats, ShortNamesNameTheRadioItemsInOrder) {
  // Commands that take a format by name rely on these.
  const std::vector<std::string> names = {"mp4", "mpeg1",    "xvid",    "mov", "wmv",
                                          "psp", "dvd-ntsc", "dvd-pal", "3gp", "mp3"};
  // Fatal on a mismatch, because the loop below indexes both lists with one counter.
  ASSERT_EQ(DecoderFormats().size(), names.size());
  for (size_t index = 0; index < names.size(); ++index) {
    EXPECT_EQ(DecoderFormats()[index].ShortName, names[index]);
    EXPECT_EQ(DecoderFormatIndex(names[index]), static_cast<int>(index));
    EXPECT_EQ(FindDecoderFormat(static_cast<int>(index)), &DecoderFormats()[index]);
  }
  // The match is exact: case and a trailing blank count, and "divx" belongs to the encoder's
  // format, so it is unknown here.
  for (const char* unknown : {"", "MP4", "mp4 ", "divx", "avi"}) EXPECT_EQ(DecoderFormatIndex(unknown), std::nullopt);
  EXPECT_EQ(FindDecoderFormat(-1), nullptr);
  EXPECT_EQ(FindDecoderFormat(static_cast<int>(names.size())), nullptr);
  EXPECT_STREQ(EncoderFormat().ShortName, "divx");
  EXPECT_STREQ(EncoderFormat().Ending, ".divx");
}

// Rules a new row must keep: the window, the output names and the poll cycle rely on them.
TEST(OutputFormats, EveryRowIsARouteTheRunCanTake) {
  std::set<std::string> names, items, endings;
  for (const TOutputFormat& format : DecoderFormats()) {
    SCOPED_TRACE(format.ShortName);
    EXPECT_TRUE(names.insert(format.ShortName).second) << "short names are unique";
    // Must stop the test here, since the next line builds a std::string from this pointer.
    ASSERT_NE(format.ItemText, nullptr);
    EXPECT_TRUE(items.insert(format.ItemText).second) << "radio items are unique";
    EXPECT_TRUE(endings.insert(format.Ending).second) << "two formats would share their outputs' names";
    const size_t count = format.StepCount();
    ASSERT_GE(count, 1u);
    for (size_t i = 0; i < format.Steps.size(); ++i) {
      const TRouteStep& step = format.Steps[i];
      // The loop runs over the unused slots too, so a step placed after a gap is caught instead of
      // being silently left out of the count.
      if (i >= count) {
        EXPECT_EQ(step.ToolKind, 0u) << "no step after an unused slot";
        continue;
      }
      EXPECT_TRUE(step.ToolKind == FirstToolKind || step.ToolKind == SecondToolKind);
      EXPECT_FALSE(step.Probe) << "the probe is the decoder tab's, not a format's";
      // Only a step that writes the intermediate file leads on, and the next one reads it.
      const bool last = i + 1 == count;
      EXPECT_EQ(step.WritesIntermediate(), !last) << "step " << i;
      // The i > 0 test comes first so that step 0 never looks at Steps[-1]. In a two-step route,
      // step 0 writes and does not read, and step 1 reads and does not write.
      EXPECT_EQ(step.ReadsIntermediate, i > 0 && format.Steps[i - 1].WritesIntermediate()) << "step " << i;
      if (step.WritesIntermediate()) EXPECT_EQ(step.IntermediateEnding[0], '.');
    }
  }
  EXPECT_EQ(EncoderFormat().StepCount(), 1u);
  EXPECT_EQ(EncoderFormat().Steps[0].ToolKind, FirstToolKind);
  EXPECT_FALSE(EncoderFormat().Steps[0].WritesIntermediate());
}

TEST(OutputFormats, StepNumbersFindTheirRouteStep) {
  const int mov = *DecoderFormatIndex("mov"), mp3 = *DecoderFormatIndex("mp3");
  const TOutputFormat& movFormat = DecoderFormats()[static_cast<size_t>(mov)];
  const TOutputFormat& mp3Format = DecoderFormats()[static_cast<size_t>(mp3)];
  const int outside = static_cast<int>(DecoderFormats().size());
  struct TCase {
    int Tab, Format, Step;
    const TRouteStep* Expected;  // nullptr: none; &probe stands for the probe
  };
  const TRouteStep probe{};
  // On the decoder tab step 1 is the probe, so the format's own steps start at 2 and step n is
  // Steps[n - 2]: mov's step 3 is Steps[1], while mp3, with one step, has nothing at 3.
  const TCase cases[] = {
      {EncoderTabIndex, 0, 1, &EncoderFormat().Steps[0]},
      {EncoderTabIndex, -1, 0, &EncoderFormat().Steps[0]},  // whatever the step and format
      {EncoderTabIndex, outside, 3, &EncoderFormat().Steps[0]},
      {DecoderTabIndex, mp3, 1, &probe},
      {DecoderTabIndex, -1, 1, &probe},  // the probe whatever the format
      {DecoderTabIndex, outside, 1, &probe},
      {DecoderTabIndex, mp3, 2, &mp3Format.Steps[0]},
      {DecoderTabIndex, mp3, 3, nullptr},
      {DecoderTabIndex, mov, 2, &movFormat.Steps[0]},
      {DecoderTabIndex, mov, 3, &movFormat.Steps[1]},
      {DecoderTabIndex, mov, 4, nullptr},
      {DecoderTabIndex, mov, 0, nullptr},
      {DecoderTabIndex, outside, 2, nullptr},
      {DecoderTabIndex, -1, 2, nullptr},
      {2, 0, 1, nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "tab " << c.Tab << " format " << c.Format << " step " << c.Step);
    const TRouteStep* step = FindRouteStep(c.Tab, c.Format, c.Step);
    // The local probe only marks the case; the step returned is another object, so its fields are
    // checked instead of its address.
    if (c.Expected == &probe) {
      ASSERT_NE(step, nullptr);
      EXPECT_TRUE(step->Probe);
      EXPECT_EQ(step->ToolKind, SecondToolKind);
    } else {
      EXPECT_EQ(step, c.Expected);
    }
  }
}

}  // namespace
