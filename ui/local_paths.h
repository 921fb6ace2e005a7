#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class QUrl;

// A file's path is its bytes, in whatever encoding the disk or share wrote its name; the window
// shows them decoded and hands the bytes themselves to the engine. Qt decodes names as UTF-8
// and puts U+FFFD where a name is not, so a path as a QString (a dialog's answer, a pasted one)
// may not give the bytes back: these find them again. Qt's own folder listings (QDirIterator,
// its file dialogs) leave such names out altogether, so folders are scanned here by bytes.

// The path as the window shows it.
QString PathText(const std::string& path);

// The folder for a Qt dialog to open at: folder itself, or when its path is not UTF-8 its nearest
// parent whose path is. Qt's dialogs cannot open the others and would fall back to the current
// folder, where a person accepting the folder shown would not expect their files.
QString DialogFolder(const std::string& folder);

// The bytes of a path given as a QString: its UTF-8 when that names something, else each part
// that is not there is looked up in its folder among the names that decode to it; when none or
// several do, the UTF-8 (which then names nothing).
std::string LocalPathBytes(const QString& path);

// The bytes of a dropped file:// address, from its percent-encoding; "//host/path" for another
// host, as QUrl::toLocalFile gives it.
std::string DroppedPathBytes(const QUrl& url);

// The file:// address of a path's bytes; a name that is not UTF-8 keeps its bytes percent-encoded.
QUrl LocalFileUrl(const std::string& path);

// The files below folder, in its subfolders too, whose decoded names match one of patterns in
// any letter case, sorted by path as shown. Hidden files and folders, linked folders and what is
// not a file (or a link to one) are left out, as a file manager's view leaves them.
std::vector<std::string> MatchingFilesBelow(const std::string& folder, const QStringList& patterns);
