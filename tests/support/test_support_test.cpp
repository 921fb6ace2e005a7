// The test support library itself: what every suite leans on must hold on its own.

#include "ffprobe_reader.h"
#include "fixture_catalogue.h"
#include "run_process.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// Gives 0 when nothing can be read at path. The tests compare inodes to see whether a file was
// replaced.
ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Each test's own folder in the catalogue, as ctest runs the tests side by side.
std::string OwnFolder(const std::string& test) { return "support-test-" + test + "-" + std::to_string(::getpid()); }

// The length is part of the arguments, so "0.5" and "1" under one name are two recipes for the
// same file.
TFixtureRecipe Tone(const std::string& name, const std::string& seconds) {
  return Recipe(name, {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=" + seconds, "-c:a", "pcm_s16le",
                       "-f", "wav"});
}

}  // namespace

// The same recipe must return the file untouched, which the equal inode shows. A changed recipe
// keeps the path, so only the new length, 1 s instead of 0.5 s, proves that the file was made
// again.
TEST(FixtureCatalogue, MakesASourceOnceAndAgainWhenItsRecipeChanges) {
  const std::string name = OwnFolder("remake") + "/tone.wav";
  const std::string path = FixturePath(Tone(name, "0.5"));
  EXPECT_NEAR(ProbeWithFfprobe(path).Duration(), 0.5, 0.05);
  const ino_t made = Inode(path);
  EXPECT_EQ(FixturePath(Tone(name, "0.5")), path);
  EXPECT_EQ(Inode(path), made) << "made again although its recipe is the same";

  EXPECT_EQ(FixturePath(Tone(name, "1")), path);
  EXPECT_NEAR(ProbeWithFfprobe(path).Duration(), 1.0, 0.05) << "not made again for its new recipe";
  // The parent is this test's own folder, so other tests' sources stay in the catalogue.
  RemoveTree(std::filesystem::path(path).parent_path().string());
}

TEST(FixtureCatalogue, ParallelUsersShareOneWholeSource) {
  const std::string name = OwnFolder("shared") + "/tone.wav";
  std::vector<std::string> paths(4);
  std::vector<std::thread> users;
  // The vector has its full size before the threads start, so each thread writes its own element
  // through a reference that stays valid.
  for (auto& path : paths) users.emplace_back([&] { path = FixturePath(Tone(name, "2")); });
  for (auto& user : users) user.join();
  for (const auto& path : paths) EXPECT_EQ(path, paths[0]);
  // A file caught half made would be shorter than the 2 s asked for.
  EXPECT_NEAR(ProbeWithFfprobe(paths[0]).Duration(), 2.0, 0.05);
  RemoveTree(std::filesystem::path(paths[0]).parent_path().string());
}

TEST(FixtureCatalogue, AFailingRecipeSaysWhyAndLeavesNothing) {
  const std::string name = OwnFolder("bad") + "/tone.wav";
  EXPECT_THROW(FixturePath(Recipe(name, {"-f", "lavfi", "-i", "no_such_source", "-f", "wav"})), std::runtime_error);
  EXPECT_FALSE(PathExists(FixtureFolder() + "/" + name));
  // The file is checked first, since this removes the folder around it whether or not the recipe
  // left something there.
  RemoveTree(FixtureFolder() + "/" + OwnFolder("bad"));
}

// The child would sleep 30 s against a limit of 0.2 s, so it can only end early by being killed. A
// killed child has no exit code of its own: ExitCode is -1 and Signal names the cause.
TEST(RunProcess, KillsAChildThatOutlivesItsTimeout) {
  TProcessOptions options;
  options.TimeoutSeconds = 0.2;
  const TProcessResult run = RunProcess({"sleep", "30"}, options);
  EXPECT_TRUE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, -1);
  EXPECT_EQ(run.Signal, SIGKILL);
}

TEST(RunProcess, KeepsOrMergesTheTwoStreamsAndTheExitCode) {
  // The shell writes to stdout before stderr, so the merged text must keep that order; exit code 3
  // cannot be mistaken for success or for the -1 of a failed start.
  const std::vector<std::string> both = {"sh", "-c", "echo out; echo err >&2; exit 3"};
  const TProcessResult apart = RunProcess(both);
  EXPECT_EQ(apart.ExitCode, 3);
  EXPECT_EQ(apart.Out, "out\n");
  EXPECT_EQ(apart.Err, "err\n");
  TProcessOptions merging;
  merging.MergeOutput = true;
  const TProcessResult merged = RunProcess(both, merging);
  EXPECT_EQ(merged.Out, "out\nerr\n");
  EXPECT_EQ(merged.Err, "");
}

// A failed start comes back as a result, not an exception. ExitCode is -1 as for a killed child,
// so the text in Err tells the two apart.
TEST(RunProcess, SaysWhenAProgramCannotStart) {
  const TProcessResult run = RunProcess({"/no/such/program"});
  EXPECT_EQ(run.ExitCode, -1);
  EXPECT_NE(run.Err.find("cannot start /no/such/program"), std::string::npos) << run.Err;
}

TEST(TempFolder, GoesWithEverythingInItEvenAReadOnlyFolder) {
  std::string path;
  {
    const TTempFolder folder;
    // Copied, because the folder's own string is gone once the scope ends.
    path = folder.Path();
    std::filesystem::create_directories(folder / "locked/inner");
    folder.Touch("locked/inner/file", "x");
    // Without write permission on locked, an ordinary user cannot remove inner from it, so the
    // first remove_all fails and RemoveTree has to open the folders and try again. This comes
    // last, after the file inside is made.
    std::filesystem::permissions(folder / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(PathExists(path));
}
