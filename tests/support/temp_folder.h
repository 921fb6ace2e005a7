#pragma once

// A fresh private folder under the system's temporary folder, removed with everything in it,
// and an environment variable set for one scope.

#include <string>
#include <vector>

class TTempFolder {
public:
  explicit TTempFolder(const std::string& prefix = "quellivo-test-");
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  ~TTempFolder();

  const std::string& Path() const { return FPath; }  // without a trailing "/"
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  std::string File(const std::string& name) const { return *this / name; }
  std::vector<std::string> Entries() const;  // names in the folder, unsorted

  // Creates (or truncates) a file with the given content.
  void Touch(const std::string& name, const std::string& content = {}) const { TouchPath(*this / name, content); }
  static void TouchPath(const std::string& path, const std::string& content = {});

private:
  std::string FPath;
};

// The engine tests' spelling of the same folder: Path is a field and ends with "/".
struct TTempDir {
  TTempFolder Folder;
  std::string Path = Folder.Path() + "/";
};

// A new folder named prefix + six random characters (prefix may be a whole path); the caller
// removes it with RemoveTree.
std::string MakeTempFolder(const std::string& prefix);
// Removes path and everything below it, making read-only folders writable first.
void RemoveTree(const std::string& path);

bool PathExists(const std::string& path);     // anything at path, a dangling link too
long long FileSize(const std::string& path);  // -1 when there is nothing to stat

void WriteTextFile(const std::string& path, const std::string& content);
std::string ReadTextFile(const std::string& path);  // "" when it cannot be read

// Sets an environment variable (nullptr: unsets it) for one scope and puts the old value back.
class TScopedEnv {
public:
  TScopedEnv(const char* name, const char* value);
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;
  ~TScopedEnv();

private:
  std::string FName;
  std::string FOld;
  bool FHadOld = false;
};
