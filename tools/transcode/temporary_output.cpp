#include "temporary_output.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The named temporary output, for the signal handler (which may only call async-signal-safe functions).
char GNamedPath[4096];
volatile sig_atomic_t GHaveNamedPath = 0;

void OnTermination(int) {
  if (GHaveNamedPath) ::unlink(GNamedPath);
  ::_exit(1);
}

void RegisterNamedPath(const std::string& path) {
  GHaveNamedPath = 0;
  if (path.empty() || path.size() >= sizeof GNamedPath) return;
  std::memcpy(GNamedPath, path.c_str(), path.size() + 1);
  GHaveNamedPath = 1;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Names up to this long keep their whole name before the mark.
constexpr size_t ShortName = 32;

// "out.mp4.part", then "out.mp4.1.part", "out.mp4.2.part", ... A longer name gives up its end
// to the mark, so that no temporary name is longer than the output's own, which may be at the
// file system's limit (255 bytes); it is cut between characters, never inside one.
std::string CandidateName(const std::string& outputFile, int attempt) {
  const std::string mark = attempt == 0 ? ".part" : "." + std::to_string(attempt) + ".part";
  const size_t slash = outputFile.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  if (outputFile.size() - nameStart <= ShortName) return outputFile + mark;
  size_t keep = outputFile.size() - mark.size();
  while (keep > nameStart && (static_cast<unsigned char>(outputFile[keep]) & 0xC0) == 0x80) --keep;
  return outputFile.substr(0, keep) + mark;
}

constexpr int MaxAttempts = 1000;

}  // namespace

TTemporaryOutput::~TTemporaryOutput() {
  if (FFd >= 0) ::close(FFd);
  if (!FNamedPath.empty() && !FCommitted) {
    GHaveNamedPath = 0;
    ::unlink(FNamedPath.c_str());
  }
}

std::string TTemporaryOutput::Create() {
  FFd = ::open(FolderOf(FOutputFile).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (FFd >= 0) {
    FWritePath = "/proc/self/fd/" + std::to_string(FFd);
    return {};
  }
  // Only a file system without unnamed files falls back to a name; any other failure (no such
  // folder, no permission) is the answer for the named file too.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return std::strerror(errno);
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    const std::string candidate = CandidateName(FOutputFile, attempt);
    if (candidate == FOutputFile) continue;  // an output named like a temporary one
    const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      FNamedPath = candidate;
      FWritePath = candidate;
      RegisterNamedPath(candidate);
      return {};
    }
    if (errno != EEXIST) return std::strerror(errno);
  }
  return "no free temporary name";
}

std::string TTemporaryOutput::Commit(bool overwrite) {
  if (!FNamedPath.empty()) {
    const int rc = overwrite ? ::rename(FNamedPath.c_str(), FOutputFile.c_str())
                             : ::renameat2(AT_FDCWD, FNamedPath.c_str(), AT_FDCWD, FOutputFile.c_str(), RENAME_NOREPLACE);
    if (rc != 0) return std::strerror(errno);
    GHaveNamedPath = 0;
    FCommitted = true;
    return {};
  }
  if (FFd < 0) return "the output was never created";
  if (!overwrite) {  // linkat never replaces: exactly "create unless it exists"
    if (::linkat(AT_FDCWD, FWritePath.c_str(), AT_FDCWD, FOutputFile.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return std::strerror(errno);
    FCommitted = true;
    return {};
  }
  // Replacing: give the file a fresh name of its own, then rename it over the output in one step.
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    const std::string candidate = CandidateName(FOutputFile, attempt);
    if (candidate == FOutputFile) continue;
    if (::linkat(AT_FDCWD, FWritePath.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return std::strerror(errno);
    }
    if (::rename(candidate.c_str(), FOutputFile.c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      ::unlink(candidate.c_str());
      return reason;
    }
    FCommitted = true;
    return {};
  }
  return "no free temporary name";
}

void RemoveTemporaryOutputOnTermination() {
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}
