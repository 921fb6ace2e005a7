#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// Path text rules with "/" as the only delimiter.
std::string ExtractFileName(const std::string& path);   // after the last "/"
std::string ExtractFileDir(const std::string& path);    // up to the last "/", without it, except the root "/"
std::string ChangeFileExt(const std::string& path, const std::string& ending);  // replaces or appends
bool FileExists(const std::string& path);               // a regular file, or a link to one; one stat call
bool DirectoryExists(const std::string& path);
// Why no file can be written into folder any more, as "folder: the system's reason" ("No such
// file or directory", "Permission denied", "Read-only file system"), in English whatever the
// locale; nullopt while it is a folder this process may create files in.
std::optional<std::string> OutputFolderProblem(const std::string& folder);
std::optional<int> OutputFolderError(const std::string& folder);  // the same as its errno
// "folder: No space left on device" (or "Disk quota exceeded") when a tool's reason for failing
// ends with a line naming a file in folder with that system reason; nullopt otherwise.
std::optional<std::string> FullFolderProblem(const std::string& folder, const std::string& toolReason);
std::optional<int> FullFolderError(const std::string& folder, std::string_view toolReason);  // as its errno
std::optional<uint64_t> GetFileSize(const std::string& path);  // open + fstat; nullopt when it cannot be taken
void DeleteIfEmpty(const std::string& path);            // a file of 0 bytes is removed; failures are ignored

// The output ending for a tab and format (".divx", ".mp4", "(xvid).avi", ...), from the format
// table; ".divx" on any tab but the decoder's and for a format outside the table.
std::string OutputEnding(int tabIndex, int formatIndex);

// A free output path for a source file name in outputDir, numbered "(n)" when taken;
// empty when all 100001 candidates are taken.
std::string GetOutputFileName(const std::string& name, const std::string& outputDir, int tabIndex,
                              int formatIndex);

// The same choice, made safe against another window naming into the same folder at the same
// time: the chosen name is created empty (O_CREAT|O_EXCL), and a name that cannot be created
// because something already stands there counts as taken, whatever it is. When the folder
// refuses the file for another reason (gone, read-only), the name is chosen as above and
// nothing is created, so the tool meets the same refusal and the job fails as it would have.
// The tool's finished output replaces the empty file; a failed job's empty output is removed.
std::string ReserveOutputFileName(const std::string& name, const std::string& outputDir, int tabIndex,
                                  int formatIndex);

// $TMPDIR when set and a folder, else "/tmp"; always ending with "/".
std::string GetTempDirectory();

// Raised when 10001 consecutive tick-numbered names are taken.
class TTempFileError : public std::runtime_error {
public:
  explicit TTempFileError(const std::string& pattern)
      : std::runtime_error("Can't create temp file \"" + pattern + "\"."), FPattern(pattern) {}
  // The name tried, with "{UniqueID}" where its number goes.
  const std::string& Pattern() const { return FPattern; }

private:
  std::string FPattern;
};

// A free path for a new file in the temporary folder (or at name itself when it holds a "/"),
// created empty so that no other run can take it too.
// When taken, 8 hex digits of a tick count go before the extension. A file name that would
// pass 255 bytes (a long source's, or with its digits) keeps its start, digits and ending and
// gives up the end of its stem, cut between UTF-8 characters.
std::string GetUniqueTempFileName(const std::string& name);
// The same with the tick counter supplied: the numbering starts at readTick() and tries
// at most 10001 consecutive numbers.
std::string GetUniqueTempFileName(const std::string& name, const std::function<uint32_t()>& readTick);

// Monotonic milliseconds kept to 32 bits.
uint32_t GetTickCount32();
