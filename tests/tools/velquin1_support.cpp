#include "velquin1_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace velquin1test {

namespace {

class TFd {
public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

struct TPipe {
  TFd Read, Write;
};

TPipe MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {TFd(fds[0]), TFd(fds[1])};
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& arguments, double timeoutSeconds,
                          const std::string& workingFolder, const std::string& killOnOutput, int killSignal) {
  TProcessResult result;
  TPipe in = MakePipe(), out = MakePipe(), err = MakePipe();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.Read.Get(), 0);
  posix_spawn_file_actions_adddup2(&actions, out.Write.Get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.Write.Get(), 2);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawnError = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawnError != 0) {
    result.Err = std::string("cannot start ") + arguments[0] + ": " + std::strerror(spawnError);
    return result;
  }
  in.Read.Reset();
  out.Write.Reset();
  err.Write.Reset();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd fds[2] = {{outOpen ? out.Read.Get() : -1, POLLIN, 0}, {errOpen ? err.Read.Get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.Out : result.Err).append(buffer, static_cast<size_t>(n));
        if (i == 0 && !killOnOutput.empty() && !result.Killed && result.Out.find(killOnOutput) != std::string::npos) {
          ::kill(pid, killSignal);
          result.Killed = true;
        }
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

namespace {

// Every source is 2 s of 320x240: small enough for a 2-core CI, long enough for several GOPs of audio.
struct TFixture {
  const char* Name;
  std::vector<std::string> Arguments;  // ffmpeg arguments between the inputs and the output name
  bool WithAudio = true;
  bool WithVideo = true;
  int SampleRate = 44100;
  const char* VideoFilter = nullptr;
  int Seconds = 2;
};

const std::vector<TFixture>& Fixtures() {
  static const std::vector<TFixture> fixtures = {
      {"src.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"src.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, true, 48000,
       "setsar=32/27"},
      {"src.wmv", {"-c:v", "wmv2", "-b:v", "500k", "-c:a", "wmav2", "-b:a", "128k"}},
      {"src.mov", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac"}, true, true, 44100, "setsar=8/9"},
      {"src.mpg", {"-c:v", "mpeg1video", "-b:v", "800k", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}},
      {"src.flv", {"-c:v", "flv", "-b:v", "500k", "-c:a", "libmp3lame", "-b:a", "96k"}},
      {"src.rm", {"-c:v", "rv20", "-b:v", "400k", "-c:a", "ac3", "-b:a", "96k", "-f", "rm"}},
      {"src.rmvb", {"-c:v", "rv20", "-b:v", "400k", "-c:a", "ac3", "-b:a", "96k", "-f", "rm"}},
      {"src.vob", {"-c:v", "mpeg2video", "-b:v", "1500k", "-c:a", "ac3", "-b:a", "192k", "-f", "vob"}, true, true, 48000},
      {"noaudio.avi", {"-c:v", "mpeg4", "-q:v", "4"}, false},
      {"audioonly.mp4", {"-c:a", "aac"}, true, false},
      {"long.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}, true, true, 44100, nullptr, 20},
      {"divx_src.divx",
       {"-c:v", "mpeg4", "-b:v", "800k", "-vtag", "DX50", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}},
  };
  return fixtures;
}

void MakeFixture(const std::string& folder, const TFixture& fixture) {
  std::string target = folder + "/" + fixture.Name;
  std::string partial = folder + "/partial-" + fixture.Name;
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  if (fixture.WithVideo) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "testsrc2=size=320x240:rate=25:duration=" + std::to_string(fixture.Seconds)});
  }
  if (fixture.WithAudio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=440:beep_factor=4:duration=" + std::to_string(fixture.Seconds) +
                                 ":sample_rate=" + std::to_string(fixture.SampleRate),
                             "-ac", "2"});
  }
  if (fixture.VideoFilter) args.insert(args.end(), {"-vf", fixture.VideoFilter});
  args.insert(args.end(), fixture.Arguments.begin(), fixture.Arguments.end());
  args.push_back(partial);
  TProcessResult made = RunProcess(args);
  if (made.ExitCode != 0) throw std::runtime_error("ffmpeg could not make " + target + ": " + made.Err);
  std::filesystem::rename(partial, target);
}

}  // namespace

std::string MediaFile(const std::string& name) {
  const std::string folder = VELQUIN1_MEDIA_DIR;
  std::filesystem::create_directories(folder);
  std::string target = folder + "/" + name;
  if (FileExists(target)) return target;
  TFd lock(::open((folder + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
  if (lock.Get() < 0 || ::flock(lock.Get(), LOCK_EX) != 0) throw std::runtime_error("cannot lock " + folder);
  if (!FileExists(target)) {
    bool known = false;
    for (const TFixture& fixture : Fixtures())
      if (fixture.Name == name) {
        MakeFixture(folder, fixture);
        known = true;
      }
    if (!known) throw std::runtime_error("no such fixture: " + name);
  }
  ::flock(lock.Get(), LOCK_UN);
  return target;
}

TScratchFolder::TScratchFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velquin1-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  FPath = pattern;
}

TScratchFolder::~TScratchFolder() {
  std::error_code ignored;
  std::filesystem::permissions(FPath, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(FPath, ignored);
}

std::vector<std::string> TScratchFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FPath)) names.push_back(entry.path().filename().string());
  return names;
}

TProbe ProbeMedia(const std::string& path) {
  TProbe probe;
  TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "flat", path});
  if (r.ExitCode != 0) return probe;
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    if (end == std::string::npos) end = r.Out.size();
    std::string line = r.Out.substr(start, end - start);
    start = end + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    probe[line.substr(0, eq)] = value;
  }
  return probe;
}

std::string StreamField(const TProbe& probe, const std::string& kind, const std::string& field) {
  for (int i = 0; i < 16; ++i) {
    std::string prefix = "streams.stream." + std::to_string(i) + ".";
    auto type = probe.find(prefix + "codec_type");
    if (type == probe.end()) break;
    if (type->second != kind) continue;
    auto value = probe.find(prefix + field);
    return value == probe.end() ? "" : value->second;
  }
  return "";
}

int StreamCount(const TProbe& probe, const std::string& kind) {
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    auto type = probe.find("streams.stream." + std::to_string(i) + ".codec_type");
    if (type == probe.end()) break;
    if (type->second == kind) ++count;
  }
  return count;
}

std::vector<int> AudioPacketSizes(const std::string& path) {
  std::vector<int> sizes;
  TProcessResult r = RunProcess({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "packet=size",
                                 "-of", "csv=p=0", path});
  size_t start = 0;
  while (start < r.Out.size()) {
    size_t end = r.Out.find('\n', start);
    if (end == std::string::npos) end = r.Out.size();
    std::string line = r.Out.substr(start, end - start);
    start = end + 1;
    int size = 0;
    if (std::from_chars(line.data(), line.data() + line.size(), size).ec == std::errc()) sizes.push_back(size);
  }
  return sizes;
}

std::string MajorBrand(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[12] = {};
  in.read(header, sizeof header);
  if (!in || std::string(header + 4, 4) != "ftyp") return "";
  return std::string(header + 8, 4);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace velquin1test
