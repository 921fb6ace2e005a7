#include "output_naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "output_formats.h"
#include "unique_fd.h"

namespace {

// Position where the extension starts ("." included), or npos when the last path
// element has no ".".
size_t ExtensionStart(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return std::string::npos;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > dot) return std::string::npos;
  return dot;
}

std::string WithoutExtension(const std::string& path) {
  const size_t dot = ExtensionStart(path);
  return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string HexTick(uint32_t value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<size_t>(i)] = digits[value & 0xFu];
    value >>= 4;
  }
  return text;
}

// The longest file name (one path element) the Linux file systems take, in bytes.
constexpr size_t NameLimit = 255;

// The longest start of text of at most bytes bytes that ends between UTF-8 characters.
std::string CharacterPrefix(const std::string& text, size_t bytes) {
  if (bytes >= text.size()) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

// head + number + tail, where head may hold folders. A name that would pass the limit gives up
// the end of its stem first, so that it keeps its start, the number and its ending, and only
// then the end of its ending.
std::string FittedName(const std::string& head, const std::string& number, std::string tail) {
  const size_t slash = head.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::string stem = head.substr(nameStart);
  if (stem.size() + number.size() + tail.size() <= NameLimit) return head + number + tail;
  const size_t room = NameLimit - number.size();
  stem = CharacterPrefix(stem, tail.size() < room ? room - tail.size() : 0);
  tail = CharacterPrefix(tail, room - stem.size());
  return head.substr(0, nameStart) + stem + number + tail;
}

}  // namespace

std::string ExtractFileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileDir(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ChangeFileExt(const std::string& path, const std::string& ending) {
  return WithoutExtension(path) + ending;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

// "folder: the system's reason"; strerrordesc_np gives the untranslated text, where strerror
// would follow the window's locale.
std::string FolderReason(std::string folder, int error) {
  const char* description = ::strerrordesc_np(error);
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();  // named as a person gave it
  return folder + ": " + (description ? description : "error " + std::to_string(error));
}

}  // namespace

std::optional<int> OutputFolderError(const std::string& folder) {
  struct stat info;
  int error = 0;
  if (::stat(folder.c_str(), &info) != 0)
    error = errno;
  else if (!S_ISDIR(info.st_mode))
    error = ENOTDIR;
  else if (::access(folder.c_str(), W_OK | X_OK) != 0)  // EROFS for root as well
    error = errno;
  if (error == 0) return std::nullopt;
  return error;
}

std::optional<std::string> OutputFolderProblem(const std::string& folder) {
  const auto error = OutputFolderError(folder);
  return error ? std::optional<std::string>(FolderReason(folder, *error)) : std::nullopt;
}

std::optional<int> FullFolderError(const std::string& folder, std::string_view toolReason) {
  // The reason's last line, as the tools write a failed write: "FILE: the system's reason".
  const size_t end = toolReason.find_last_not_of("\r\n");
  if (end == std::string::npos) return std::nullopt;
  const size_t lineStart = toolReason.find_last_of("\r\n", end);
  const size_t from = lineStart == std::string::npos ? 0 : lineStart + 1;
  const std::string_view line = toolReason.substr(from, end + 1 - from);
  std::string prefix = folder;
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  if (!line.starts_with(prefix)) return std::nullopt;  // another file's trouble, not this folder's
  for (const int error : {ENOSPC, EDQUOT})
    if (line.ends_with(std::string(": ") + ::strerrordesc_np(error))) return error;
  return std::nullopt;
}

std::optional<std::string> FullFolderProblem(const std::string& folder, const std::string& toolReason) {
  const auto error = FullFolderError(folder, toolReason);
  return error ? std::optional<std::string>(FolderReason(folder, *error)) : std::nullopt;
}

std::optional<uint64_t> GetFileSize(const std::string& path) {
  // O_NONBLOCK so that a FIFO at the path cannot make the caller wait for a writer.
  const TUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat info;
  if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(info.st_size);
}

void DeleteIfEmpty(const std::string& path) {
  if (path.empty() || !FileExists(path)) return;
  const auto size = GetFileSize(path);
  if (size && *size == 0) (void)::unlink(path.c_str());
}

std::string OutputEnding(int tabIndex, int formatIndex) {
  if (tabIndex == DecoderTabIndex)
    if (const TOutputFormat* format = FindDecoderFormat(formatIndex)) return format->Ending;
  return EncoderFormat().Ending;
}

namespace {

// The first candidate isFree() accepts: stem + ending, then stem + "(n)" + ending for n up to
// 100000; empty when none is accepted.
template <class TIsFree>
std::string FirstFreeOutputName(const std::string& name, const std::string& outputDir, int tabIndex,
                                int formatIndex, TIsFree&& isFree) {
  const std::string ending = OutputEnding(tabIndex, formatIndex);
  const std::string basePath =
      (!outputDir.empty() && outputDir.back() == '/') ? outputDir + name : outputDir + "/" + name;
  const std::string stem = WithoutExtension(basePath);

  // A long source's name, with its number and ending, could pass the file system's limit and
  // fail the job with "File name too long": it gives up the end of its stem instead.
  if (const std::string candidate = FittedName(stem, "", ending); isFree(candidate)) return candidate;
  for (int n = 1; n <= 100000; ++n) {
    if (const std::string candidate = FittedName(stem, "(" + std::to_string(n) + ")", ending); isFree(candidate))
      return candidate;
  }
  return {};
}

}  // namespace

std::string GetOutputFileName(const std::string& name, const std::string& outputDir, int tabIndex,
                              int formatIndex) {
  // One stat() per candidate.
  return FirstFreeOutputName(name, outputDir, tabIndex, formatIndex,
                             [](const std::string& candidate) { return !FileExists(candidate); });
}

namespace {

// Creates the file empty when no file is there: true when the name is now this caller's. A name
// that can't be created for another reason is judged by whether a file is there, and the job
// that uses it fails with the system's reason.
bool ReserveName(const std::string& candidate, mode_t mode) {
  const TUniqueFd created(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (created) return true;
  if (errno == EEXIST) return false;  // a file, a folder or a dangling link: taken
  return !FileExists(candidate);
}

}  // namespace

std::string ReserveOutputFileName(const std::string& name, const std::string& outputDir, int tabIndex,
                                  int formatIndex) {
  return FirstFreeOutputName(name, outputDir, tabIndex, formatIndex,
                             [](const std::string& candidate) { return ReserveName(candidate, 0666); });
}

std::string GetTempDirectory() {
  std::string folder;
  const char* tmpDir = std::getenv("TMPDIR");
  if (tmpDir != nullptr && *tmpDir != '\0' && DirectoryExists(tmpDir)) {
    folder = tmpDir;
  } else {
    folder = "/tmp";
  }
  if (folder.back() != '/') folder += '/';
  return folder;
}

uint32_t GetTickCount32() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const uint64_t milliseconds =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(milliseconds);
}

std::string GetUniqueTempFileName(const std::string& name) {
  return GetUniqueTempFileName(name, GetTickCount32);
}

std::string GetUniqueTempFileName(const std::string& name, const std::function<uint32_t()>& readTick) {
  const std::string path = name.find('/') == std::string::npos ? GetTempDirectory() + name : name;
  // The number goes just before the extension. A "*" already in the path is an ordinary
  // character here (folders and file names may hold one), never the number's place.
  const size_t dot = ExtensionStart(path);
  const std::string head = dot == std::string::npos ? path : path.substr(0, dot);
  const std::string tail = dot == std::string::npos ? std::string() : "." + path.substr(dot + 1, 260);

  // A name after a long source, or one with its number, could pass the file system's limit and
  // fail the job with "File name too long": such a name is shortened to the limit.
  // Each name is taken by creating it, as the outputs are: two runs converting sources of the
  // same name at once would otherwise both pick it, and one would copy the other's file.
  const std::string plain = FittedName(head, "", tail);
  if (ReserveName(plain, 0600)) return plain;

  const uint32_t start = readTick();
  for (uint32_t n = start;; ++n) {
    if (n - start > 10000u) {
      throw TTempFileError(head + "{UniqueID}" + tail);
    }
    std::string candidate = FittedName(head, HexTick(n), tail);
    if (ReserveName(candidate, 0600)) return candidate;
  }
}
