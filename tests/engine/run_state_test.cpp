/*
 * Checks that a default-constructed TRunState holds its idle values, with -1 as the index for no
 * item, and that GetAppPath gives a non-empty path containing tests/engine and ending in a slash.
 */
#include "run_state.h"

#include <gtest/gtest.h>

TEST(RunState, StartsWithTheIdleValues) {
  const TRunState state;
  EXPECT_EQ(state.FCurrentIndex, -1);
  EXPECT_EQ(state.FStep, 0);
  EXPECT_EQ(state.FToolKind, 0u);
  EXPECT_EQ(state.FDuration, 0u);
  EXPECT_TRUE(state.FBitrate.empty());
  EXPECT_TRUE(state.FOutputFile.empty());
  EXPECT_TRUE(state.FProbeLines.empty());
}

TEST(RunState, AppPathIsTheExecutablesFolderWithATrailingSlash) {
  const std::string path = GetAppPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.back(), '/');
  EXPECT_NE(path.find("tests/engine"), std::string::npos) << path;
}
