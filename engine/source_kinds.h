#pragma once

#include <string>
#include <string_view>
#include <vector>

// The one list of the kinds of video each tab takes, by file-name ending, without the dot: the
// Add dialogs' filters, drops, folder scans, files given on the command line and quellivo-batch
// all read it (the desktop entry's MimeType and the README name the same). The encoder tab's:
// avi mp4 wmv mov mpg flv rm rmvb vob, its long-standing kinds, then today's: mkv webm m4v ts
// m2ts mts ogv 3g2. The decoder tab's: divx, then all of the encoder's, as its tools read every
// one of them and probe each source first.
const std::vector<std::string_view>& SourceEndings(int tabIndex);

// The tab's endings as a file dialog's patterns: "*.avi *.mp4 ...".
std::string SourcePatterns(int tabIndex);

// The encoder tab's long-standing kinds alone, as the patterns of its first filter: "*.avi *.mp4
// *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob".
std::string LongStandingPatterns();

// Whether a file name ends in one of the tab's endings, in any letter case (CLIP.AVI is a video).
bool IsSourceName(std::string_view fileName, int tabIndex);

// The videos below folder, in its subfolders too, whose names are of the tab's kinds, sorted by
// path: what a drop of the folder adds. Hidden files and folders are left out, and links to
// folders are not followed, so a link to a parent cannot make the walk endless; unreadable
// subfolders are passed over. Throws std::filesystem::filesystem_error when folder itself
// cannot be read.
std::vector<std::string> SourcesInFolder(const std::string& folder, int tabIndex);
