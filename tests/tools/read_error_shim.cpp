// Preloaded into a tool (LD_PRELOAD) to make one file fail as a failing disk does: every read of
// QUELLIVO_READ_ERROR_FILE past QUELLIVO_READ_ERROR_OFFSET bytes fails with EIO. Other files and
// the bytes before the offset read normally.

#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace {

using TRead = ssize_t (*)(int, void*, size_t);

bool IsFailingFile(int fd) {
  const char* failing = getenv("QUELLIVO_READ_ERROR_FILE");
  if (!failing || fd <= STDERR_FILENO) return false;
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return strcmp(target, failing) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t count) {
  static const TRead realRead = reinterpret_cast<TRead>(dlsym(RTLD_NEXT, "read"));
  if (IsFailingFile(fd)) {
    const char* offsetText = getenv("QUELLIVO_READ_ERROR_OFFSET");
    const off_t failFrom = offsetText ? static_cast<off_t>(strtoll(offsetText, nullptr, 10)) : 0;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= failFrom) {
      errno = EIO;
      return -1;
    }
    if (at >= 0 && static_cast<off_t>(count) > failFrom - at) count = static_cast<size_t>(failFrom - at);
  }
  return realRead(fd, buffer, count);
}
