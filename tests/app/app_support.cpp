/*
 * Support code for the app tests: it makes media sources, inspects the files a conversion leaves,
 * looks at child processes, and drives the form. Sources are described as ffmpeg argument lists
 * under a catalogue name and copied to the test's own path, so a test can alter its copy. The
 * fixture points TMPDIR at a folder of the test before it builds the form, and puts the variable
 * back only after the form is destroyed. The void helpers report failure through gtest's fatal
 * assertions, which leave only the helper itself, so a caller that depends on the result must
 * check for failure.
 */
#include "app_fixture.h"

#include "ffprobe_reader.h"
#include "fixture_catalogue.h"
#include "run_process.h"

#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::vector<std::string> ToStrings(const QStringList& list) {
  std::vector<std::string> strings;
  for (const QString& item : list) strings.push_back(item.toStdString());
  return strings;
}

// A fixture of the build tree's catalogue copied to path, where the test may rename or damage it.
void CopyFixture(const TFixtureRecipe& recipe, const QString& path) {
  try {
    // copy_file throws when the target already exists, so path must be new; the throw becomes a
    // test failure here.
    std::filesystem::copy_file(FixturePath(recipe), path.toStdString());
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
}

}  // namespace

TCommandResult RunCommand(const QString& program, const QStringList& arguments, int timeoutMs) {
  TProcessOptions options;
  // Dividing by 1000.0 keeps fractions of a second: 1500 ms gives 1.5, where integer division
  // would give 1.
  options.TimeoutSeconds = timeoutMs / 1000.0;
  options.MergeOutput = true;
  const TProcessResult run = RunProcess(ToStrings(QStringList{program} + arguments), options);
  TCommandResult result;
  result.ExitCode = run.ExitCode;
  result.Output = QByteArray::fromStdString(run.Out + run.Err);
  return result;
}

void MakeMedia(const QStringList& arguments) {
  // The argument's type, a vector of std::string, selects the other overload, so this is no
  // recursion.
  try {
    ::MakeMedia(ToStrings(arguments));
  } catch (const std::exception& error) {
    FAIL() << "ffmpeg " << arguments.join(' ').toStdString() << "\n" << error.what();
  }
}

void MakeSource(TSourceKind kind, const QString& path, double seconds, int width, int height) {
  const QString duration = QString::number(seconds);
  const QStringList video = {"-f", "lavfi", "-i",
                             QString("testsrc=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(duration)};
  const QStringList audio = {"-f", "lavfi", "-i",
                             QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(duration), "-ac", "2"};
  struct TKindRecipe {
    TSourceKind Kind;
    const char* Name;
    QStringList Codecs;
  };
  static const TKindRecipe kinds[] = {
      {TSourceKind::DivX, "divx",
       {"-c:v", "mpeg4", "-vtag", "DX50", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}},
      {TSourceKind::Mp4, "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
      {TSourceKind::Wmv, "wmv", {"-c:v", "wmv2", "-b:v", "500k", "-c:a", "wmav2", "-f", "asf"}},
      {TSourceKind::Flv, "flv", {"-c:v", "flv1", "-q:v", "4", "-c:a", "libmp3lame", "-ar", "44100", "-f", "flv"}},
      {TSourceKind::Mpg, "mpg", {"-c:v", "mpeg1video", "-q:v", "4", "-c:a", "mp2", "-f", "mpeg"}},
      {TSourceKind::Avi, "avi", {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le", "-f", "avi"}},
      {TSourceKind::Mov, "mov", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac", "-f", "mov"}},
  };
  // The table has to hold a row for each kind a test asks for; a kind without one fails the
  // assertion below instead of reading past the end.
  const auto found = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) { return k.Kind == kind; });
  ASSERT_NE(found, std::end(kinds));
  const QString kindName = found->Name;
  const QStringList& codecs = found->Codecs;
  // The two-argument arg() fills both places of %1 and the %2, then width and height take %3 and
  // %4: DivX, 2 seconds, 320 by 240 gives "app/divx-2s-320x240.divx". Everything that varies in
  // the recipe is in the name, so different sources get different names.
  const QString name = QString("app/%1-%2s-%3x%4.%1").arg(kindName, duration).arg(width).arg(height);
  CopyFixture(Recipe(name.toStdString(), ToStrings(video + audio + codecs)), path);
}

// The first command keeps one frame, loops it and stops at 4 seconds. With -stream_loop 149 the
// clip plays once and then 149 times more, so the result lasts 150 x 4 = 600 seconds, or 15000
// frames at 25 a second.
void MakeLongSource(const QString& path) {
  // Four seconds of one picture: x264 stores the repeats in a few bytes each, yet every tool
  // decodes and encodes whole 1280x720 frames at its own rate, ten to twenty times slower than
  // real time on this project's 2-core machines. The clip is then repeated by stream copy.
  const TFixtureRecipe recipe = {
      "app/long.avi",
      {{"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=frequency=440:sample_rate=8000:duration=4", "-vf", "select=eq(n\\,0),loop=loop=-1:size=1", "-t", "4",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "250", "-ac", "1", "-c:a",
        "libmp3lame", "-b:a", "8k", "-f", "avi"},
       {"-stream_loop", "149", "-i", "{previous}", "-c", "copy", "-f", "avi"}}};
  CopyFixture(recipe, path);
}

TProbe ProbeFile(const QString& path) {
  TProbe probe;
  const TProbedFile file = ProbeWithFfprobe(path.toStdString(), false);
  // A failed probe returns the defaults with Ok not set by this function, so callers should test
  // Ok before they trust a field.
  if (!file.Ok) return probe;
  // A key the container lacks, such as a major brand outside the MP4 family, reads as an empty
  // string.
  const auto format = [&](const std::string& key) {
    const auto found = file.Format.find(key);
    return QString::fromStdString(found == file.Format.end() ? "" : found->second);
  };
  probe.FormatName = format("format_name");
  probe.MajorBrand = format("tags.major_brand");
  probe.Duration = file.Duration();
  // Only the first stream of each type is described; without one, its fields keep their defaults
  // and Ok is still set.
  if (const TProbedStream* video = file.First("video")) {
    probe.VideoCodec = QString::fromStdString(video->Get("codec_name"));
    probe.VideoTag = QString::fromStdString(video->Get("codec_tag_string"));
    probe.Width = static_cast<int>(video->Number("width"));
    probe.Height = static_cast<int>(video->Number("height"));
    probe.FrameRate = QString::fromStdString(video->Get("r_frame_rate"));
    probe.VideoProfile = QString::fromStdString(video->Get("profile"));
  }
  if (const TProbedStream* audio = file.First("audio")) {
    probe.AudioCodec = QString::fromStdString(audio->Get("codec_name"));
    probe.SampleRate = static_cast<int>(audio->Number("sample_rate"));
    probe.Channels = static_cast<int>(audio->Number("channels"));
    probe.AudioBitRate = static_cast<int>(audio->Number("bit_rate"));
  }
  probe.Ok = true;
  return probe;
}

// Walks the MP4/MOV box chain by hopping from header to header without reading the contents. A
// header is a 4-byte big-endian size, which counts the header too, and a 4-letter type: size 32 at
// offset 0 puts the next box at 32. The list ends early, without an error, at the first size that
// makes no sense.
QStringList TopLevelBoxes(const QString& path) {
  QStringList boxes;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return boxes;
  const qint64 size = file.size();
  qint64 at = 0;
  // Eight bytes is the smallest header; the limit of 64 boxes bounds the work on a damaged file.
  while (at + 8 <= size && boxes.size() < 64) {
    file.seek(at);
    // Sixteen bytes cover the long header form as well; near the end of the file fewer may come
    // back.
    const QByteArray header = file.read(16);
    if (header.size() < 8) break;
    // The quint8 casts matter: a plain char of 0x80 or more could be sign-extended and spoil the
    // higher bits.
    quint64 length = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16) |
                     (quint64(quint8(header[2])) << 8) | quint64(quint8(header[3]));
    // Added before the size is judged, so a box with a bad size is still listed, as the last one.
    boxes << QString::fromLatin1(header.mid(4, 4));
    if (length == 1 && header.size() == 16) {  // a 64-bit size follows the type
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | quint8(header[i]);
    } else if (length == 0) {
      break;  // the last box runs to the end of the file
    }
    // A size smaller than its own header would leave the walk in place or inside this header.
    if (length < 8) break;
    at += static_cast<qint64>(length);
  }
  return boxes;
}

QByteArray Sha256(const QString& path) {
  QFile file(path);
  // Empty means the file could not be opened; an empty file still has a real 64-digit hash.
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

// Keys are full paths, subfolders included, so comparing two of these maps shows files added,
// removed, renamed or changed. Hidden files count too.
QMap<QString, QByteArray> Checksums(const QString& folder) {
  QMap<QString, QByteArray> sums;
  QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString path = files.next();
    sums.insert(path, Sha256(path));
  }
  return sums;
}

QStringList FilesIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  names.sort();
  return names;
}

// Signal 0 delivers nothing and only checks the pid. A child that has ended but is not yet reaped
// still exists, so this is false until someone waits for it; so is a refusal with EPERM.
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Finds direct children only, by reading each process's parent from /proc; ended children not yet
// reaped are included.
std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    pid_t pid = 0;
    // Entries such as "self" or "meminfo" do not start with a digit and are skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    // A process may end between the directory read and this one; it is then passed over.
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7 ..." the rest is " S 7 ...", giving state S and parent 7.
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == self) children.push_back(pid);
  }
  ::closedir(proc);
  return children;
}

std::string BuiltProgramDir() { return std::string(QUELLIVO_PROGRAM_DIR) + "/"; }

void TAppTest::SetUp() {
  TFormTest::SetUp();
  // A fatal failure in the base SetUp returns only from there, so it has to be checked before
  // going on.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QDir().mkpath(TempDir()));
  FOldTempDir = qgetenv("TMPDIR");
  // qgetenv gives an empty value both for an unset and for an empty variable; this flag tells them
  // apart for TearDown.
  FHadTempDir = qEnvironmentVariableIsSet("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(TempDir()));
  Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
  Form->show();
}

void TAppTest::TearDown() {
  // The form goes first, while TMPDIR still names the test's folder and before the base class
  // tears down what it set up.
  Form.reset();
  if (FHadTempDir)
    qputenv("TMPDIR", FOldTempDir);
  else
    qunsetenv("TMPDIR");
  TFormTest::TearDown();
}

// A sibling of the input folder: /x/in gives /x/tmp, so temporary files never show up among the
// inputs.
QString TAppTest::TempDir() const { return QFileInfo(InDir()).absolutePath() + "/tmp"; }

QString TAppTest::MakeInput(const QString& name, TSourceKind kind, double seconds, int width, int height) {
  const QString path = InDir() + "/" + name;
  // An existing file is reused by name alone: a second call with the same name but another kind,
  // length or size gets the first file.
  if (!QFile::exists(path)) MakeSource(kind, path, seconds, width, height);
  return path;
}

QString TAppTest::MakeLongInput(const QString& name) {
  const QString path = InDir() + "/" + name;
  if (!QFile::exists(path)) MakeLongSource(path);
  return path;
}

bool TAppTest::FreezeTool() {
  const pid_t tool = ToolPid();
  // The check for a positive pid matters, since kill() with 0 or a negative number addresses whole
  // process groups.
  if (tool <= 0 || !Form->Engine().ToolRunning()) return false;
  // Not yet reaped (only the engine reaps, on this thread), so the number is still our child's;
  // if it ended just now the signal does nothing and the check below says so.
  ::kill(tool, SIGSTOP);
  return Form->Engine().ToolRunning();
}

void TAppTest::AddSources(const char* addButton, const QStringList& paths) {
  for (const QString& path : paths) AddThroughDialog(addButton, path);
}

void TAppTest::SelectFormat(int format) {
  // click() acts as a user's click would, signals included; format must be an id in the button
  // group.
  Control("FormatRadioGroup")->findChild<QButtonGroup*>()->button(format)->click();
}

void TAppTest::Convert(const char* convertButton, const QString& outputDir) {
  // The answer is set before the click, because the click is what asks for the folder.
  Dialogs.AnswerFolder(outputDir);
  Click(convertButton);
}

bool TAppTest::RunEnded(int timeoutMs) {
  // Both the form's look and the engine's index must be back at rest, so a moment when just one
  // has changed does not count as the end.
  return WaitUntil([&] { return !Form->BusyLookShown() && EngineState(Form->Engine()).FCurrentIndex == -1; },
                   timeoutMs);
}

void TAppTest::ExpectIdleLook() {
  EXPECT_FALSE(Form->BusyLookShown());
  EXPECT_TRUE(Control("PageControl")->isEnabled());
  EXPECT_TRUE(Control("DivXConvertButton")->isEnabled());
  EXPECT_TRUE(Control("VideoConvertButton")->isEnabled());
}
