/*
 * Gives tests scratch files and environment changes that are undone when the owning object goes
 * out of scope. TTempFolder makes a uniquely named folder in its constructor, builds paths and
 * files below it, and deletes the whole tree in its destructor. TScopedEnv saves a variable,
 * changes it, and restores it the same way.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempFolder {
public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quellivo-test-XXXXXX").string();
    // mkdtemp replaces the X characters in the buffer itself, so pattern holds the real folder
    // name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  // A copy would delete the same folder a second time, while the other object still uses it.
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  ~TTempFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    std::filesystem::remove_all(FPath, ignored);
  }

  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }

  // Creates (or truncates) a file with the given content.
  void Touch(const std::string& name, const std::string& content = {}) const { TouchPath(*this / name, content); }

  static void TouchPath(const std::string& path, const std::string& content = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path);
    // A short write counts as a failure. The descriptor is closed before the throw below, so it
    // does not leak.
    const bool written = content.empty() || ::write(fd, content.data(), content.size()) ==
                                                static_cast<ssize_t>(content.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
  }

private:
  std::string FPath;
};

// Sets an environment variable for one scope and puts the old value back.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) {
      // Copied, because a later setenv may invalidate the pointer getenv returned.
      FOld = old;
      FHadOld = true;
    }
    // A null value removes the variable for the scope.
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  ~TScopedEnv() {
    if (FHadOld) {
      ::setenv(FName.c_str(), FOld.c_str(), 1);
    } else {
      ::unsetenv(FName.c_str());
    }
  }

private:
  std::string FName;
  std::string FOld;
  // Tells a variable that was unset from one set to an empty string, as FOld is empty in both
  // cases.
  bool FHadOld = false;
};
