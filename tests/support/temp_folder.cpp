/*
 * Creates and removes scratch folders, reads and writes small files, and swaps environment
 * variables for tests. A folder object gets its path from MakeTempFolder and hands it to
 * RemoveTree on destruction, so both also work alone for callers that manage a path themselves.
 * Failures to create or write throw, while removal and the queries report nothing or a fallback
 * value.
 */
#include "temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TTempFolder::TTempFolder(const std::string& prefix) : FPath(MakeTempFolder(prefix)) {}

TTempFolder::~TTempFolder() { RemoveTree(FPath); }

std::vector<std::string> TTempFolder::Entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FPath)) names.push_back(entry.path().filename().string());
  return names;
}

void TTempFolder::TouchPath(const std::string& path, const std::string& content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // Empty content skips the write and leaves an empty file; a short write counts as a failure.
  const bool written =
      content.empty() || ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

std::string MakeTempFolder(const std::string& prefix) {
  // An absolute prefix replaces the temporary folder in this join. mkdtemp then overwrites the six
  // X's in place, so pattern ends up as the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  // A path that does not exist is no error for remove_all, so it returns here too.
  if (!ignored) return;
  ignored.clear();
  // A test left a folder read-only (to see a tool fail to write there): open every folder up.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  for (auto entry = std::filesystem::recursive_directory_iterator(path, ignored);
       entry != std::filesystem::recursive_directory_iterator(); entry.increment(ignored)) {
    if (ignored) break;
    // The increment descends into a folder only after this body has run, so its permissions are
    // opened before it is read. Links are skipped because permissions would follow them and change
    // the target.
    if (entry->is_directory(ignored) && !entry->is_symlink(ignored))
      std::filesystem::permissions(entry->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path, ignored);
}

bool PathExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

long long FileSize(const std::string& path) {
  struct stat info {};
  // stat follows links, so a dangling link gives -1 here although PathExists finds it.
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

void WriteTextFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TScopedEnv::TScopedEnv(const char* name, const char* value) : FName(name) {
  // The old value is copied before the variable changes, as setenv may invalidate the pointer.
  // FHadOld tells a variable set to "" from one that was not set.
  if (const char* old = std::getenv(name)) {
    FOld = old;
    FHadOld = true;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

TScopedEnv::~TScopedEnv() {
  if (FHadOld) {
    ::setenv(FName.c_str(), FOld.c_str(), 1);
  } else {
    ::unsetenv(FName.c_str());
  }
}
