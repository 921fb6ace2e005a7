/*
 * Decides which files count as video sources, by name ending alone. One ordered list of endings
 * serves the encoder, and the decoder's list is the same with divx in front. File patterns, the
 * check of a single name and the recursive folder search all draw on these lists, so an ending
 * added there reaches all three.
 */
#include "source_kinds.h"

#include "output_formats.h"

#include <algorithm>
#include <filesystem>

namespace {

// Counts from the front of EncoderEndings, avi to vob: a new ending must go after those nine, or
// the long-standing patterns change.
constexpr size_t LongStandingKinds = 9;

const std::vector<std::string_view>& EncoderEndings() {
  static const std::vector<std::string_view> endings = {"avi",  "mp4", "wmv", "mov",  "mpg", "flv", "rm",
                                                        "rmvb", "vob", "mkv", "webm", "m4v", "ts",  "m2ts",
                                                        "mts",  "ogv", "3g2"};
  return endings;
}

std::string Patterns(std::vector<std::string_view>::const_iterator begin, std::vector<std::string_view>::const_iterator end) {
  std::string patterns;
  // Gives "*.avi *.mp4", with a space before each pattern but the first.
  for (auto ending = begin; ending != end; ++ending) patterns.append(patterns.empty() ? "*." : " *.").append(*ending);
  return patterns;
}

}  // namespace

const std::vector<std::string_view>& SourceEndings(int tabIndex) {
  static const std::vector<std::string_view> decoder = [] {
    std::vector<std::string_view> endings = {"divx"};
    endings.insert(endings.end(), EncoderEndings().begin(), EncoderEndings().end());
    return endings;
  }();
  return tabIndex == DecoderTabIndex ? decoder : EncoderEndings();
}

std::string SourcePatterns(int tabIndex) {
  const auto& endings = SourceEndings(tabIndex);
  return Patterns(endings.begin(), endings.end());
}

std::string LongStandingPatterns() {
  return Patterns(EncoderEndings().begin(), EncoderEndings().begin() + LongStandingKinds);
}

bool IsSourceName(std::string_view fileName, int tabIndex) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return false;
  // "Clip.MP4" leaves "MP4", which matches mp4; a name that ends in a dot leaves an empty ending,
  // which matches nothing.
  const std::string_view ending = fileName.substr(dot + 1);
  // ASCII letters only: the locale has no say in which files are videos.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto& endings = SourceEndings(tabIndex);
  return std::any_of(endings.begin(), endings.end(), [&](std::string_view known) {
    return known.size() == ending.size() &&
           std::equal(known.begin(), known.end(), ending.begin(), [&](char a, char b) { return a == lower(b); });
  });
}

std::vector<std::string> SourcesInFolder(const std::string& folder, int tabIndex) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  // Links to folders are not followed, so a link back to a parent cannot make the walk endless.
  fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied);
  std::error_code error;
  while (walk != fs::recursive_directory_iterator()) {
    const fs::directory_entry& entry = *walk;
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.')) {
      // A regular file, or a link to one, as a folder's files are taken everywhere.
      if (entry.is_regular_file(error) && IsSourceName(name, tabIndex)) found.push_back(entry.path().string());
    } else if (entry.is_directory(error)) {
      // Keeps the walk out of a hidden folder; it has to come before the increment, which would
      // otherwise descend into it.
      walk.disable_recursion_pending();
    }
    walk.increment(error);
    // A failed step discards what was found so far: the caller gets an exception, not a partial
    // list.
    if (error) throw fs::filesystem_error("cannot read the folder", fs::path(folder), error);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(found.begin(), found.end());
  return found;
}
