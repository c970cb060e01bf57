// Names kept inside their folder.
#include "inside_folder.h"

#include <sys/stat.h>

#include <cstdlib>
#include <utility>

namespace taviron::lower {

namespace {

// The path with every link resolved; "" when it cannot be (missing, dangling, a loop).
std::string Resolved(const std::string &path) {
  char *resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

// Expects both paths resolved, with no slash at the end. The character after the matching prefix
// must be a separator or the end, so "/a/bc" is not within "/a/b"; "/" is tested apart because it
// already ends in its separator.
bool Within(const std::string &path, const std::string &folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

} // namespace

bool PlainEntryName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

bool HasParentPart(std::string_view name) {
  // "a/../b" gives "a", then from index 2 "..", which matches; "a..b" is one part and does not.
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool PathInside(const std::string &folder, std::string_view name, Links links, std::string &path) {
  if (name.empty() || name.front() == '/' || HasParentPart(name)) return false;
  std::string joined = folder;
  if (!joined.empty() && joined.back() != '/') joined += '/';
  const std::size_t base = joined.size();
  joined.append(name);
  // A link met on the way must resolve inside the folder; below an entry that does not exist
  // nothing can be met.
  std::string root;
  // For folder "/d" and name "a/b", base is 3 and the prefixes tested are "/d/a" and "/d/a/b";
  // links in the folder's own path are not tested.
  for (std::size_t end = base; links == Links::StayInside && end <= joined.size(); ++end) {
    if (end != joined.size() && joined[end] != '/') continue;
    if (end == base) continue;
    const std::string prefix = joined.substr(0, end);
    struct stat status {};
    if (lstat(prefix.c_str(), &status) != 0) break;
    if (!S_ISLNK(status.st_mode)) continue;
    // The folder is resolved when the first link turns up and kept for later ones; without a
    // resolved root there is nothing to compare with, so the name is refused.
    if (root.empty() && (root = Resolved(folder.empty() ? "." : folder)).empty()) return false;
    const std::string target = Resolved(prefix);
    if (target.empty() || !Within(target, root)) return false;
  }
  path = std::move(joined);
  return true;
}

bool FileLiesIn(std::string_view name, const std::string &folder) {
  if (name.empty() || name.back() == '/') return false;
  const std::size_t slash = name.rfind('/');
  const std::string_view entry = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (entry == "." || entry == "..") return false;
  // The parent of "x" is ".", of "/x" it is "/" (the text before that slash is empty), and of
  // "a/x" it is "a".
  const std::string parent =
      slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(name.substr(0, slash));
  const std::string resolvedParent = Resolved(parent), root = Resolved(folder.empty() ? "." : folder);
  return !resolvedParent.empty() && !root.empty() && Within(resolvedParent, root);
}

} // namespace taviron::lower
