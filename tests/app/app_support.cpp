#include "app_fixture.h"

#include <QButtonGroup>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

TCommandResult RunCommand(const QString& program, const QStringList& arguments, int timeoutMs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, arguments);
  TCommandResult result;
  if (!process.waitForStarted(10000)) return result;
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished(5000);
    result.Output = process.readAll();
    return result;
  }
  result.Output = process.readAll();
  if (process.exitStatus() == QProcess::NormalExit) result.ExitCode = process.exitCode();
  return result;
}

void MakeMedia(const QStringList& arguments) {
  const TCommandResult run = RunCommand("ffmpeg", QStringList{"-nostdin", "-v", "error", "-y"} + arguments);
  ASSERT_EQ(run.ExitCode, 0) << "ffmpeg " << arguments.join(' ').toStdString() << "\n" << run.Output.toStdString();
}

void MakeSource(TSourceKind kind, const QString& path, double seconds, int width, int height) {
  const QString duration = QString::number(seconds);
  const QStringList video = {"-f", "lavfi", "-i",
                             QString("testsrc=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(duration)};
  const QStringList audio = {"-f", "lavfi", "-i",
                             QString("sine=frequency=440:sample_rate=44100:duration=%1").arg(duration), "-ac", "2"};
  QStringList codecs;
  switch (kind) {
    case TSourceKind::DivX:
      codecs = {"-c:v", "mpeg4", "-vtag", "DX50", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"};
      break;
    case TSourceKind::Mp4:
      codecs = {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"};
      break;
    case TSourceKind::Wmv:
      codecs = {"-c:v", "wmv2", "-b:v", "500k", "-c:a", "wmav2", "-f", "asf"};
      break;
    case TSourceKind::Flv:
      codecs = {"-c:v", "flv1", "-q:v", "4", "-c:a", "libmp3lame", "-ar", "44100", "-f", "flv"};
      break;
    case TSourceKind::Mpg:
      codecs = {"-c:v", "mpeg1video", "-q:v", "4", "-c:a", "mp2", "-f", "mpeg"};
      break;
    case TSourceKind::Avi:
      codecs = {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le", "-f", "avi"};
      break;
    case TSourceKind::Mov:
      codecs = {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac", "-f", "mov"};
      break;
  }
  MakeMedia(video + audio + codecs + QStringList{path});
}

void MakeLongSource(const QString& path) {
  const QString clip = path + ".clip.avi";
  // Four seconds of one picture: x264 stores the repeats in a few bytes each, yet every tool
  // decodes and encodes whole 1280x720 frames at its own rate, ten to twenty times slower than
  // real time on this project's 2-core machines.
  MakeMedia({"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25:duration=1", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=8000:duration=4", "-vf", "select=eq(n\\,0),loop=loop=-1:size=1",
             "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "250", "-ac", "1",
             "-c:a", "libmp3lame", "-b:a", "8k", "-f", "avi", clip});
  MakeMedia({"-stream_loop", "149", "-i", clip, "-c", "copy", "-f", "avi", path});
  QFile::remove(clip);
}

TProbe ProbeFile(const QString& path) {
  TProbe probe;
  const TCommandResult run = RunCommand(
      "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", path});
  if (run.ExitCode != 0) return probe;
  const QJsonObject root = QJsonDocument::fromJson(run.Output).object();
  const QJsonObject format = root.value("format").toObject();
  probe.FormatName = format.value("format_name").toString();
  probe.MajorBrand = format.value("tags").toObject().value("major_brand").toString();
  probe.Duration = format.value("duration").toString().toDouble();
  for (const QJsonValue& value : root.value("streams").toArray()) {
    const QJsonObject stream = value.toObject();
    const QString type = stream.value("codec_type").toString();
    if (type == "video" && probe.VideoCodec.isEmpty()) {
      probe.VideoCodec = stream.value("codec_name").toString();
      probe.VideoTag = stream.value("codec_tag_string").toString();
      probe.Width = stream.value("width").toInt();
      probe.Height = stream.value("height").toInt();
      probe.FrameRate = stream.value("r_frame_rate").toString();
      probe.VideoProfile = stream.value("profile").toString();
    } else if (type == "audio" && probe.AudioCodec.isEmpty()) {
      probe.AudioCodec = stream.value("codec_name").toString();
      probe.SampleRate = stream.value("sample_rate").toString().toInt();
      probe.Channels = stream.value("channels").toInt();
      probe.AudioBitRate = stream.value("bit_rate").toString().toInt();
    }
  }
  probe.Ok = true;
  return probe;
}

QStringList TopLevelBoxes(const QString& path) {
  QStringList boxes;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return boxes;
  const qint64 size = file.size();
  qint64 at = 0;
  while (at + 8 <= size && boxes.size() < 64) {
    file.seek(at);
    const QByteArray header = file.read(16);
    if (header.size() < 8) break;
    quint64 length = (quint64(quint8(header[0])) << 24) | (quint64(quint8(header[1])) << 16) |
                     (quint64(quint8(header[2])) << 8) | quint64(quint8(header[3]));
    boxes << QString::fromLatin1(header.mid(4, 4));
    if (length == 1 && header.size() == 16) {  // a 64-bit size follows the type
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | quint8(header[i]);
    } else if (length == 0) {
      break;  // the last box runs to the end of the file
    }
    if (length < 8) break;
    at += static_cast<qint64>(length);
  }
  return boxes;
}

QByteArray Sha256(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(&file);
  return hash.result().toHex();
}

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

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

std::vector<pid_t> ChildProcesses() {
  std::vector<pid_t> children;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    pid_t pid = 0;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
    const size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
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
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QDir().mkpath(TempDir()));
  FOldTempDir = qgetenv("TMPDIR");
  FHadTempDir = qEnvironmentVariableIsSet("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(TempDir()));
  Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
  Form->show();
}

void TAppTest::TearDown() {
  Form.reset();
  if (FHadTempDir)
    qputenv("TMPDIR", FOldTempDir);
  else
    qunsetenv("TMPDIR");
  TFormTest::TearDown();
}

QString TAppTest::TempDir() const { return QFileInfo(InDir()).absolutePath() + "/tmp"; }

QString TAppTest::MakeInput(const QString& name, TSourceKind kind, double seconds, int width, int height) {
  const QString path = InDir() + "/" + name;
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
  Control("FormatRadioGroup")->findChild<QButtonGroup*>()->button(format)->click();
}

void TAppTest::Convert(const char* convertButton, const QString& outputDir) {
  Dialogs.AnswerFolder(outputDir);
  Click(convertButton);
}

bool TAppTest::RunEnded(int timeoutMs) {
  return WaitUntil([&] { return !Form->BusyLookShown() && EngineState(Form->Engine()).FCurrentIndex == -1; },
                   timeoutMs);
}

void TAppTest::ExpectIdleLook() {
  EXPECT_FALSE(Form->BusyLookShown());
  EXPECT_TRUE(Control("PageControl")->isEnabled());
  EXPECT_TRUE(Control("DivXConvertButton")->isEnabled());
  EXPECT_TRUE(Control("VideoConvertButton")->isEnabled());
}
