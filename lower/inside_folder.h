// Names from a caller or a file that become paths inside a folder: a name never leads out of the
// folder it is looked up in, whether by an absolute path, a ".." part or a symbolic link on the way
// that resolves elsewhere.
#ifndef TAVIRON_LOWER_INSIDE_FOLDER_H
#define TAVIRON_LOWER_INSIDE_FOLDER_H

#include <string>
#include <string_view>

namespace taviron::lower {

// Whether the name is one plain entry of a folder: not empty, no "/", and neither "." nor "..".
bool PlainEntryName(std::string_view name);

// Whether a name has a ".." part ("..", "a/../b", "a/.."), which would lead a path made from it
// out of the folder it is meant for.
bool HasParentPart(std::string_view name);

// Whether a symbolic link met inside the folder may lead out of it: a folder its owner fills with
// links to files kept elsewhere (fonts, images) follows them; a folder others may write in, or
// one whose names must stay its own, keeps every link inside.
enum class Links { Follow, StayInside };

// The path of a relative name (one entry or several joined by "/") inside the folder ("" is the
// current folder), when the name stays inside: not empty, not absolute and no ".." part; with
// Links::StayInside also no symbolic link on the way, the name's last entry included, that
// resolves (or dangles) outside the folder. False, with path left as it was, when the name would
// leave the folder.
bool PathInside(const std::string &folder, std::string_view name, Links links, std::string &path);

// Whether the file a name gives (absolute, or relative to the current folder) is an entry of the
// folder or of a folder below it: the name's own folder, its links resolved, lies in the folder
// (resolved too); its last entry is not followed (it is what a removal removes). False for a name
// ending in "/", ".", or "..", and when either folder cannot be resolved.
bool FileLiesIn(std::string_view name, const std::string &folder);

} // namespace taviron::lower

#endif
