/*
 * Finds the running program's folder through Linux's /proc/self/exe link.
 */
#include "run_state.h"

#include <unistd.h>

#include <climits>
#include <string>

std::string GetAppPath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  // A completely filled buffer may hold a truncated path, so it counts as failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "/";
  std::string path(buffer, static_cast<size_t>(length));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1);
}
