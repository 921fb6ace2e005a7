#pragma once

// Media fixtures made with Debian's ffmpeg once per build tree, shared by every suite and by
// parallel ctest processes, and made again when their recipe changes.

#include <string>
#include <vector>

struct TFixtureRecipe {
  // The file's name in the catalogue, unique across suites ("velquin1/src.avi"); its ending is
  // the one ffmpeg guesses the container from, unless the recipe says -f.
  std::string Name;
  // ffmpeg's arguments after "-nostdin -v error -y", one list a step; each step's output path is
  // appended to it. "{previous}" in a step stands for the previous step's output.
  std::vector<std::vector<std::string>> Steps;
};

// One-step recipe.
TFixtureRecipe Recipe(const std::string& name, std::vector<std::string> ffmpegArguments);

// The fixture's path in the catalogue folder, made first if it is missing or its stamp (the
// recipe's text, beside it) does not match the recipe. Throws std::runtime_error when ffmpeg fails.
std::string FixturePath(const TFixtureRecipe& recipe);

// The folder of the build tree's fixtures.
std::string FixtureFolder();

// Runs Debian's ffmpeg with "-nostdin -v error -y" in front; throws std::runtime_error with its
// message when it fails.
void MakeMedia(const std::vector<std::string>& ffmpegArguments);
