// Whole runs through the real window with the real tools: every source kind into DivX,
// a DivX, an H.264/AAC MP4 and a WMV source
// through every format, numbering on a second run, and a corrupt source
// among good ones.
#include "app_fixture.h"
#include "row_actions.h"
#include "tool_supervisor.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QMenu>
#include <QRandomGenerator>
#include <QTableWidget>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

// The positions the bar received, cut into one list per job step: each step starts at 0.
std::vector<std::vector<int>> StepsOf(const std::vector<int>& positions) {
  std::vector<std::vector<int>> steps;
  for (int position : positions) {
    if (position == 0 || steps.empty()) steps.emplace_back();
    steps.back().push_back(position);
  }
  return steps;
}

bool Moving(const std::vector<int>& step) {
  return std::any_of(step.begin(), step.end(), [](int p) { return p > 0 && p < 100; });
}

std::string Describe(const std::vector<int>& positions) {
  std::string text;
  for (int p : positions) text += std::to_string(p) + " ";
  return text;
}

// Within a step the bar never goes back.
void ExpectNeverBack(const std::vector<int>& positions) {
  for (const auto& step : StepsOf(positions))
    EXPECT_TRUE(std::is_sorted(step.begin(), step.end())) << Describe(positions);
}


struct TRouteExpectation;

class TAppRunTest : public TAppTest {
protected:
  // Converts the list's one source into route's format in outDir and judges the output.
  // audioRateSlack: how far below the route's audio bit rate the output may fall.
  void ExpectRoute(const TRouteExpectation& route, const QString& outDir, double seconds, double audioRateSlack);
  // A source of kind, made as name, through every route, each judged as ExpectRoute does.
  void ExpectEveryFormat(const QString& name, TSourceKind kind, double seconds, double audioRateSlack = 0.05);
};

// Three sources of different kinds, one with an awkward name, become three DivX files;
// a second run on the same list numbers its outputs and leaves the first ones alone.
TEST_F(TAppRunTest, EncoderRunMakesDivXOfEveryKindAndASecondRunNumbersItsOutputs) {
  const QString awkward = QString::fromUtf8("Jürgen's \"Straße\" ÆØÅ clip.wmv");
  const double seconds[] = {3, 3, 3};
  const QStringList sources = {MakeInput("holiday clip.mp4", TSourceKind::Mp4, seconds[0]),
                               MakeInput(awkward, TSourceKind::Wmv, seconds[1]),
                               MakeInput("party.flv", TSourceKind::Flv, seconds[2])};
  if (HasFatalFailure()) return;
  const auto sourceSums = Checksums(InDir());
  AddSources("DivXAddButton", sources);
  ASSERT_EQ(Form->DivXList().Count(), 3);

  Convert("DivXConvertButton", OutDir());
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  ExpectIdleLook();

  const QStringList names = {"holiday clip.divx", QString::fromUtf8("Jürgen's \"Straße\" ÆØÅ clip.divx"),
                             "party.divx"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(names[row].toStdString());
    const QString output = OutDir() + "/" + names[row];
    EXPECT_EQ(Form->DivXList().OutputCell(row), output.toStdString());
    const TProbe probe = ProbeFile(output);
    ASSERT_TRUE(probe.Ok);
    EXPECT_EQ(probe.FormatName, "avi");
    EXPECT_EQ(probe.VideoCodec, "mpeg4");
    EXPECT_EQ(probe.VideoTag, "DX50");
    EXPECT_EQ(probe.FrameRate, "24000/1001");
    EXPECT_EQ(probe.Width, 320);
    EXPECT_EQ(probe.AudioCodec, "mp3");
    EXPECT_EQ(probe.SampleRate, 32000);
    EXPECT_EQ(probe.Channels, 2);
    EXPECT_NEAR(probe.Duration, seconds[row], 0.3);
  }
  // Each job's status line names its output; the awkward name reaches the user whole.
  EXPECT_NE(std::find(Window().StatusLines.begin(), Window().StatusLines.end(),
                      ("convert to \"" + names[1] + "\"").toStdString()),
            Window().StatusLines.end());
  // One step per job, each from 0 to full, never back (that it moves in between is shown by
  // TheBarMovesWhileEachToolConverts, on a source long enough for any machine).
  const auto steps = StepsOf(Window().Positions);
  ASSERT_EQ(steps.size(), 3u) << Describe(Window().Positions);
  for (const auto& step : steps) EXPECT_EQ(step.back(), 100) << Describe(Window().Positions);
  ExpectNeverBack(Window().Positions);
  EXPECT_EQ(FilesIn(OutDir()).size(), 3) << FilesIn(OutDir()).join(", ").toStdString();

  // Again on the same list into the same folder.
  const auto firstOutputs = Checksums(OutDir());
  Dialogs.Messages.clear();
  Convert("DivXConvertButton", OutDir());
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  for (int row = 0; row < 3; ++row) {
    QString numbered = names[row];
    numbered.insert(numbered.size() - 5, "(1)");
    EXPECT_EQ(Form->DivXList().OutputCell(row), (OutDir() + "/" + numbered).toStdString());
    EXPECT_TRUE(ProbeFile(OutDir() + "/" + numbered).Ok) << numbered.toStdString();
  }
  for (auto it = firstOutputs.begin(); it != firstOutputs.end(); ++it)
    EXPECT_EQ(Sha256(it.key()), it.value()) << "an earlier output was changed: " << it.key().toStdString();
  EXPECT_EQ(FilesIn(OutDir()).size(), 6) << FilesIn(OutDir()).join(", ").toStdString();
  EXPECT_EQ(Checksums(InDir()), sourceSums) << "the sources are untouched";
}

// What each format of the decoder tab makes of one DivX source, as ffprobe sees it.
struct TRouteExpectation {
  int Format;
  const char* Output;        // file name in the output folder
  const char* FormatName;    // ffprobe's format_name
  const char* MajorBrand;    // ISO family only, else ""
  const char* VideoCodec;    // "" for none
  const char* VideoTag;      // "" for any
  int Width, Height;         // 0 for the source's size
  const char* FrameRate;     // "" for any
  const char* AudioCodec;
  int SampleRate, Channels;  // 0 for any
  const char* VideoProfile = "";  // "" for any
  int AudioBitRate = 0;           // bit/s, within 5 %; 0 for any
  bool IndexFirst = false;        // an MP4 whose index stands before its media, so it plays while it loads
};

const TRouteExpectation Routes[] = {
    {0, "clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "mpeg4", "mp4v", 0, 0, "25/1", "aac", 44100, 2},
    {1, "clip.mpg", "mpeg", "", "mpeg1video", "", 0, 0, "25/1", "mp2", 48000, 2},
    {2, "clip(xvid).avi", "avi", "", "mpeg4", "XVID", 0, 0, "25/1", "mp3", 44100, 2},
    {3, "clip.mov", "mov,mp4,m4a,3gp,3g2,mj2", "qt  ", "mpeg4", "mp4v", 0, 0, "", "aac", 44100, 2},
    {4, "clip.wmv", "asf", "", "wmv2", "", 0, 0, "", "wmav2", 44100, 2},
    {5, "clip.psp", "mov,mp4,m4a,3gp,3g2,mj2", "MSNV", "mpeg4", "", 0, 0, "30000/1001", "mp3", 24000, 2},
    {6, "clip(dvd-ntsc).mpg", "mpeg", "", "mpeg2video", "", 720, 480, "30000/1001", "ac3", 48000, 2},
    {7, "clip(dvd-pal).mpg", "mpeg", "", "mpeg2video", "", 720, 576, "25/1", "ac3", 48000, 2},
    {8, "clip.3gp", "mov,mp4,m4a,3gp,3g2,mj2", "3gp4", "h263", "", 176, 144, "12/1", "aac", 8000, 1},
    {9, "clip.mp3", "mp3", "", "", "", 0, 0, "", "mp3", 44100, 2},
    {10, "clip(h264).mp4", "mov,mp4,m4a,3gp,3g2,mj2", "isom", "h264", "avc1", 0, 0, "25/1", "aac", 44100, 2, "High",
     160000, true},
    {11, "clip.webm", "matroska,webm", "", "vp9", "", 0, 0, "25/1", "opus", 48000, 2},
};


void TAppRunTest::ExpectRoute(const TRouteExpectation& route, const QString& outDir, double seconds,
                              double audioRateSlack) {
  Dialogs.Messages.clear();
  Window().Positions.clear();
  SelectFormat(route.Format);
  Convert("VideoConvertButton", outDir);
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  const QString output = outDir + "/" + route.Output;
  EXPECT_EQ(Form->VideoList().OutputCell(0), output.toStdString());

  const TProbe probe = ProbeFile(output);
  ASSERT_TRUE(probe.Ok);
  EXPECT_EQ(probe.FormatName, route.FormatName);
  EXPECT_EQ(probe.MajorBrand, route.MajorBrand);
  EXPECT_EQ(probe.VideoCodec, route.VideoCodec);
  if (*route.VideoTag) {
    EXPECT_EQ(probe.VideoTag, route.VideoTag);
  }
  if (*route.VideoCodec) {
    EXPECT_EQ(probe.Width, route.Width ? route.Width : 320);
    EXPECT_EQ(probe.Height, route.Height ? route.Height : 240);
  }
  if (*route.FrameRate) {
    EXPECT_EQ(probe.FrameRate, route.FrameRate);
  }
  EXPECT_EQ(probe.AudioCodec, route.AudioCodec);
  if (route.SampleRate) {
    EXPECT_EQ(probe.SampleRate, route.SampleRate);
  }
  if (route.Channels) {
    EXPECT_EQ(probe.Channels, route.Channels);
  }
  EXPECT_NEAR(probe.Duration, seconds, 0.5);
  if (*route.VideoProfile) {
    EXPECT_EQ(probe.VideoProfile, route.VideoProfile);
  }
  if (route.AudioBitRate) {
    EXPECT_LE(probe.AudioBitRate, route.AudioBitRate * 1.05);
    EXPECT_GE(probe.AudioBitRate, route.AudioBitRate * (1 - audioRateSlack));
  }
  if (route.IndexFirst) {
    const QStringList boxes = TopLevelBoxes(output);
    ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat")) << boxes.join(' ').toStdString();
    EXPECT_LT(boxes.indexOf("moov"), boxes.indexOf("mdat")) << boxes.join(' ').toStdString();
  }

  // Probe, conversion (and the MOV route's copy): each step starts at 0; the job ends full.
  const auto steps = StepsOf(Window().Positions);
  ASSERT_GE(steps.size(), 2u) << Describe(Window().Positions);
  EXPECT_EQ(Window().Positions.back(), 100);
  ExpectNeverBack(Window().Positions);
}

// One source through each of the twelve formats, one run after another: what each format
// makes (whether the bar moves on the way is TheBarMovesWhileEachToolConverts's).
void TAppRunTest::ExpectEveryFormat(const QString& name, TSourceKind kind, double seconds, double audioRateSlack) {
  const QString source = MakeInput(name, kind, seconds);
  if (HasFatalFailure()) return;
  const QByteArray sourceSum = Sha256(source);
  // The output folder's own name is awkward too: quotes, an apostrophe, non-ASCII letters.
  const QString outDir = OutDir() + QString::fromUtf8("/Ærø's \"converted\" vidéos");
  ASSERT_TRUE(QDir().mkpath(outDir));
  ShowTab(1);
  AddSources("VideoAddButton", {source});
  for (const TRouteExpectation& route : Routes) {
    SCOPED_TRACE(route.Output);
    ExpectRoute(route, outDir, seconds, audioRateSlack);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(QDir(TempDir()).entryList({QStringLiteral("clip*")}, QDir::Files).isEmpty())
      << "the MOV route's intermediate goes from the temporary folder with its job";
  EXPECT_EQ(Sha256(source), sourceSum);
  EXPECT_EQ(FilesIn(outDir).size(), static_cast<qsizetype>(std::size(Routes))) << FilesIn(outDir).join(", ").toStdString();
}

// A DivX source, as the tab is named for, and any other video the tab takes: short ones, as
// they convert through twelve formats each.
TEST_F(TAppRunTest, DecoderRunMakesEveryFormatOfADivXSource) { ExpectEveryFormat("clip.divx", TSourceKind::DivX, 10); }

TEST_F(TAppRunTest, DecoderRunMakesEveryFormatOfAnH264AacMp4Source) {
  ExpectEveryFormat("clip.mp4", TSourceKind::Mp4, 3);
}

// The AAC encoder spends less than it is given on the WMA-decoded tone (122 of 160 kb/s, as
// Debian's ffmpeg does from this source).
TEST_F(TAppRunTest, DecoderRunMakesEveryFormatOfAWmvSource) {
  ExpectEveryFormat("clip.wmv", TSourceKind::Wmv, 3, 0.3);
}

// The bar moves while a tool converts, for each tool: velquin1.dll's percentages on the encoder
// tab, velquin2.dll's times on the decoder tab's MP4 route. The source keeps each tool busy for
// many seconds on any machine, so the ticks see it half way; the run is then ended by closing
// the window rather than waited for.
TEST_F(TAppRunTest, TheBarMovesWhileEachToolConverts) {
  const QString source = MakeLongInput("long.avi");
  if (HasFatalFailure()) return;
  const struct {
    const char* Tool;
    int Tab;
    const char* AddButton;
    const char* ConvertButton;
    int Step;  // the conversion step: the decoder tab's comes after the probe
  } cases[] = {{"velquin1.dll", 0, "DivXAddButton", "DivXConvertButton", 1},
               {"velquin2.dll", 1, "VideoAddButton", "VideoConvertButton", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tool);
    Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
    Form->show();
    ShowTab(c.Tab);
    AddSources(c.AddButton, {source});
    Convert(c.ConvertButton, OutDir());
    // Every position the bar takes during the conversion step, up to one between 0 and full.
    std::vector<int> conversion;
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (EngineState(Form->Engine()).FStep != c.Step) return false;
          conversion = StepsOf(Window().Positions).back();
          return Moving(conversion);
        },
        120000))
        << Describe(Window().Positions);
    EXPECT_TRUE(std::is_sorted(conversion.begin(), conversion.end())) << Describe(conversion);
    Form->close();
    EXPECT_TRUE(Dialogs.Messages.empty());
    Form.reset();
    // Closing does not wait for the tool: it ends within its grace, on a thread of its own.
    EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
    EXPECT_TRUE(ChildProcesses().empty());
  }
}

// Two windows converting one source into one folder at the same time: each reserves the name
// it chooses, so they write clip.divx and clip(1).divx, and both are complete.
TEST_F(TAppRunTest, TwoWindowsConvertingOneSourceIntoOneFolderAtOnceWriteTwoOutputs) {
  const QString source = MakeInput("clip.avi", TSourceKind::DivX, 3);
  if (HasFatalFailure()) return;
  TRecordingForm second(Dialogs, BuiltProgramDir());
  second.show();
  AddSources("DivXAddButton", {source});
  Dialogs.AnswerOpenFile(source);
  second.findChild<QAbstractButton*>("DivXAddButton")->click();
  // Both runs start before either tool can have finished: the second Convert follows the
  // first at once, on the same thread.
  Convert("DivXConvertButton", OutDir());
  Dialogs.AnswerFolder(OutDir());
  second.findChild<QAbstractButton*>("DivXConvertButton")->click();
  ASSERT_TRUE(RunEnded());
  ASSERT_TRUE(WaitUntil([&] { return !second.BusyLookShown() && EngineState(second.Engine()).FCurrentIndex == -1; },
                        120000));
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{SuccessText, SuccessText}));
  const QString outputs[] = {OutDir() + "/clip.divx", OutDir() + "/clip(1).divx"};
  EXPECT_EQ(Form->DivXList().OutputCell(0), outputs[0].toStdString());
  EXPECT_EQ(second.DivXList().OutputCell(0), outputs[1].toStdString());
  for (const QString& output : outputs) {
    SCOPED_TRACE(output.toStdString());
    const TProbe probe = ProbeFile(output);
    ASSERT_TRUE(probe.Ok);
    EXPECT_EQ(probe.VideoTag, "DX50");
    EXPECT_EQ(probe.AudioCodec, "mp3");
    EXPECT_NEAR(probe.Duration, 3.0, 0.3);
  }
  EXPECT_EQ(FilesIn(OutDir()), (QStringList{"clip(1).divx", "clip.divx"}));
}

// A damaged source among good ones fails alone; the others convert and nothing is left
// for it in the output folder.
TEST_F(TAppRunTest, CorruptSourceInTheMiddleFailsAloneOnBothTabs) {
  const QString first = MakeInput("first.avi", TSourceKind::Avi);
  const QString last = MakeInput("last.divx", TSourceKind::DivX);
  if (HasFatalFailure()) return;
  QByteArray noise(200000, '\0');
  QRandomGenerator generator(7);
  for (char& byte : noise) byte = static_cast<char>(generator.bounded(256));
  const QString corrupt = InDir() + "/broken.avi";
  WriteFile(corrupt, "RIFF" + noise);
  const auto sourceSums = Checksums(InDir());

  const struct {
    int Tab;
    const char* Add;
    const char* ConvertButton;
    const char* Ending;
  } tabs[] = {{0, "DivXAddButton", "DivXConvertButton", ".divx"},
              {1, "VideoAddButton", "VideoConvertButton", ".mp4"}};
  for (const auto& tab : tabs) {
    SCOPED_TRACE(tab.Tab);
    const QString outDir = OutDir() + "/tab" + QString::number(tab.Tab);
    ASSERT_TRUE(QDir().mkpath(outDir));
    Dialogs.Messages.clear();
    ShowTab(tab.Tab);
    AddSources(tab.Add, {first, corrupt, last});
    Convert(tab.ConvertButton, outDir);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{CantConvertText, SuccessText}));
    TSourceList& list = tab.Tab == 0 ? Form->DivXList() : Form->VideoList();
    EXPECT_EQ(list.OutputCell(0), (outDir + "/first" + tab.Ending).toStdString());
    EXPECT_EQ(list.OutputCell(1), "");
    EXPECT_EQ(list.OutputCell(2), (outDir + "/last" + tab.Ending).toStdString());
    EXPECT_EQ(FilesIn(outDir), (QStringList{QString("first") + tab.Ending, QString("last") + tab.Ending}));
    ExpectIdleLook();
  }
  EXPECT_EQ(Checksums(InDir()), sourceSums);
}

// A file whose name is not UTF-8 (Latin-1, from an old disk or share) in a folder named so too,
// listed by each way a file enters a list, converts on both tabs into its own folder: the
// window shows the names decoded and hands the engine their bytes.
TEST_F(TAppRunTest, ALatin1NameConvertsOnBothTabsHoweverItWasListed) {
  const std::string in = InDir().toStdString();
  const std::string folders[] = {in + "/d\xe9p\xf4t", in + "/d\xe9p\xf4t 2"};  // "dépôt"
  const std::string encoderSource = folders[0] + "/caf\xe9.avi", decoderSource = folders[1] + "/\xe9t\xe9.divx";
  struct TRemoval {  // Qt removes the test's folder by decoded names, which miss these
    const std::string (&Folders)[2];
    ~TRemoval() {
      for (const std::string& folder : Folders) std::filesystem::remove_all(folder);
    }
  } removal{folders};
  for (const std::string& folder : folders) ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::rename(QFile::encodeName(MakeInput("cafe.avi", TSourceKind::Avi, 1)).constData(), encoderSource.c_str()), 0);
  ASSERT_EQ(::rename(QFile::encodeName(MakeInput("ete.divx", TSourceKind::DivX, 1)).constData(), decoderSource.c_str()), 0);
  const auto shown = [](const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); };
  ASSERT_TRUE(shown(encoderSource).contains(QChar::ReplacementCharacter)) << "the names are not UTF-8";
  const auto url = [](const std::string& path) {
    return QUrl::fromEncoded("file://" + QByteArray::fromStdString(path).toPercentEncoding("/"));
  };

  const struct {
    const char* Way;
    std::function<void()> List;  // both sources onto their tabs' lists
  } ways[] = {
      // The dialog answers with paths as Qt decodes them, U+FFFD where a byte is not UTF-8.
      {"Add", [&] {
         AddThroughDialog("DivXAddButton", shown(encoderSource));
         AddThroughDialog("VideoAddButton", shown(decoderSource));
       }},
      {"dropped files", [&] {
         EXPECT_TRUE(Drop("DivXListView", {url(encoderSource)}));
         EXPECT_TRUE(Drop("VideoListView", {url(decoderSource)}));
       }},
      {"dropped folder", [&] {
         EXPECT_TRUE(Drop("DivXListView", {url(folders[0])}));
         EXPECT_TRUE(Drop("VideoListView", {url(folders[1])}));
       }},
      // The program's arguments reach the window as their bytes.
      {"command line", [&] { Form->AddFilesToLists({encoderSource, decoderSource}); }},
  };
  const struct {
    int Tab;
    const char* ListView;
    const char* ConvertButton;
    std::string Folder, Source, Output;
  } tabs[] = {{0, "DivXListView", "DivXConvertButton", folders[0], encoderSource, folders[0] + "/caf\xe9.divx"},
              {1, "VideoListView", "VideoConvertButton", folders[1], decoderSource, folders[1] + "/\xe9t\xe9.mp4"}};
  for (const auto& way : ways) {
    SCOPED_TRACE(way.Way);
    Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
    Form->show();
    Dialogs.Messages.clear();
    way.List();
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{});
    EXPECT_EQ(Form->OutputDir(), folders[1]) << "the last source's folder is kept as its bytes";
    for (const auto& tab : tabs) {
      SCOPED_TRACE(tab.Tab);
      TSourceList& list = tab.Tab == 0 ? Form->DivXList() : Form->VideoList();
      auto* view = Control<QTableWidget>(tab.ListView);
      ASSERT_EQ(list.Count(), 1);
      EXPECT_EQ(list.Caption(0), tab.Source);
      EXPECT_EQ(view->item(0, 0)->text(), shown(tab.Source));
      ShowTab(tab.Tab);
      Convert(tab.ConvertButton, shown(tab.Folder));  // a pasted path, as Qt decodes it
      // Qt's folder browser cannot open a folder whose name is not UTF-8: it starts at the parent.
      EXPECT_EQ(Dialogs.FolderRequests.back().StartFolder, InDir());
      ASSERT_TRUE(RunEnded());
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
      Dialogs.Messages.clear();
      EXPECT_EQ(list.OutputCell(0), tab.Output);
      EXPECT_EQ(view->item(0, 1)->text(), shown(tab.Output));
      // Play hands the desktop the output's own bytes.
      const std::unique_ptr<QMenu> menu = Form->findChild<TRowActions*>("RowActions")->CreateMenu(*view, 0);
      ASSERT_TRUE(menu && menu->findChild<QAction*>("PlayAction")) << "a converted row plays its output";
      menu->findChild<QAction*>("PlayAction")->trigger();
      EXPECT_EQ(Dialogs.OpenedUrls.back(), url(tab.Output));
      EXPECT_EQ(Dialogs.OpenedUrls.back().toEncoded(), "file://" + QByteArray::fromStdString(tab.Output).toPercentEncoding("/"));
      // ffprobe is handed an ASCII name for it: a program's arguments are decoded by Qt too.
      const QString judged = TempDir() + "/judged";
      QFile::remove(judged);
      ASSERT_EQ(::link(tab.Output.c_str(), QFile::encodeName(judged).constData()), 0) << "no output beside the source";
      const TProbe probe = ProbeFile(judged);
      EXPECT_EQ(probe.VideoCodec, "mpeg4");
      EXPECT_NEAR(probe.Duration, 1.0, 0.3);
      ASSERT_EQ(::unlink(tab.Output.c_str()), 0);
    }
    ExpectIdleLook();
  }
}

}  // namespace
