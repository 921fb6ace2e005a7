#pragma once

#include <string>

// The file an output is written to until it is complete. Where the file system allows it the
// file has no name at all (O_TMPFILE), so a tool stopped in any way, SIGKILL included, leaves
// nothing behind; elsewhere it is a fresh name beside the output, taken exclusively so that no
// file of the user's is ever written over, and removed on failure or on SIGINT/SIGTERM/SIGHUP.
// Only when the output is complete does Commit give it the output's name.
class TTemporaryOutput {
public:
  explicit TTemporaryOutput(std::string outputFile) : FOutputFile(std::move(outputFile)) {}
  ~TTemporaryOutput();  // removes whatever was not committed
  TTemporaryOutput(const TTemporaryOutput&) = delete;
  TTemporaryOutput& operator=(const TTemporaryOutput&) = delete;

  // Creates the file; returns an empty text, or the reason it could not be created.
  std::string Create();
  // What to open for writing (a /proc/self/fd path for an unnamed file).
  const std::string& WritePath() const { return FWritePath; }
  // Puts the complete file under the output's name, replacing an existing file only when
  // overwrite is true; returns an empty text or the reason.
  std::string Commit(bool overwrite);

private:
  std::string FOutputFile;
  std::string FWritePath;
  std::string FNamedPath;  // the fallback's name beside the output, empty for an unnamed file
  int FFd = -1;            // the unnamed file, kept open until it is linked
  bool FCommitted = false;
};

// Makes SIGINT, SIGTERM and SIGHUP end the tool with status 1 after removing a named temporary
// output; call once at start-up.
void RemoveTemporaryOutputOnTermination();
