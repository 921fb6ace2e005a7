/*
 * Carries paths between their raw bytes and the text Qt shows, and scans folders by bytes.
 * Decoding loses information for a name that is not UTF-8, so encoding the decoded text and
 * comparing it with the original bytes tells whether the text can stand for the path. Where it
 * cannot, the bytes come from a folder listing or travel percent-encoded. Nothing is cached, so
 * lookups reflect the disk at the time of the call.
 */
#include "local_paths.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

std::string Bytes(const QByteArray& bytes) { return std::string(bytes.constData(), static_cast<size_t>(bytes.size())); }

// Uses lstat, so a symbolic link counts as existing even when its target is gone.
bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The one name in folder that decodes to part; nothing when none or several do.
std::optional<std::string> UniqueNameDecodingTo(const std::string& folder, const QString& part) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.empty() ? "." : folder.c_str()), ::closedir);
  if (!listing) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (QFile::decodeName(entry->d_name) != part) continue;
    if (found) return std::nullopt;  // two names look alike: which one was meant cannot be told
    found = entry->d_name;
  }
  return found;
}

}  // namespace

QString PathText(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

QString DialogFolder(const std::string& folder) {
  std::string shown = folder;
  // With a stray byte 0xFF in "b", "/a/b/c" shrinks to "/a/b" and then to "/a", which survives the
  // round trip. A relative path with no slash left gives an empty string.
  while (QFile::encodeName(PathText(shown)).toStdString() != shown) {
    const size_t slash = shown.find_last_of('/');
    if (slash == std::string::npos) return QString();
    shown.resize(slash == 0 ? 1 : slash);
  }
  return PathText(shown);
}

std::string LocalPathBytes(const QString& path) {
  const std::string utf8 = Bytes(QFile::encodeName(path));
  if (utf8.empty() || Exists(utf8) || !path.contains(QChar::ReplacementCharacter)) return utf8;
  std::string found = path.startsWith(u'/') ? "/" : "";
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    const std::string folder = found;
    if (!found.empty() && !found.ends_with('/')) found += '/';
    const std::string asUtf8 = found + Bytes(QFile::encodeName(part));
    // A part without U+FFFD is taken as it stands even when missing; a later lookup below it then
    // cannot open its folder, and the plain UTF-8 is returned.
    if (!part.contains(QChar::ReplacementCharacter) || Exists(asUtf8)) {
      found = asUtf8;
      continue;
    }
    const std::optional<std::string> name = UniqueNameDecodingTo(folder, part);
    if (!name) return utf8;
    found += *name;
  }
  return found;
}

std::string DroppedPathBytes(const QUrl& url) {
  std::string path = Bytes(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
  // Host "nas" with path "/v/a.mp4" gives "//nas/v/a.mp4".
  if (!url.host().isEmpty()) path = "//" + Bytes(url.host().toUtf8()) + (path.starts_with('/') ? "" : "/") + path;
  return path;
}

QUrl LocalFileUrl(const std::string& path) {
  const QByteArray bytes = QByteArray::fromStdString(path);
  const QString shown = QFile::decodeName(bytes);
  if (QFile::encodeName(shown) == bytes) return QUrl::fromLocalFile(shown);
  return QUrl::fromEncoded("file://" + bytes.toPercentEncoding("/"), QUrl::StrictMode);
}

std::vector<std::string> MatchingFilesBelow(const std::string& folder, const QStringList& patterns) {
  namespace fs = std::filesystem;
  std::vector<std::pair<QString, std::string>> found;  // as shown, bytes
  std::error_code error;
  fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
  // An error ends the scan, but the files found up to then are still returned.
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    std::error_code noType;
    if (name.starts_with('.')) {
      // Skipping the entry alone would not do: the next increment would still descend into a
      // hidden folder.
      entry.disable_recursion_pending();
      continue;
    }
    if (!entry->is_regular_file(noType) || !QDir::match(patterns, QFile::decodeName(name.c_str()))) continue;
    const std::string path = entry->path().string();
    found.emplace_back(PathText(path), path);
  }
  // Paths that look the same are ordered by their bytes.
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& [shown, path] : found) paths.push_back(std::move(path));
  return paths;
}
