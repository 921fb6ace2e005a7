// Which files each tab takes, and the videos a folder holds for it.
#include "output_formats.h"
#include "source_kinds.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// The text after the last dot decides, whatever its letter case: "clip.avi.txt" fails on txt, and
// "avi" without a dot has no ending at all. A near miss such as "clip.mp44" shows that the whole
// ending must match, not just its start.
TEST(SourceKinds, EachTabTakesItsEndingsInAnyLetterCase) {
  const struct {
    const char* Name;
    // The expected answer for each tab; only the divx rows differ, since the encoder tab does not
    // take that ending.
    bool Encoder, Decoder;
  } cases[] = {
      {"clip.avi", true, true},     {"CLIP.AVI", true, true},        {"clip.divx", false, true},
      {"Clip.DivX", false, true},   {"talk.mp4", true, true},        {"show.RMVB", true, true},
      {"a.rm", true, true},         {"film.vob", true, true},        {"notes.txt", false, false},
      {"avi", false, false},        {"clip.avi.txt", false, false},  {"clip.", false, false},
      {"clip.mp", false, false},    {"clip.mp44", false, false},     {"archive.avi.gz", false, false},
      // Today's containers: films, browser and phone recordings, broadcasts.
      {"film.mkv", true, true},     {"call.WebM", true, true},       {"rec.ts", true, true},
      {"cam.MTS", true, true},      {"disc.m2ts", true, true},       {"clip.m4v", true, true},
      {"old.ogv", true, true},      {"phone.3g2", true, true},       {"clip.3gp2", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(IsSourceName(c.Name, EncoderTabIndex), c.Encoder);
    EXPECT_EQ(IsSourceName(c.Name, DecoderTabIndex), c.Decoder);
  }
  // The vectors are compared element by element, so the order is checked too. SourcePatterns below
  // must give the same seventeen endings in this order, each as "*." plus the ending, joined by
  // single spaces.
  EXPECT_EQ(SourceEndings(EncoderTabIndex),
            (std::vector<std::string_view>{"avi", "mp4", "wmv", "mov", "mpg", "flv", "rm", "rmvb", "vob", "mkv",
                                           "webm", "m4v", "ts", "m2ts", "mts", "ogv", "3g2"}));
  // These are the first nine of the encoder endings, so a new ending belongs after vob to leave
  // this text unchanged.
  EXPECT_EQ(LongStandingPatterns(), "*.avi *.mp4 *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob");
  EXPECT_EQ(SourcePatterns(EncoderTabIndex),
            "*.avi *.mp4 *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob *.mkv *.webm *.m4v *.ts *.m2ts *.mts *.ogv *.3g2");
  // The decoder list puts divx first and has one ending more than the encoder list, 18 against 17.
  EXPECT_EQ(SourceEndings(DecoderTabIndex).front(), "divx");
  EXPECT_EQ(SourceEndings(DecoderTabIndex).size(), SourceEndings(EncoderTabIndex).size() + 1);
}

// Below the folder, sorted by path; hidden files and folders left out; a link to a file taken,
// a link to a folder (here to the folder itself) not followed.
TEST(SourceKinds, AFolderHoldsItsVideosBelowItSortedAndWithoutHiddenOnes) {
  TTempFolder folder;
  // The folders come before the files because Touch does not create missing parents.
  for (const char* sub : {"sub", "sub/deeper", ".hidden", "empty"}) std::filesystem::create_directories(folder / sub);
  // "b.avi" and "B.AVI" must be two separate files, so this test needs a file system that tells
  // letter case apart.
  for (const char* name : {"b.avi", "B.AVI", "a.divx", "notes.txt", "sub/c.Mp4", "sub/deeper/d.vob", ".hidden/e.avi",
                           ".f.avi"})
    folder.Touch(name);
  std::filesystem::create_symlink(folder / "b.avi", folder / "link.avi");
  // Following this link would lead back to the top folder and list the same videos again under
  // sub/loop.
  std::filesystem::create_directory_symlink(folder.Path(), folder / "sub/loop");
  // Sorting goes by character code, so capital "B.AVI" precedes "b.avi". The link is listed under
  // its own path, beside the file it points to.
  EXPECT_EQ(SourcesInFolder(folder.Path(), EncoderTabIndex),
            (std::vector<std::string>{folder / "B.AVI", folder / "b.avi", folder / "link.avi", folder / "sub/c.Mp4",
                                      folder / "sub/deeper/d.vob"}));
  EXPECT_EQ(SourcesInFolder(folder.Path(), DecoderTabIndex),
            (std::vector<std::string>{folder / "B.AVI", folder / "a.divx", folder / "b.avi", folder / "link.avi",
                                      folder / "sub/c.Mp4", folder / "sub/deeper/d.vob"}));
  EXPECT_TRUE(SourcesInFolder(folder / "empty", DecoderTabIndex).empty());
  // A missing top folder is an error for the caller, unlike an empty one, which gives an empty
  // list.
  EXPECT_THROW(SourcesInFolder(folder / "missing", DecoderTabIndex), std::filesystem::filesystem_error);

  // An unreadable subfolder is passed over (root reads every folder: nothing to show then).
  if (::geteuid() != 0) {
    ::chmod((folder / "sub/deeper").c_str(), 0);
    // With mode 0 on sub/deeper only d.vob drops out of the list. EXPECT_EQ carries on after a
    // mismatch, so the mode is still put back below and the folder can be removed at the end.
    EXPECT_EQ(SourcesInFolder(folder.Path(), EncoderTabIndex),
              (std::vector<std::string>{folder / "B.AVI", folder / "b.avi", folder / "link.avi", folder / "sub/c.Mp4"}));
    ::chmod((folder / "sub/deeper").c_str(), 0755);
  }
}

}  // namespace
