// Both tools where the outside world misbehaves: no program name, a disk that fails mid-source,
// a "video" that is really a playlist naming other files or addresses, and output names at the
// file system's limit. Child processes of the real tools, media made here.

#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavfilter/version_major.h>
#include <libavutil/macros.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

std::string Velquin1() { return ToolPath("velquin1.dll"); }
std::string Velquin2() { return ToolPath("velquin2.dll"); }

// A 2 s DivX AVI with MP3 sound, and a 10 s MPEG-1 program stream (read front to back, so a read
// error lands in the middle of the conversion, not in an index at the end).
std::string DivxSource() {
  return FixturePath(Recipe("faults/source.divx",
                            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "mpeg4", "-vtag",
                             "DX50", "-c:a", "libmp3lame", "-f", "avi"}));
}

std::string LongMpegSource() {
  return FixturePath(Recipe("faults/long.mpg",
                            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=10", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2", "-c:v", "mpeg1video",
                             "-b:v", "1500k", "-c:a", "mp2", "-f", "mpeg"}));
}

TProcessOptions Merged(double timeoutSeconds) {
  TProcessOptions options;
  options.TimeoutSeconds = timeoutSeconds;
  options.MergeOutput = true;
  return options;
}

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

// A tool started with no arguments at all, not even its own name (argc 0): its exit status
// (-1 for a signal) and what it wrote to standard error.
std::pair<int, std::string> RunWithoutArguments(const std::string& tool) {
  int errors[2];
  if (::pipe(errors) != 0) return {-1, "pipe"};
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errors[1], STDERR_FILENO);
    ::close(errors[0]);
    char* const noArguments[] = {nullptr};
    ::execve(tool.c_str(), noArguments, environ);
    ::_exit(127);
  }
  ::close(errors[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(errors[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
  ::close(errors[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST(NoArguments, BothToolsSayHowToCallThemAndEndWithStatusOne) {
  for (const std::string& tool : {Velquin1(), Velquin2()}) {
    auto [status, text] = RunWithoutArguments(tool);
    EXPECT_EQ(status, 1) << tool << ": " << text;
    EXPECT_EQ(CountLines(text), 1) << tool << ": " << text;
  }
}

// The tools' command lines for one source and output: the DivX line of the first tool and the
// MP4 line of the second.
std::vector<std::vector<std::string>> BothToolLines(const std::string& source, const std::string& output) {
  return {RouteSteps(0, 0, source, output, "").Steps.front(), ConversionArguments(0, source, output, "850")};
}

// Reading the source fails half-way as on a failing disk or a removed stick: the job fails with
// the system's reason and leaves nothing, where taking the error for the end would give a short
// output reported as a success.
TEST(ReadErrors, AnInputOutputErrorMidSourceFailsTheJob) {
  const std::string source = std::filesystem::canonical(LongMpegSource());
  const std::string folder = MakeTempFolder(::testing::TempDir() + "read-error-");
  const std::string offset = std::to_string(FileSize(source) / 2);
  for (const auto& extension : {std::string(".avi"), std::string(".mp4")}) {
    const std::string output = folder + "/out" + extension;
    auto arguments = extension == ".avi" ? BothToolLines(source, output).front() : BothToolLines(source, output).back();
    TProcessResult run;
    {
      TScopedEnv preload("LD_PRELOAD", QUELLIVO_READ_ERROR_SHIM);
      TScopedEnv file("QUELLIVO_READ_ERROR_FILE", source.c_str());
      TScopedEnv from("QUELLIVO_READ_ERROR_OFFSET", offset.c_str());
      TScopedEnv order("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0");
      run = RunProcess(arguments, Merged(300));
    }
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_NE(run.Out.find(source + ": Input/output error"), std::string::npos) << run.Out;
    EXPECT_FALSE(PathExists(output));
  }
  RemoveTree(folder);
}

// A one-connection-at-a-time HTTP listener on the loopback that counts who comes knocking.
class TWatchedAddress {
 public:
  TWatchedAddress() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FSocket, 4) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot listen on the loopback");
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TWatchedAddress() {
    FStop = true;
    FThread.join();
    ::close(FSocket);
  }
  std::string Url(const std::string& name) const { return "http://127.0.0.1:" + std::to_string(FPort) + "/" + name; }
  int Requests() const { return FRequests; }

 private:
  void Serve() {
    while (!FStop) {
      pollfd entry{FSocket, POLLIN, 0};
      if (::poll(&entry, 1, 50) <= 0) continue;
      int client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      ++FRequests;
      const char reply[] = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      [[maybe_unused]] ssize_t sent = ::send(client, reply, sizeof reply - 1, MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int FSocket = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FRequests{0};
  std::thread FThread;
};

// A "video" that is a text playlist (HLS, FFmpeg's concat list) names other files or network
// addresses: a tool opens nothing but the file it was given, and says why it cannot convert it.
TEST(PlaylistSources, NothingTheyNameIsOpened) {
  TWatchedAddress server;
  const std::string folder = MakeTempFolder(::testing::TempDir() + "playlists-");
  // A segment a playlist may name, in the fixture folder: not beside the source.
  const std::string outside = std::filesystem::canonical(FixturePath(Recipe(
      "faults/segment.ts", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-c:v", "mpeg2video", "-f", "mpegts"})));
  std::filesystem::create_directory(folder + "/videos");
  std::filesystem::copy_file(outside, folder + "/videos/segment.ts");
  const std::string hls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2,\n";
  const std::pair<std::string, std::string> playlists[] = {
      {"remote.avi", hls + server.Url("segment.avi") + "\n#EXT-X-ENDLIST\n"},
      {"local.avi", hls + outside + "\n#EXT-X-ENDLIST\n"},
      {"list.divx", "ffconcat version 1.0\nfile '" + server.Url("clip.avi") + "'\n"},
      // Not even a file beside it: a source is the one file it was given.
      {"beside.divx", "ffconcat version 1.0\nfile segment.ts\n"},
  };
  for (const auto& [name, content] : playlists) {
    const std::string source = folder + "/videos/" + name;
    WriteTextFile(source, content);
    const std::string output = folder + "/out.mp4";
    for (const auto& arguments : BothToolLines(source, output)) {
      TProcessResult run = RunProcess(arguments, Merged(120));
      EXPECT_EQ(run.ExitCode, 1) << name << ": " << run.Out;
      EXPECT_NE(run.Out.find(source + ": "), std::string::npos) << run.Out;
      EXPECT_EQ(CountLines(run.Out), 1) << run.Out;
      EXPECT_FALSE(PathExists(output)) << name;
    }
  }
  EXPECT_EQ(server.Requests(), 0);
  RemoveTree(folder);
}

// Output names of 255 bytes, the file system's limit, on one line of each container family;
// whatever the tools write first must not need a longer name.
struct TLongNameRoute {
  const char* Name;
  int TabIndex;
  int FormatIndex;
  const char* Extension;
};

const TLongNameRoute LongNameRoutes[] = {
    {"DivxAvi", 0, 0, ".divx"}, {"Mp4", 1, 0, ".mp4"},   {"Mpeg1", 1, 1, ".mpg"}, {"XvidAvi", 1, 2, ".avi"},
    {"Mov", 1, 3, ".mov"},      {"Wmv", 1, 4, ".wmv"},   {"Psp", 1, 5, ".psp"},   {"Dvd", 1, 6, ".mpg"},
    {"ThreeGp", 1, 8, ".3gp"},  {"Mp3", 1, 9, ".mp3"},   {"Webm", 1, 11, ".webm"},
};

class TLongNames : public ::testing::TestWithParam<TLongNameRoute> {};

TEST_P(TLongNames, AnOutputNameAtTheLimitIsWritten) {
  const TLongNameRoute& route = GetParam();
  TTempFolder folder("long-names-");
  const std::string extension = route.Extension;
  // Multi-byte characters, as users' names have, right up to the last byte.
  std::string stem;
  while (stem.size() + 2 + extension.size() <= 255) stem += "\xc3\xa9";  // é
  while (stem.size() + extension.size() < 255) stem += "x";
  const std::string output = folder / (stem + extension);
  ASSERT_EQ(stem.size() + extension.size(), 255u);
  TTempFolder temporary("long-names-tmp-");
  TScopedEnv tmpdir("TMPDIR", temporary.Path().c_str());
  const TRouteSteps steps = RouteSteps(route.TabIndex, route.FormatIndex, DivxSource(), output, "850");
  for (const auto& arguments : steps.Steps) {
    // Both runs: a new output, then one replacing it, as the window's reserved empty file is.
    for (int run = 0; run < 2; ++run) {
      TProcessResult result = RunProcess(arguments, Merged(300));
      ASSERT_EQ(result.ExitCode, 0) << result.Out;
    }
  }
  EXPECT_GT(FileSize(output), 1000);
  EXPECT_EQ(folder.Entries().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryContainer, TLongNames, ::testing::ValuesIn(LongNameRoutes),
                         [](const auto& info) { return std::string(info.param.Name); });

// The MOV route's intermediate is named after the source in $TMPDIR and stays after the job. A
// source whose name is at the limit, converted twice, needs a numbered intermediate the second
// time: its name stays within the limit and both jobs write the 255-byte output.
TEST(LongNames, TheMovRoutesIntermediateOfALongSourceStaysWithinTheLimit) {
  TTempFolder folder("long-names-");
  std::string stem;
  while (stem.size() + 2 + 4 <= 255) stem += "\xc3\xa9";  // é
  while (stem.size() + 4 < 255) stem += "x";
  const std::string source = folder / (stem + ".avi");
  const std::string output = folder / (stem + ".mov");
  std::filesystem::copy_file(DivxSource(), source);
  TTempFolder temporary("long-names-tmp-");
  TScopedEnv tmpdir("TMPDIR", temporary.Path().c_str());
  std::vector<std::string> intermediates;
  for (int job = 0; job < 2; ++job) {
    const TRouteSteps steps = RouteSteps(1, 3, source, output, "850");
    for (const auto& arguments : steps.Steps) {
      TProcessResult result = RunProcess(arguments, Merged(300));
      ASSERT_EQ(result.ExitCode, 0) << "job " << job << ": " << result.Out;
    }
    const std::string name = std::filesystem::path(steps.Intermediate).filename();
    EXPECT_LE(name.size(), 255u);
    EXPECT_EQ(name.substr(0, 100), stem.substr(0, 100));
    EXPECT_EQ(name.substr(name.size() - 4), ".mp4");
    EXPECT_GT(FileSize(steps.Intermediate), 1000);
    intermediates.push_back(name);
    const TProbedFile probed = ProbeWithFfprobe(output, false);
    ASSERT_TRUE(probed.Ok);
    EXPECT_EQ(probed.Format.at("format_name"), "mov,mp4,m4a,3gp,3g2,mj2");
    EXPECT_EQ(probed.Count("video"), 1);
    EXPECT_EQ(probed.Count("audio"), 1);
    EXPECT_NEAR(probed.Duration(), 2.0, 0.1);
  }
  EXPECT_EQ(intermediates[0], stem + ".mp4");  // free, at the limit: the source's own stem
  EXPECT_NE(intermediates[1], intermediates[0]);
  EXPECT_EQ(temporary.Entries().size(), 2u);
  EXPECT_EQ(folder.Entries().size(), 2u);  // the source and the output, nothing left beside them
}

// The tools load libavfilter only to filter. With a library of that name that lacks its
// functions first on the search path, describing a source and converting its sound to MP3 (no
// resampling) work as ever, and every line that filters pictures fails with one line naming
// the library, leaving no output.
TEST(FilterLibrary, OnlyLinesThatFilterNeedItAndFailClearlyWithoutIt) {
  const std::string source = DivxSource();  // made by ffmpeg, which needs the real library
  TTempFolder folder("filter-library-");
  TTempFolder libraries("broken-avfilter-");
  std::filesystem::copy_file(QUELLIVO_BROKEN_AVFILTER,
                             libraries / ("libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR)));
  // Only the tools run with it.
  auto runTool = [&](const std::vector<std::string>& arguments) {
    TScopedEnv path("LD_LIBRARY_PATH", libraries.Path().c_str());
    return RunProcess(arguments, Merged(120));
  };

  TProcessResult probe = runTool(ProbeArguments(source));
  EXPECT_EQ(probe.ExitCode, 1) << probe.Out;  // as always without an output file
  EXPECT_NE(probe.Out.find("Duration: 00:00:02"), std::string::npos) << probe.Out;
  EXPECT_EQ(probe.Out.find("libavfilter"), std::string::npos) << probe.Out;

  TProcessResult sound = runTool(RouteSteps(1, 9, source, folder / "sound.mp3", "").Steps.front());
  EXPECT_EQ(sound.ExitCode, 0) << sound.Out;
  EXPECT_GT(ProbeWithFfprobe(folder / "sound.mp3", false).Duration(), 1.5);

  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Output;
  };
  const TCase cases[] = {
      {"MP4", RouteSteps(1, 0, source, folder / "out.mp4", "900").Steps.front(), folder / "out.mp4"},
      {"DivX", RouteSteps(0, 0, source, folder / "out.divx", "").Steps.front(), folder / "out.divx"},
  };
  for (const TCase& line : cases) {
    TProcessResult run = runTool(line.Arguments);
    EXPECT_NE(run.ExitCode, 0) << line.Name << ": " << run.Out;
    EXPECT_NE(run.Out.find("libavfilter.so"), std::string::npos) << line.Name << ": " << run.Out;
    EXPECT_FALSE(PathExists(line.Output)) << line.Name;
  }
}

// A damaged source may declare (and decode to) pictures larger than the output's format can
// hold; a line that keeps the source's size fails at once, naming the size, instead of grinding
// through pictures no player can show. Thin pictures, so the test stays light.
TEST(HugePictures, ALineThatKeepsTheSizeFailsNamingIt) {
  struct TCase {
    const char* Size;
    std::vector<std::string> Line;  // the tool's arguments around the source and output
  };
  const std::string wide = FixturePath(Recipe(
      "faults/wide.avi", {"-f", "lavfi", "-i", "testsrc=size=8192x64:rate=25:duration=1", "-c:v", "mjpeg", "-q:v", "8"}));
  const std::string wideMpeg1 = FixturePath(Recipe(
      "faults/wide_mpeg1.avi", {"-f", "lavfi", "-i", "testsrc=size=4096x64:rate=25:duration=1", "-c:v", "mjpeg", "-q:v", "8"}));
  TTempFolder folder("huge-pictures-");
  const std::pair<std::string, std::vector<std::string>> lines[] = {
      {"8192x64", RouteSteps(1, 2, wide, folder / "out.avi", "").Steps.front()},         // Xvid
      {"4096x64", RouteSteps(1, 1, wideMpeg1, folder / "out.mpg", "850").Steps.front()},  // MPEG-1
  };
  for (const auto& [size, arguments] : lines) {
    TProcessResult run = RunProcess(arguments, Merged(300));
    EXPECT_EQ(run.ExitCode, 1) << run.Out;
    EXPECT_NE(run.Out.find("pictures are " + size), std::string::npos) << run.Out;
    EXPECT_TRUE(folder.Entries().empty());
  }
}

}  // namespace
