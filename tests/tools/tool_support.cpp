#include "tool_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

TRunOutput RunProgram(const std::vector<std::string>& arguments, long long fileSizeLimit) {
  int output[2], input[2];
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  int error = 0;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(input[0], STDIN_FILENO);
    ::dup2(output[1], STDOUT_FILENO);
    ::dup2(output[1], STDERR_FILENO);
    if (fileSizeLimit > 0) {
      struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) error = errno;
  ::close(output[1]);
  ::close(input[0]);
  TRunOutput result;
  if (error != 0) {
    ::close(output[0]);
    ::close(input[1]);
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n > 0) {
      result.Text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(output[0]);
  int status = 0;
  struct rusage usage {};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  ::close(input[1]);
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.PeakKiB = usage.ru_maxrss;
  result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

void MakeMedia(const std::vector<std::string>& ffmpegArguments) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
  arguments.insert(arguments.end(), ffmpegArguments.begin(), ffmpegArguments.end());
  TRunOutput run = RunProgram(arguments);
  if (run.ExitCode != 0) throw std::runtime_error("ffmpeg failed: " + run.Text);
}

std::string TProbedStream::Get(const std::string& key) const {
  auto found = Fields.find(key);
  return found == Fields.end() ? "" : found->second;
}

double TProbedStream::Number(const std::string& key) const {
  std::string text = Get(key);
  double value = 0;
  size_t slash = text.find('/');
  if (slash != std::string::npos) {
    double num = 0, den = 0;
    std::from_chars(text.data(), text.data() + slash, num);
    std::from_chars(text.data() + slash + 1, text.data() + text.size(), den);
    return den > 0 ? num / den : 0;
  }
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

const TProbedStream* TProbedFile::First(const std::string& codecType) const {
  for (const auto& stream : Streams)
    if (stream.Get("codec_type") == codecType) return &stream;
  return nullptr;
}

double TProbedFile::Duration() const {
  TProbedStream format{Format};
  return format.Number("duration");
}

TProbedFile ProbeWithFfprobe(const std::string& path) {
  TRunOutput run = RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                               "format=format_name,duration,bit_rate:stream=codec_type,codec_name,codec_tag_string,"
                               "width,height,sample_aspect_ratio,r_frame_rate,avg_frame_rate,sample_rate,channels,"
                               "nb_read_packets,duration:stream_tags=DURATION",
                               "-of", "default", path});
  TProbedFile file;
  if (run.ExitCode != 0) return file;
  std::istringstream lines(run.Text);
  std::string line;
  std::map<std::string, std::string>* current = nullptr;
  TProbedStream stream;
  while (std::getline(lines, line)) {
    if (line == "[STREAM]") {
      stream = {};
      current = &stream.Fields;
    } else if (line == "[/STREAM]") {
      std::string type = stream.Get("codec_type");
      // Matroska keeps a stream's duration only as a tag, "00:00:02.040000000".
      const std::string tag = stream.Get("TAG:DURATION");
      if (stream.Number("duration") == 0 && tag.size() > 9 && tag[2] == ':' && tag[5] == ':') {
        int hours = 0, minutes = 0;
        double seconds = 0;
        std::from_chars(tag.data(), tag.data() + 2, hours);
        std::from_chars(tag.data() + 3, tag.data() + 5, minutes);
        std::from_chars(tag.data() + 6, tag.data() + tag.size(), seconds);
        char text[64] = {};
        std::to_chars(text, text + sizeof text - 1, hours * 3600.0 + minutes * 60.0 + seconds);
        stream.Fields["duration"] = text;
      }
      if (type == "video" || type == "audio") file.Streams.push_back(stream);
      current = nullptr;
    } else if (line == "[FORMAT]") {
      current = &file.Format;
    } else if (line == "[/FORMAT]") {
      current = nullptr;
    } else if (current) {
      size_t equals = line.find('=');
      if (equals != std::string::npos) (*current)[line.substr(0, equals)] = line.substr(equals + 1);
    }
  }
  return file;
}

std::string MakeTempFolder(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

long long FileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_size : -1;
}
