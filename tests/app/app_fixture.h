#pragma once

// Whole-product tests: the real window (offscreen) driving the real velquin1.dll and
// velquin2.dll from the build's program folder, on media made at test time with Debian's
// ffmpeg and judged with ffprobe.

#include "ui_fixture.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Readable failure messages for paths and name lists.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// The box texts the tests expect, as the window shows them under the C locale.
static_assert(std::string_view(SuccessText) == "Success conversion, Output files save in the output folder.");
static_assert(std::string_view(CantConvertText) == "Can't convert file.");

// Runs a program (no shell) to its end; the exit code, or -1 when it did not end normally.
struct TCommandResult {
  int ExitCode = -1;
  QByteArray Output;  // standard output and standard error together
};
TCommandResult RunCommand(const QString& program, const QStringList& arguments, int timeoutMs = 60000);

// Debian's ffmpeg with "-v error -y -nostdin" in front; fails the test when it fails.
void MakeMedia(const QStringList& arguments);

// Sources of every kind the tests need, made with lavfi test sources: seconds long, w x h.
enum class TSourceKind { DivX, Mp4, Wmv, Flv, Mpg, Avi, Mov };
void MakeSource(TSourceKind kind, const QString& path, double seconds = 2, int width = 320, int height = 240);

// A source that keeps each tool busy for many seconds on any machine we run on (ten minutes
// of a still 1280x720 picture with a tone, as an AVI), made in about a second: a short clip is
// encoded once and repeated by stream copy. Tests that must see a tool in the middle of its
// work use it; they never wait for its end.
void MakeLongSource(const QString& path);

// ffprobe's view of a file (its JSON), empty when ffprobe cannot read it.
struct TProbe {
  bool Ok = false;
  QString FormatName;       // "avi", "mpeg", "mov,mp4,m4a,3gp,3g2,mj2", ...
  QString MajorBrand;       // ISO family only: "isom", "qt  ", "3gp4", "MSNV", ...
  double Duration = 0;
  QString VideoCodec, VideoTag, AudioCodec;  // empty when there is no such stream
  QString VideoProfile;     // "High", "Profile 0", ...
  int AudioBitRate = 0;     // bit/s when the container tells it, else 0
  int Width = 0, Height = 0;
  QString FrameRate;        // r_frame_rate, e.g. "24000/1001"
  int SampleRate = 0, Channels = 0;
};
TProbe ProbeFile(const QString& path);

// The top-level boxes of an ISO/QuickTime file in their order ("ftyp", "moov", "mdat", ...).
QStringList TopLevelBoxes(const QString& path);

QByteArray Sha256(const QString& path);
// Path -> checksum for every regular file below folder (recursively).
QMap<QString, QByteArray> Checksums(const QString& folder);
QStringList FilesIn(const QString& folder);  // names, sorted

bool ProcessGone(pid_t pid);
// Processes whose parent is this test process (zombies included).
std::vector<pid_t> ChildProcesses();

// The folder the build put the program and both tools in, ending with "/".
std::string BuiltProgramDir();

// The window with the real tools; it records every progress position and status line it
// receives from the engine.
class TRecordingForm : public TDivXForm {
public:
  using TDivXForm::TDivXForm;
  void SetProgress(int position) override {
    Positions.push_back(position);
    TDivXForm::SetProgress(position);
  }
  void SetStatusLine(const TStepStatus& status) override {
    StatusLines.push_back(StatusLineText(status));
    TDivXForm::SetStatusLine(status);
  }
  std::vector<int> Positions;
  std::vector<std::string> StatusLines;
};

// A window over build/bin (the real tools) with a source and an output folder, and the
// temporary folder (TMPDIR) pointed into the test's own folder.
class TAppTest : public TFormTest {
protected:
  void SetUp() override;
  void TearDown() override;

  TRecordingForm& Window() { return static_cast<TRecordingForm&>(*Form); }

  // A source made with ffmpeg in the source folder (made once per test).
  QString MakeInput(const QString& name, TSourceKind kind, double seconds = 2, int width = 320, int height = 240);
  QString MakeLongInput(const QString& name);  // MakeLongSource in the source folder

  // Stops the running tool where it is (SIGSTOP), once the window's bar shows it converting:
  // from then on it is in the middle of its work for as long as the test needs, whatever the
  // machine's speed. False when the tool had ended before it could be stopped.
  bool FreezeTool();

  void AddSources(const char* addButton, const QStringList& paths);
  void SelectFormat(int format);
  // Clicks the tab's Convert with outputDir answered in the folder browser.
  void Convert(const char* convertButton, const QString& outputDir);
  bool RunEnded(int timeoutMs = 120000);
  void ExpectIdleLook();
  pid_t ToolPid() const { return Form->Engine().CurrentToolPid(); }

  QString TempDir() const;

private:
  QByteArray FOldTempDir;
  bool FHadTempDir = false;
};
