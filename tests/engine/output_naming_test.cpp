#include "output_naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>

#include "temp_folder.h"

namespace {

struct TPathCase {
  std::string Path;
  std::string FileName;
  std::string FileDir;
  std::string WithMp4;
};

TEST(PathText, SplitsAndChangesEndingsAtSlashesOnly) {
  const TPathCase cases[] = {
      {"/in/clip.avi", "clip.avi", "/in", "/in/clip.mp4"},
      {"/in/movie", "movie", "/in", "/in/movie.mp4"},              // no extension: appended
      {"/in/a.b.avi", "a.b.avi", "/in", "/in/a.b.mp4"},            // several dots: the last one counts
      {"/in.d/movie", "movie", "/in.d", "/in.d/movie.mp4"},        // a dot in a folder is not an extension
      {"/clip.avi", "clip.avi", "/", "/clip.mp4"},                 // the root keeps its slash
      {"/in/c:d", "c:d", "/in", "/in/c:d.mp4"},                    // ":" is an ordinary character
      {"/in/back\\slash.x", "back\\slash.x", "/in", "/in/back\\slash.mp4"},
      {"clip.avi", "clip.avi", "", "clip.mp4"},
      {"/in/", "", "/in", "/in/.mp4"},
      {"/in/.hidden", ".hidden", "/in", "/in/.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Path);
    EXPECT_EQ(ExtractFileName(c.Path), c.FileName);
    EXPECT_EQ(ExtractFileDir(c.Path), c.FileDir);
    EXPECT_EQ(ChangeFileExt(c.Path, ".mp4"), c.WithMp4);
  }
}

TEST(FileTests, OnlyRegularFilesAndLinksToThemExist) {
  const TTempFolder folder;
  folder.Touch("file", "hello");
  folder.Touch("empty");
  ASSERT_EQ(::mkdir((folder / "dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((folder / "file").c_str(), (folder / "link-to-file").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "dir").c_str(), (folder / "link-to-dir").c_str()), 0);
  ASSERT_EQ(::symlink((folder / "gone").c_str(), (folder / "broken-link").c_str()), 0);
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);

  struct TCase {
    const char* Name;
    bool File;
    bool Directory;
    std::optional<uint64_t> Size;
  };
  const TCase cases[] = {
      {"file", true, false, 5},       {"empty", true, false, 0},
      {"link-to-file", true, false, 5}, {"dir", false, true, std::nullopt},
      {"link-to-dir", false, true, std::nullopt}, {"broken-link", false, false, std::nullopt},
      {"missing", false, false, std::nullopt}, {"fifo", false, false, std::nullopt},  // must not block
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FileExists(folder / c.Name), c.File);
    EXPECT_EQ(DirectoryExists(folder / c.Name), c.Directory);
    EXPECT_EQ(GetFileSize(folder / c.Name), c.Size);
  }
}

TEST(OutputEnding, FollowsTheTabAndFormat) {
  const char* decoder[] = {".mp4", ".mpg", "(xvid).avi", ".mov", ".wmv", ".psp", "(dvd-ntsc).mpg", "(dvd-pal).mpg",
                           ".3gp", ".mp3", "(h264).mp4", ".webm"};
  for (int format = 0; format <= 11; ++format) {
    EXPECT_EQ(OutputEnding(1, format), decoder[format]) << format;
  }
  for (int format : {-1, 0, 3, 9, 10}) EXPECT_EQ(OutputEnding(0, format), ".divx") << format;
  for (int format : {-1, 12, 100}) EXPECT_EQ(OutputEnding(1, format), ".divx") << format;
}

TEST(GetOutputFileName, NumbersTakenNamesInTurn) {
  struct TCase {
    int Tab;
    int Format;
    std::vector<std::string> Names;  // what successive jobs get while the earlier outputs exist
  };
  const TCase cases[] = {
      {0, 0, {"clip.divx", "clip(1).divx", "clip(2).divx"}},
      {0, 7, {"clip.divx", "clip(1).divx"}},
      {1, 0, {"clip.mp4", "clip(1).mp4", "clip(2).mp4"}},
      {1, 2, {"clip(xvid).avi", "clip(1)(xvid).avi"}},
      {1, 6, {"clip(dvd-ntsc).mpg", "clip(1)(dvd-ntsc).mpg"}},
      {1, 10, {"clip(h264).mp4", "clip(1)(h264).mp4"}},
      {1, 11, {"clip.webm", "clip(1).webm"}},
      {1, 12, {"clip.divx"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tab " << c.Tab << " format " << c.Format);
    const TTempFolder folder;
    for (const auto& expected : c.Names) {
      const std::string name = GetOutputFileName("clip.avi", folder.Path(), c.Tab, c.Format);
      EXPECT_EQ(name, folder / expected);
      folder.Touch(ExtractFileName(name), "x");
    }
  }
}

TEST(GetOutputFileName, BuildsTheBasePathFromFolderAndName) {
  const TTempFolder out;
  // A folder given with its trailing slash gets no second one.
  EXPECT_EQ(GetOutputFileName("clip.avi", out.Path() + "/", 1, 0), out / "clip.mp4");
  EXPECT_EQ(GetOutputFileName("movie", out.Path(), 1, 0), out / "movie.mp4");
  EXPECT_EQ(GetOutputFileName("a.b.avi", out.Path(), 1, 0), out / "a.b.mp4");
  if (!FileExists("/clip.divx")) {
    EXPECT_EQ(GetOutputFileName("clip.avi", "/", 0, 0), "/clip.divx");
  }
}

TEST(GetOutputFileName, SkipsOnlyFilesNotFolders) {
  const TTempFolder out;
  ASSERT_EQ(::mkdir((out / "clip.mp4").c_str(), 0755), 0);
  EXPECT_EQ(GetOutputFileName("clip.avi", out.Path(), 1, 0), out / "clip.mp4");

  ASSERT_EQ(::symlink((out / "target").c_str(), (out / "song.mp3").c_str()), 0);
  EXPECT_EQ(GetOutputFileName("song.avi", out.Path(), 1, 9), out / "song.mp3");  // a dangling link is no file
  out.Touch("target");
  EXPECT_EQ(GetOutputFileName("song.avi", out.Path(), 1, 9), out / "song(1).mp3");
}

// The engine's choice creates the name it gives, so a second window naming into the same
// folder at the same moment moves on to the next number.
TEST(ReserveOutputFileName, CreatesEachNameItGivesSoTheNextCallMovesOn) {
  const TTempFolder out;
  out.Touch("clip.divx", "the user's");
  EXPECT_EQ(ReserveOutputFileName("clip.avi", out.Path(), 0, 0), out / "clip(1).divx");
  EXPECT_EQ(ReserveOutputFileName("clip.avi", out.Path(), 0, 0), out / "clip(2).divx");
  EXPECT_EQ(GetOutputFileName("clip.avi", out.Path(), 0, 0), out / "clip(3).divx") << "both reserved names are taken";
  EXPECT_EQ(GetFileSize(out / "clip(1).divx"), 0u);
  EXPECT_EQ(GetFileSize(out / "clip.divx"), 10u) << "the user's file is untouched";
  // The ending and the base path follow the same rules as GetOutputFileName's.
  EXPECT_EQ(ReserveOutputFileName("a.b.avi", out.Path() + "/", 1, 2), out / "a.b(xvid).avi");
}

TEST(ReserveOutputFileName, AnythingStandingUnderTheNameTakesIt) {
  const TTempFolder out;
  ASSERT_EQ(::mkdir((out / "clip.mp4").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((out / "target").c_str(), (out / "clip(1).mp4").c_str()), 0);
  EXPECT_EQ(ReserveOutputFileName("clip.avi", out.Path(), 1, 0), out / "clip(2).mp4");
  EXPECT_FALSE(std::filesystem::exists(out / "target")) << "nothing was created through the dangling link";
}

TEST(ReserveOutputFileName, AFolderThatRefusesTheFileGetsTheNameUnreserved) {
  // The tool then meets the same refusal and the job fails, as it did before names were reserved.
  const TTempFolder out;
  EXPECT_EQ(ReserveOutputFileName("clip.avi", out / "gone", 1, 0), out / "gone/clip.mp4");
  EXPECT_FALSE(std::filesystem::exists(out / "gone"));
}

// An output named after a source whose name is at the file system's limit (255 bytes) is cut
// to the limit at the end of its stem, between characters, keeping its number and ending, and
// can be created: the tool would otherwise fail with "File name too long".
TEST(ReserveOutputFileName, KeepsLongNamesWithinTheLimit) {
  const TTempFolder out;
  const std::string e = "\xc3\xa9";  // é, two bytes
  std::string wide, plain(251, 'a');
  for (int i = 0; i < 125; ++i) wide += e;
  wide += "x";  // 251 bytes
  struct TCase {
    std::string Source;
    int Tab, Format;
    std::string First, Second;  // the name given, then the next one's
  } cases[] = {
      {plain + ".avi", 0, 0, std::string(250, 'a') + ".divx", std::string(247, 'a') + "(1).divx"},
      {plain + ".avi", 1, 2, std::string(245, 'a') + "(xvid).avi", std::string(242, 'a') + "(1)(xvid).avi"},
      // Half an "é" comes off with its whole character.
      {wide + ".avi", 1, 2, wide.substr(0, 244) + "(xvid).avi", wide.substr(0, 242) + "(1)(xvid).avi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.First.substr(0, 16) + "... (" + std::to_string(c.First.size()) + " bytes)");
    const std::string first = ReserveOutputFileName(c.Source, out.Path(), c.Tab, c.Format);
    EXPECT_EQ(first, out / c.First);
    EXPECT_EQ(GetFileSize(first), 0u) << "created, within the limit";
    const std::string second = ReserveOutputFileName(c.Source, out.Path(), c.Tab, c.Format);
    EXPECT_EQ(second, out / c.Second);
    EXPECT_EQ(GetFileSize(second), 0u) << "created, within the limit";
  }
}

// A full disk is gone by the time anyone looks (the tool's partial file went with it): the
// tool's last line tells it, and only when it names a file in the folder.
TEST(FullFolderProblem, NamesTheFolderWhenTheToolsLastLineNamesAFileInItWithAFullDisk) {
  const struct {
    std::string Folder, Reason;
    std::optional<std::string> Expected;
  } cases[] = {
      {"/out", "/out/clip.divx: No space left on device", "/out: No space left on device"},
      {"/out/", "frame 3\n/out/clip.divx: Disk quota exceeded\n", "/out: Disk quota exceeded"},
      {"/out", "/elsewhere/clip.divx: No space left on device", std::nullopt},
      {"/out", "clip: cannot write: No space left on device", std::nullopt},
      {"/out", "/outside/clip.divx: No space left on device", std::nullopt},
      {"/out", "/out/clip.divx: No space left on device\nand then this", std::nullopt},
      {"/out", "/out/clip.divx: Permission denied", std::nullopt},
      {"/out", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FullFolderProblem(c.Folder, c.Reason), c.Expected) << c.Reason;
}

TEST(DeleteIfEmpty, RemovesOnlyAnEmptyFile) {
  const TTempFolder out;
  out.Touch("empty");
  out.Touch("full", "x");
  ASSERT_EQ(::mkdir((out / "dir").c_str(), 0755), 0);
  for (const char* name : {"empty", "full", "dir", "missing"}) DeleteIfEmpty(out / name);
  DeleteIfEmpty("");
  EXPECT_FALSE(std::filesystem::exists(out / "empty"));
  EXPECT_TRUE(std::filesystem::exists(out / "full"));
  EXPECT_TRUE(std::filesystem::exists(out / "dir"));
}

TEST(GetOutputFileName, GivesUpAfterTheLastNumber) {
  const TTempFolder out;
  const auto started = std::chrono::steady_clock::now();
  std::string path;
  for (int n = 0; n <= 100000; ++n) {
    path = n == 0 ? out / "clip.mp4" : out / ("clip(" + std::to_string(n) + ").mp4");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
  }
  const auto created = std::chrono::steady_clock::now();

  EXPECT_EQ(GetOutputFileName("clip.avi", out.Path(), 1, 0), "");
  ASSERT_EQ(::unlink((out / "clip(100000).mp4").c_str()), 0);
  EXPECT_EQ(GetOutputFileName("clip.avi", out.Path(), 1, 0), out / "clip(100000).mp4");

  const auto searched = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  RecordProperty("create_ms", std::chrono::duration_cast<milliseconds>(created - started).count());
  RecordProperty("search_ms", std::chrono::duration_cast<milliseconds>(searched - created).count());
}

TEST(GetTempDirectory, UsesTmpdirWhenItIsAFolder) {
  const TTempFolder folder;
  folder.Touch("plain-file");
  struct TCase {
    std::optional<std::string> Value;
    std::string Expected;
  };
  const TCase cases[] = {
      {std::nullopt, "/tmp/"},
      {"", "/tmp/"},
      {folder.Path(), folder.Path() + "/"},
      {folder.Path() + "/", folder.Path() + "/"},
      {folder / "plain-file", "/tmp/"},
      {"/no/such/folder", "/tmp/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Value.value_or("unset"));
    const TScopedEnv env("TMPDIR", c.Value ? c.Value->c_str() : nullptr);
    EXPECT_EQ(GetTempDirectory(), c.Expected);
  }
}

TEST(GetUniqueTempFileName, KeepsAFreeName) {
  const TTempFolder tmp;
  const TScopedEnv env("TMPDIR", tmp.Path().c_str());
  EXPECT_EQ(GetUniqueTempFileName("clip.mp4"), tmp / "clip.mp4");
  // A name with a folder is used where it points.
  const TTempFolder other;
  EXPECT_EQ(GetUniqueTempFileName(other / "clip.mp4"), other / "clip.mp4");
}

TEST(GetUniqueTempFileName, NumbersATakenNameWithTheTickCount) {
  const TTempFolder tmp;
  const TScopedEnv env("TMPDIR", tmp.Path().c_str());
  tmp.Touch("clip.mp4");
  tmp.Touch("movie");

  struct TCase {
    std::string Name;
    uint32_t Tick;
    std::vector<std::string> AlsoTaken;
    std::string Expected;
  };
  const TCase cases[] = {
      {"clip.mp4", 0x0012AB34u, {}, "clip0012AB34.mp4"},
      {"clip.mp4", 0x0012AB34u, {"clip0012AB34.mp4", "clip0012AB35.mp4"}, "clip0012AB36.mp4"},
      {"clip.mp4", 0xFFFFFFFFu, {"clipFFFFFFFF.mp4"}, "clip00000000.mp4"},  // the counter wraps
      {"clip.mp4", 0xABCDEFu, {}, "clip00ABCDEF.mp4"},
      {"movie", 7u, {}, "movie00000007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected);
    for (const auto& taken : c.AlsoTaken) tmp.Touch(taken);
    EXPECT_EQ(GetUniqueTempFileName(c.Name, [&] { return c.Tick; }), tmp / c.Expected);
    for (const auto& taken : c.AlsoTaken) ::unlink((tmp / taken).c_str());
  }
}

// Names after sources with names at the file system's limit (255 bytes): the name, plain or
// numbered, is cut to the limit at the end of its stem, between characters, and can be created.
TEST(GetUniqueTempFileName, KeepsLongNamesWithinTheLimit) {
  const TTempFolder tmp;
  const TScopedEnv env("TMPDIR", tmp.Path().c_str());
  const auto repeat = [](const std::string& text, size_t times) {
    std::string result;
    for (size_t i = 0; i < times; ++i) result += text;
    return result;
  };
  const std::string e = "\xc3\xa9";                      // é, two bytes
  const std::string wideStem = repeat(e, 125) + "x";  // 251 bytes
  struct TCase {
    std::string Name;
    std::string Taken;  // a file made first, when not empty
    std::string Expected;
  };
  const TCase cases[] = {
      {wideStem + ".mp4", "", wideStem + ".mp4"},  // at the limit and free: as it is
      // 263 bytes with the number: 8 come off the stem, and half an "é" with them.
      {wideStem + ".mp4", wideStem + ".mp4", repeat(e, 121) + "0012AB34.mp4"},
      {repeat("a", 252) + ".mp4", "", repeat("a", 251) + ".mp4"},  // a source ending in ".ts"
      {repeat("a", 252) + ".mp4", repeat("a", 251) + ".mp4", repeat("a", 243) + "0012AB34.mp4"},
      {repeat("a", 255), repeat("a", 255), repeat("a", 247) + "0012AB34"},
      {repeat("c", 300), "", repeat("c", 255)},
      // An ending too long to leave room for the number gives up its own end, after the stem.
      {"a." + repeat("e", 253), "a." + repeat("e", 253), "0012AB34." + repeat("e", 246)},
      {"b." + repeat(e, 126), "b." + repeat(e, 126), "0012AB34." + repeat(e, 123)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Expected.substr(0, 16) + "... (" + std::to_string(c.Expected.size()) + " bytes)");
    if (!c.Taken.empty()) tmp.Touch(c.Taken);
    const std::string name = GetUniqueTempFileName(c.Name, [] { return 0x0012AB34u; });
    EXPECT_EQ(name, tmp / c.Expected);
    struct stat created {};
    EXPECT_EQ(::stat(name.c_str(), &created), 0) << "created, within the limit: " << std::strerror(errno);
    ::unlink(name.c_str());
  }
  // A name given with its folder is cut in its last element only; the folders stay whole.
  const std::string folder = tmp / repeat("f", 200);
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  TTempFolder::TouchPath(folder + "/" + wideStem + ".mp4");
  EXPECT_EQ(GetUniqueTempFileName(folder + "/" + wideStem + ".mp4", [] { return 1u; }),
            folder + "/" + repeat(e, 121) + "00000001.mp4");
}

// Two runs converting sources of the same name at once each get a name of their own, created
// empty and private to the user; the second is numbered.
TEST(GetUniqueTempFileName, EachCallerGetsANameNoOtherCanTake) {
  const TTempFolder tmp;
  const TScopedEnv env("TMPDIR", tmp.Path().c_str());
  const std::string first = GetUniqueTempFileName("clip.mp4", [] { return 5u; });
  const std::string second = GetUniqueTempFileName("clip.mp4", [] { return 5u; });
  EXPECT_EQ(first, tmp / "clip.mp4");
  EXPECT_EQ(second, tmp / "clip00000005.mp4");
  for (const std::string& name : {first, second}) {
    struct stat created {};
    ASSERT_EQ(::stat(name.c_str(), &created), 0) << name;
    EXPECT_EQ(created.st_size, 0);
    EXPECT_EQ(created.st_mode & 0777, 0600u) << name;
  }
}

TEST(GetUniqueTempFileName, UsesTheRealTickCounter) {
  const TTempFolder tmp;
  tmp.Touch("clip.mp4");
  const uint32_t before = GetTickCount32();
  const std::string name = GetUniqueTempFileName(tmp / "clip.mp4");
  const uint32_t after = GetTickCount32();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(name, match, std::regex(".*/clip([0-9A-F]{8})\\.mp4"))) << name;
  const uint32_t number = static_cast<uint32_t>(std::stoul(match[1].str(), nullptr, 16));
  EXPECT_LE(number - before, after - before);
}

TEST(GetUniqueTempFileName, TreatsAStarAsAnOrdinaryCharacter) {
  const TTempFolder tmp;
  const std::string starFolder = tmp / "a*b";
  ASSERT_EQ(::mkdir(starFolder.c_str(), 0755), 0);
  const TScopedEnv env("TMPDIR", starFolder.c_str());
  TTempFolder::TouchPath(starFolder + "/x*y.mp4");
  EXPECT_EQ(GetUniqueTempFileName("x*y.mp4", [] { return 0x10u; }), starFolder + "/x*y00000010.mp4");
}

TEST(GetUniqueTempFileName, FailsAfter10001TakenNumbers) {
  const TTempFolder tmp;
  tmp.Touch("clip.mp4");
  const uint32_t start = 0xFFFFF000u;  // across the wrap of the counter
  char hex[9];
  for (uint32_t i = 0; i <= 10000; ++i) {
    std::snprintf(hex, sizeof hex, "%08X", start + i);
    tmp.Touch(std::string("clip") + hex + ".mp4");
  }
  try {
    GetUniqueTempFileName(tmp / "clip.mp4", [&] { return start; });
    FAIL() << "no error raised";
  } catch (const TTempFileError& error) {
    EXPECT_EQ(std::string(error.what()), "Can't create temp file \"" + tmp.Path() + "/clip{UniqueID}.mp4\".");
  }
  // One free number at the end of the budget is still found.
  std::snprintf(hex, sizeof hex, "%08X", start + 10000);
  const std::string last = tmp / (std::string("clip") + hex + ".mp4");
  ASSERT_EQ(::unlink(last.c_str()), 0);
  EXPECT_EQ(GetUniqueTempFileName(tmp / "clip.mp4", [&] { return start; }), last);
}

}  // namespace
