// What the print daemon asks of the library: its environment from the installation directory,
// the printer configuration of a plot file, the comment values and panel lists of its companion
// files, and the removal of a composition made for printing.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ecfg.h"
#include "emap.h"
#include "emap_kinds_internal.h"
#include "emsc.h"
#include "inside_folder.h"
#include "internal.h"
#include "regular_file.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

constexpr const char *kHome = "TAVIRON_HOME";

// A text file read line by line, each line whole, its line end ("\n" or "\r\n") removed.
class LineReader {
public:
  explicit LineReader(FILE *file) : file_(file) {}
  ~LineReader() { std::free(buffer_); }
  LineReader(const LineReader &) = delete;
  LineReader &operator=(const LineReader &) = delete;
  // The next line; false at the end of the file. ended tells whether the line had a line end.
  bool Next(std::string &line, bool &ended) {
    const ssize_t length = getline(&buffer_, &room_, file_);
    if (length < 0) return false;
    line.assign(buffer_, static_cast<size_t>(length));
    ended = !line.empty() && line.back() == '\n';
    if (ended) {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    line.resize(std::strlen(line.c_str())); // the text ends at a zero byte
    return true;
  }
  bool Failed() const { return std::ferror(file_) != 0; }

private:
  FILE *file_;
  char *buffer_ = nullptr;
  size_t room_ = 0;
};

// The files the daemon reads are regular files only: a pipe is never waited on for a writer.
using File = lower::Owned<FILE, efio_Close>;

// A variable of the environment as a std::string; unset gives false. Read in place: a copy that
// memory could not hold would pass for an unset variable, whose value the caller then replaces.
bool GetEnv(const char *name, std::string &value) {
  const char *text = std::getenv(name);
  if (!text) return false;
  value = text;
  return true;
}

// Sets the daemon's variables one by one; a value the environment refuses is said on standard
// error and the others are still set.
void PutDaemonEnv(const char *name, const std::string &value) {
  if (estr_PutEnv(name, value.c_str()) != 0)
    lower::Write(lower::Stream::Err, lower::Format("Error: Unable to set %s\n", name));
}

// The installation directory: TAVIRON_HOME, else the first line of "./TAVIRON_HOME" (which then
// sets TAVIRON_HOME). false when neither gives it (said on standard error).
bool InstallationDirectory(std::string &home) {
  if (GetEnv(kHome, home)) return true;
  File file(lower::OpenRegularStream("./TAVIRON_HOME"));
  if (!file) {
    lower::Write(lower::Stream::Err, "Error: Unable to find TAVIRON_HOME\n");
    return false;
  }
  LineReader reader(file.get());
  bool ended = false;
  if (!reader.Next(home, ended) || !ended) {
    lower::Write(lower::Stream::Err, "Error: Unable to get TAVIRON_HOME\n");
    return false;
  }
  PutDaemonEnv(kHome, home);
  return true;
}

// The name part of a path and the name less its last extension (false when it has none).
bool WithoutExtension(const std::string &name, std::string &base) {
  const size_t dot = name.rfind('.');
  base = dot == std::string::npos ? name : name.substr(0, dot);
  return dot != std::string::npos;
}

std::string PathPart(const char *path) {
  std::string buffer(std::strlen(path) + 2, '\0');
  estr_GetPathPart(path, buffer.data(), static_cast<int32_t>(buffer.size()));
  return buffer.c_str();
}

std::string NamePart(const char *path) {
  std::string buffer(std::strlen(path) + 2, '\0');
  estr_GetNamePart(path, buffer.data(), static_cast<int32_t>(buffer.size()));
  return buffer.c_str();
}

std::string NonNodePart(const char *name) {
  std::string buffer(std::strlen(name) + 2, '\0');
  estr_GetNonNodePart(name, buffer.data(), static_cast<int32_t>(buffer.size()));
  return buffer.c_str();
}

// Whether the list (entries separated by ":" or ";") holds the entry.
bool ListHolds(std::string_view list, std::string_view entry) {
  while (true) {
    const size_t colon = list.find_first_of(":;");
    if (list.substr(0, colon) == entry) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// Sets a variable of the printer configuration; false (reported) when the environment refuses it.
bool PutConfiguration(const char *name, const std::string &value, Eerr_ErrorReport **err) {
  if (estr_PutEnv(name, value.c_str()) == 0) return true;
  lower::Report(err, "emap_PrinterCfgSet", 5300, "Error: the environment refused %s.", name);
  return false;
}

struct Deletion {
  Eerr_ErrorReport **err;
  std::set<std::string> done; // the files already deleted (or tried) by this deletion
  // The folders a temporary layer's file may be deleted from: the composition's own folder and
  // the temporary directory. Empty: any file (the composition's own, which the caller names).
  std::vector<std::string> folders;
};

// Deletes the file of a name less its node part, once however many names (bands of one file,
// layers showing it) lead to it; the first failure's report stays. The names of the layers come
// from the composition's file: one whose file lies outside the deletion's folders is not deleted
// (a composition could otherwise name any file of the user's to be deleted), and is reported.
void DeleteFile(const char *name, void *context) {
  auto &deletion = *static_cast<Deletion *>(context);
  const std::string file = NonNodePart(name);
  if (!deletion.done.insert(file).second) return;
  if (!deletion.folders.empty() &&
      std::none_of(deletion.folders.begin(), deletion.folders.end(),
                   [&](const std::string &folder) { return lower::FileLiesIn(file, folder); })) {
    if (!(deletion.err && *deletion.err))
      lower::Report(deletion.err, "emap_DeleteTemporaryMap", 1,
                    "The temporary layer file %s lies outside the composition's folder and the temporary "
                    "directory: it is not deleted",
                    file.c_str());
    return;
  }
  lower::CalleeReport inner;
  if (efio_FileUnlink(file.c_str(), &inner) != 0 && !(deletion.err && *deletion.err))
    lower::PassOn(deletion.err, inner);
}

} // namespace

void emap_PrintDaemonEnvSet(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  std::string home;
  if (!InstallationDirectory(home)) return;
  PutDaemonEnv("NORIX_PDF_PATH", home + "/defaults");
  PutDaemonEnv("NORIX_PROJECTIONS_PATH", home + "/etc");
  PutDaemonEnv("NORIX_ETC_PATH", home + "/etc");
  PutDaemonEnv("NORIX_PREFERENCES_PATH", ".");
  for (const char *name :
       {"NORIX_SESSION_GVAR_FILE", "NORIX_SESSION_TO_APP_PIPE", "NORIX_APP_TO_SESSION", "NORIX_SM_DEBUG_COMMAND"})
    PutDaemonEnv(name, "");
} TAVIRON_GUARD_VOID(err)

char *emap_PrinterCfgSet(const char *plotFile, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "emap_PrinterCfgSet";
  lower::Clear(err);
  if (!plotFile) return nullptr;
  std::string home;
  if (GetEnv(kHome, home) && !PutConfiguration("NORIX_DEVICES_PATH", home + "/devices", err)) return nullptr;
  // A plot file named without a folder lies in the current directory.
  std::string directory = PathPart(plotFile);
  if (directory.empty()) directory = ".";
  const std::string name = NamePart(plotFile);
  std::string base;
  const bool extension = WithoutExtension(name, base);
  const std::string database = directory + "/printers." + base + ".cfg";
  lower::CalleeReport tested;
  if (efio_FileExists(database.c_str(), &tested)) {
    // The folder and the name become entries of lists that ":" and ";" separate: holding either,
    // they would name other folders and databases than the plot file's.
    if (directory.find_first_of(":;") != std::string::npos || base.find_first_of(":;") != std::string::npos) {
      lower::ReportChained(err, tested, kReporter, 5317, "PLT filename does not follow the naming convention.");
      return nullptr;
    }
    std::string path;
    if (!GetEnv("NORIX_CFG_PATH", path)) path = directory;
    else if (!ListHolds(path, directory)) path += ":" + directory;
    if (!PutConfiguration("NORIX_CFG_PATH", path, err)) return nullptr;
    if (!extension) {
      lower::ReportChained(err, tested, kReporter, 5317, "PLT filename does not follow the naming convention.");
      return nullptr;
    }
    if (!PutConfiguration("NORIX_CFG_DATABASES", base + ":", err)) return nullptr;
  }
  lower::CalleeReport configured;
  ecfg_Init(&configured);
  if (configured) {
    lower::ReportChained(err, tested, kReporter, 5333, "Error: setting NORIX_CFG_DATABASES.");
    return nullptr;
  }
  std::string comments(plotFile);
  comments.resize(comments.size() - (name.size() - base.size()));
  lower::CalleeReport dropped;
  return emap_PlotFileConfigInfoGet(comments.c_str(), "printer", &dropped);
} TAVIRON_GUARD(err, nullptr)

char *emap_PlotFileConfigInfoGet(const char *fileName, const char *key, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "emap_PlotFileConfigInfoGet";
  lower::Clear(err);
  const char *file = fileName ? fileName : "(null)";
  const char *wanted = key ? key : "(null)";
  File stream(fileName ? lower::OpenRegularStream(fileName) : nullptr);
  if (!stream) {
    lower::Report(err, kReporter, 12034, "Could not find %s for %s", wanted, file);
    return nullptr;
  }
  LineReader reader(stream.get());
  std::string line;
  bool ended = false;
  while (key && reader.Next(line, ended)) {
    if (line.size() < 2 || line[0] != '#' || line[1] != '#') continue;
    const size_t start = line.find_first_not_of("# \t", 2);
    const size_t colon = line.find(':', 2);
    if (colon == std::string::npos || start == std::string::npos) continue; // not a value line
    line[colon] = '\0';
    if (!estr_Eqic(line.c_str() + start, key)) continue;
    char *value = estr_Duplicate(line.c_str() + colon + 1);
    if (!value) lower::Report(err, kReporter, 1, "Out of memory");
    return value;
  }
  lower::Report(err, kReporter, 12089, "Value for %s not found in %s", wanted, file);
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Estr_StringList *emap_PlotFilePanelListGet(const char *fileName, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "emap_PlotFilePanelListGet";
  lower::Clear(err);
  File stream(fileName ? lower::OpenRegularStream(fileName) : nullptr);
  if (!stream) {
    lower::Report(err, kReporter, 11938, "Could not open %s to read panel list.", fileName ? fileName : "(null)");
    return nullptr;
  }
  LineReader reader(stream.get());
  lower::Owned<Estr_StringList, estr_StringListDelete> list;
  std::string line;
  bool ended = false;
  while (reader.Next(line, ended)) {
    if (line.empty() || line[0] == '#') continue;
    lower::CalleeReport inner;
    Estr_StringList *grown = estr_StringListAppend(list.get(), line.c_str(), &inner);
    if (inner || !grown) {
      lower::ReportChained(err, inner, kReporter, 11971, "Error reading plot file.");
      return nullptr;
    }
    if (grown != list.get()) {
      (void)list.release();
      list.reset(grown);
    }
  }
  // A read that failed ended the list early: the panels after it would go unprinted.
  if (reader.Failed()) {
    lower::Report(err, kReporter, 11971, "Error reading plot file.");
    return nullptr;
  }
  return list.release();
} TAVIRON_GUARD(err, nullptr)

void emap_DeleteTemporaryMap(const Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!composition) return;
  Deletion deletion{err, {}, {lower::TemporaryFolder()}};
  if (composition->name && *composition->name) {
    const std::string own = NonNodePart(composition->name);
    const std::size_t slash = own.rfind('/');
    deletion.folders.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : own.substr(0, slash));
  }
  for (const Emap_Frame *frame = composition->frames; frame; frame = frame->next)
    for (const Emap_Layer *layer = frame->layers; layer; layer = layer->next) {
      if (!layer->temporary || !layer->data) continue;
      if (auto files = lower::SlotOf(emap::FindLayerKind(layer->kind), &emap::KindFunctions::files))
        files(layer->data, DeleteFile, &deletion);
    }
  deletion.folders.clear();
  if (composition->name && *composition->name) DeleteFile(composition->name, &deletion);
} TAVIRON_GUARD_VOID(err)

int32_t emap_Unsetenv(const char *name) try {
  return estr_PutEnv(name, "");
} TAVIRON_GUARD_QUIET(-1)
