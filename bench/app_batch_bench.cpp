// A batch of ten short sources converted through the program (the real window, offscreen,
// driven as a user would: Add, Convert, the folder) against the very same tool command
// lines run back to back without it. Prints the ratio of wall times; target: at most 1.05.
//   build/bench/app_batch_bench [rounds]
// Both tabs: the encoder tab's DivX line (one tool run per source) and the decoder tab's
// MP4 route (the probe, then the conversion at the bitrate it found).
#include "divx_unit.h"
#include "engine_state_access.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "scripted_dialogs.h"
#include "tool_commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int SourceCount = 10;
double WindowCpuSeconds = 0;  // the window's own processor time during its runs

bool MakeSource(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                          "testsrc2=size=320x240:rate=25:duration=6", "-f", "lavfi", "-i",
                          "sine=frequency=440:sample_rate=44100:duration=6", "-ac", "2", "-c:v", "mpeg4",
                          "-vtag", "DX50", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi", path});
  return ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

// Runs one tool to its end, its output read through a pipe as the program reads it.
std::string RunTool(const std::vector<std::string>& arguments) {
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(output[0], buffer, sizeof buffer)) != 0;) {
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(output[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

// The tool command lines of the run, back to back, built by the engine's own command builder.
double RunWithoutProgram(const std::string& programDir, const QStringList& sources, const QString& outDir, int tab) {
  QElapsedTimer timer;
  timer.start();
  for (const QString& source : sources) {
    TRunState state;
    state.FAppPath = programDir;
    state.FSourceFile = source.toStdString();
    state.FSourceName = ExtractFileName(state.FSourceFile);
    state.FOutputDir = outDir.toStdString();
    state.FOutputFile = GetOutputFileName(state.FSourceName, state.FOutputDir, tab, 0);
    state.FStep = 1;
    if (tab == 1) {
      const std::string probe = RunTool(BuildToolCommand(state, tab, 0).Arguments);
      ParseProbeText(probe, state.FProbeLines, state.FDuration, state.FBitrate, state.FSourceFile);
      state.FStep = 2;
    }
    RunTool(BuildToolCommand(state, tab, 0).Arguments);
  }
  return timer.elapsed() / 1000.0;
}

// The same run through the window: from the click on Convert to the end of the run.
double RunThroughProgram(const std::string& programDir, const QStringList& sources, const QString& outDir, int tab) {
  TScriptedDialogs dialogs;
  TDivXForm form(dialogs, programDir);
  form.show();
  form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(tab);
  const char* add = tab == 0 ? "DivXAddButton" : "VideoAddButton";
  const char* convert = tab == 0 ? "DivXConvertButton" : "VideoConvertButton";
  for (const QString& source : sources) {
    dialogs.AnswerOpenFile(source);
    form.findChild<QAbstractButton*>(add)->click();
  }
  if (tab == 1) form.findChild<QWidget*>("FormatRadioGroup")->findChild<QButtonGroup*>()->button(0)->click();
  QCoreApplication::processEvents();
  dialogs.AnswerFolder(outDir);

  struct rusage before {};
  ::getrusage(RUSAGE_SELF, &before);
  QElapsedTimer timer;
  timer.start();
  form.findChild<QAbstractButton*>(convert)->click();
  // Wait in the event loop, as the program does, until the run has ended.
  QEventLoop loop;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!form.BusyLookShown() && EngineState(form.Engine()).FCurrentIndex == -1) loop.quit();
  });
  watch.start(10);
  loop.exec();
  const double seconds = timer.elapsed() / 1000.0;
  struct rusage after {};
  ::getrusage(RUSAGE_SELF, &after);
  const auto cpu = [](const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  WindowCpuSeconds += cpu(after) - cpu(before);
  if (dialogs.Messages.size() != 1 || dialogs.Messages[0].Text != "Success conversion, Output files save in the output folder.") {
    std::fprintf(stderr, "the run through the window did not succeed\n");
    std::exit(1);
  }
  return seconds;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // No session bus: the window's runs tell no desktop the bench is run in.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quellivo-bench/bus", 1);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::string programDir = std::string(QUELLIVO_PROGRAM_DIR) + "/";

  QTemporaryDir work;
  QStringList sources;
  for (int i = 0; i < SourceCount; ++i) {
    const QString path = work.path() + QString("/clip %1.divx").arg(i);
    if (!MakeSource(path)) {
      std::fprintf(stderr, "ffmpeg could not make the sources\n");
      return 1;
    }
    sources << path;
  }
  std::printf("%d sources of 6 s, 320x240, MPEG-4 + MP3; %d rounds, alternating, medians\n", SourceCount, rounds);
  int failures = 0;
  for (const int tab : {0, 1}) {
    std::vector<double> withProgram, without;
    WindowCpuSeconds = 0;
    for (int round = 0; round < rounds; ++round) {
      for (const bool throughProgram : {round % 2 == 0, round % 2 != 0}) {
        const QString outDir = work.path() + QString("/out-%1-%2-%3").arg(tab).arg(round).arg(throughProgram);
        QDir().mkpath(outDir);
        if (throughProgram)
          withProgram.push_back(RunThroughProgram(programDir, sources, outDir, tab));
        else
          without.push_back(RunWithoutProgram(programDir, sources, outDir, tab));
        QDir(outDir).removeRecursively();
      }
    }
    const double ratio = Median(withProgram) / Median(without);
    std::printf("%-28s through the program %6.2f s, tools alone %6.2f s, ratio %.3f (target <= 1.05) %s\n",
                tab == 0 ? "encoder tab (DivX line):" : "decoder tab (probe + MP4):", Median(withProgram),
                Median(without), ratio, ratio <= 1.05 ? "ok" : "MISSED");
    std::printf("%-28s the window's own processor time per run: %.3f s\n", "", WindowCpuSeconds / rounds);
    if (ratio > 1.05) ++failures;
  }
  return failures == 0 ? 0 : 2;
}
