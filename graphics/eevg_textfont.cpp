// Font servers and text fonts: the server list of NORIX_FONT_SERVERS_PATH, the server instances,
// the loaded-font table, the font metrics in device units and the outline sink through which a
// server hands a glyph to the drawing.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "edll.h"
#include "eevg.h"
#include "eevg_text_internal.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace gfx = taviron::graphics;
namespace text = taviron::graphics::text;


namespace {

constexpr const char *kClassName = "FontServers";
constexpr int32_t kSinkGrowth = 200;

// The DLLs of the server path and their instances (null until opened), in path order. DLLs that
// fail to open leave the list.
struct ServerList {
  bool made = false;
  int32_t count = 0;
  char **dlls = nullptr;
  Eevg_FontServer **instances = nullptr;
};
ServerList servers;

// The server list and the opened instances are changed by eevg_TextFontGet from any thread: under
// this lock, held for the whole load.
std::mutex &ServersMutex() {
  static std::mutex mutex;
  return mutex;
}

// Every instance opened, numbered from 1 in the order of opening: the numbers the font slots
// hold. An instance keeps its number for the life of the process. Every text call finds its
// server here without a lock: the instances lie in blocks of 16, 32, 64, ... slots, each made
// once and never moved, and a slot is filled before the count that reaches it is published. A
// load adds instances under this lock (besides the server lock).
std::mutex &OpenedMutex() {
  static std::mutex mutex;
  return mutex;
}
class OpenedServers {
 public:
  Eevg_FontServer *Find(int32_t number) const {
    if (number < 1 || number > count_.load(std::memory_order_acquire)) return nullptr;
    const auto [block, index] = Place(number);
    return blocks_[block].load(std::memory_order_relaxed)[index];
  }
  // Makes room for the next instance (under the lock); false when memory runs out.
  bool Reserve() {
    const int32_t next = count_.load(std::memory_order_relaxed) + 1;
    if (next > kMost) return false;
    const auto [block, index] = Place(next);
    if (blocks_[block].load(std::memory_order_relaxed)) return true;
    auto *slots = lower::HeapNewArray<Eevg_FontServer *>(int64_t{kFirst} << block);
    if (!slots) return false;
    blocks_[block].store(slots, std::memory_order_relaxed);
    return true;
  }
  // Numbers the instance (room reserved, under the lock).
  void Add(Eevg_FontServer *server) {
    const int32_t next = count_.load(std::memory_order_relaxed) + 1;
    const auto [block, index] = Place(next);
    blocks_[block].load(std::memory_order_relaxed)[index] = server;
    count_.store(next, std::memory_order_release);
  }
  int32_t NumberOf(const Eevg_FontServer *server) const {
    for (int32_t n = 1, count = count_.load(std::memory_order_acquire); n <= count; ++n)
      if (Find(n) == server) return n;
    return 0;
  }

 private:
  static constexpr uint32_t kFirst = 16;
  static constexpr int32_t kBlocks = 26;
  static constexpr int32_t kMost = static_cast<int32_t>((kFirst << kBlocks) - kFirst);
  // Number n lies in block b at i, where n - 1 + 16 = 2^(b + 4) + i.
  static std::pair<std::size_t, std::size_t> Place(int32_t number) {
    const uint32_t n = static_cast<uint32_t>(number) - 1 + kFirst;
    const int top = std::bit_width(n | kFirst) - 1; // numbers from 1 give 4 or more
    const int block = std::min(top - std::countr_zero(kFirst), kBlocks - 1);
    return {static_cast<std::size_t>(block), n - (uint32_t{1} << top)};
  }
  std::array<std::atomic<Eevg_FontServer **>, kBlocks> blocks_{};
  std::atomic<int32_t> count_{0};
};
constinit OpenedServers opened; // its blocks are never freed: text may be drawn as the process ends

// The list of DLL files; false when memory runs out (nothing kept). An empty list is not kept
// either (the listing cannot tell an exhausted heap from an empty folder): the next load looks
// again.
bool MakeServerList() {
  const char *variable = std::getenv("NORIX_FONT_SERVERS_PATH");
  const std::string path = variable ? variable : gfx::DefaultFontServersPath();
  Estr_StringList *files = efio_SearchListGenerateAndIdentifyFiles(path.c_str(), "*.dll");
  if (!files || files->count <= 0) {
    estr_StringListDelete(files, nullptr);
    return true;
  }
  auto **instances = lower::HeapNewArray<Eevg_FontServer *>(files->count);
  if (!instances) {
    estr_StringListDelete(files, nullptr);
    return false;
  }
  servers.count = files->count;
  servers.dlls = files->strings;
  servers.instances = instances;
  files->strings = nullptr;
  files->count = 0;
  estr_StringListDelete(files, nullptr);
  servers.made = true;
  return true;
}

void DropServer(int32_t index) {
  emsc_HeapFree(servers.dlls[index]);
  for (int32_t i = index; i + 1 < servers.count; ++i) {
    servers.dlls[i] = servers.dlls[i + 1];
    servers.instances[i] = servers.instances[i + 1];
  }
  --servers.count;
}

void FreeInstance(void *object) {
  auto *server = static_cast<Eevg_FontServer *>(object);
  if (!server) return;
  emsc_HeapFree(server->instanceName);
  emsc_HeapFree(server->dllFileName);
  emsc_HeapFree(server->dllName);
  if (server->titles) {
    for (int32_t i = 0; i < server->titleCount; ++i) emsc_HeapFree(server->titles[i]);
    emsc_HeapFree(server->titles);
  }
  lower::HeapDelete(server);
}

// The instance manager's create hook: the entry points and the titles of one server.
void *CreateInstance(const char *instanceName, Edll_Handle handle, const char *dllName, int32_t,
                     Eerr_ErrorReport **err) {
  static const char *reporter = "FSInstanceCreate";
  lower::Clear(err);
  auto *server = lower::HeapNew<Eevg_FontServer>();
  if (server) {
    server->handle = handle;
    server->instanceName = estr_Duplicate(instanceName ? instanceName : "");
    server->dllName = estr_Duplicate(dllName ? dllName : "");
  }
  if (!server || !server->instanceName || !server->dllName) {
    FreeInstance(server);
    lower::Report(err, reporter, 1, "Error allocating fsInstance");
    return nullptr;
  }
  struct Entry {
    const char *name;
    void **slot;
    bool required;
  };
  const Entry entries[] = {
      {"InstanceTitleListGet", reinterpret_cast<void **>(&server->instanceTitleListGet), true},
      {"TextFontGet", reinterpret_cast<void **>(&server->textFontGet), true},
      {"TextFontFree", reinterpret_cast<void **>(&server->textFontFree), true},
      {"TextStringInit", reinterpret_cast<void **>(&server->textStringInit), true},
      {"TextCharWidthCalc", reinterpret_cast<void **>(&server->textCharWidthCalc), true},
      {"TextCharOutlineGet", reinterpret_cast<void **>(&server->textCharOutlineGet), true},
      {"TextCharBoundingBoxGet", reinterpret_cast<void **>(&server->textCharBoundingBoxGet), true},
      {"TextEmValueGet", reinterpret_cast<void **>(&server->textEmValueGet), true},
      {"TextAscentGet", reinterpret_cast<void **>(&server->textAscentGet), true},
      {"TextDescentGet", reinterpret_cast<void **>(&server->textDescentGet), true},
      {"TextCharSideSpaceGet", reinterpret_cast<void **>(&server->textCharSideSpaceGet), false},
      {"TextRenderSpecial", reinterpret_cast<void **>(&server->textRenderSpecial), false},
  };
  for (const Entry &entry : entries) {
    lower::CalleeReport inner;
    *entry.slot = edll_FindIfPresent(handle, entry.name, server->dllName, &inner);
    if (inner) {
      FreeInstance(server);
      lower::ReportChained(err, inner, reporter, 2, "Error returned from edll_FindIfPresent for %s",
                           entry.name);
      return nullptr;
    }
    if (!*entry.slot && entry.required) {
      lower::Report(err, reporter, 3, "%s missing from %s:  DLL ignored", entry.name,
                    server->instanceName);
      FreeInstance(server);
      return nullptr;
    }
  }
  int32_t count = 0;
  char **titles = nullptr;
  const int32_t status = server->instanceTitleListGet(&count, &titles);
  // The titles become the instance's whatever the answer, so that they are freed with it.
  server->titles = titles;
  server->titleCount = titles && count > 0 ? count : 0;
  if (status < 0 || count < 0 || (count > 0 && !titles)) {
    lower::Report(err, reporter, 4, "InstanceTitleListGet returning garbage from %s:  DLL ignored",
                  server->instanceName);
    FreeInstance(server);
    return nullptr;
  }
  return server;
}

// Whether the instance manager's report on a DLL says that it is no font server (it could not be
// loaded, is open from elsewhere under its name, or its create hook refused it), rather than
// that memory ran out.
bool NotAFontServer(const Eerr_ErrorReport *report) {
  if (!report || std::strcmp(report->reporter, "edll_InstanceOpenByClassName") != 0) return false;
  if (report->code == 3 || report->code == 5) return true;
  const Eerr_ErrorReport *hook = report->next;
  return report->code == 6 && hook && std::strcmp(hook->reporter, "FSInstanceCreate") == 0 &&
         hook->code != 1;
}

// Opens the instance of one DLL of the list and numbers it. *invalid tells a DLL that is no font
// server from one that could not be opened for want of memory.
Eevg_FontServer *OpenInstance(const char *path, bool *invalid, Eerr_ErrorReport **err) {
  static const char *reporter = "FSInstanceOpen";
  lower::Clear(err);
  lower::CalleeReport inner;
  lower::HeapPtr<char> baseName(efnp_FileNameGet(path, &inner));
  if (!baseName) {
    lower::ReportCallee(err, inner, reporter, 1, "efnp_FileNameGet");
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(OpenedMutex());
    if (!opened.Reserve()) {
      lower::Report(err, reporter, 3, "Error allocating the font server table");
      return nullptr;
    }
  }
  auto *server = static_cast<Eevg_FontServer *>(edll_InstanceOpenByClassName(
      kClassName, path, baseName.get(), 0, CreateInstance, FreeInstance, &inner));
  if (!server) {
    *invalid = NotAFontServer(inner.Get());
    if (!inner) lower::Report(&inner, reporter, 4, "Font server without instance");
    lower::ReportChained(err, inner, reporter, 2, "Error returned from edll_InstanceOpenByClassName for %s", path);
    return nullptr;
  }
  if (!server->dllFileName) server->dllFileName = estr_Duplicate(path);
  std::lock_guard<std::mutex> lock(OpenedMutex());
  opened.Add(server);
  return server;
}

// The number of an opened instance.
int32_t NumberOf(const Eevg_FontServer *server) { return opened.NumberOf(server); }

bool SameName(const char *name, const Eevg_LoadedFont &slot) {
  return name == slot.fileName || std::strncmp(name, slot.fileName, sizeof slot.fileName) == 0;
}

// The server number of a slot whose font was freed (servers count from 1, an outline font's slot
// holds -1): the slot keeps its name, and the next load of the name loads the font into it again.
constexpr int32_t kReleased = -2;

// The slot of the first inUse slots that holds the named font; -1 for none.
int32_t FindLoaded(const char *name, const Eevg_LoadedFont *slots, int32_t inUse) {
  for (int32_t i = 0; i < inUse; ++i)
    if (SameName(name, slots[i])) return i;
  return -1;
}

// A value of the server in font units, in device sub-pixels through the path matrix.
double DeviceUnits(const Eevg_Drawing *drawing, double value) {
  const double truncated = gfx::TruncateToInt32(value);
  const double scaled = truncated * drawing->text.pathMatrix[3] + 0 * drawing->text.pathMatrix[2];
  return static_cast<double>(gfx::TruncateToInt32(scaled + drawing->text.pathOffsetX));
}

// The server's metric in device units; 0 without a loaded font.
double DeviceMetric(Eevg_Drawing *drawing, Eevg_FSTextMetricGet Eevg_FontServer::*entry) {
  if (!drawing) return 0;
  Eevg_FontServer *server = gfx::FontServerOf(drawing->text.font);
  if (!server || !(server->*entry)) return 0;
  lower::CalleeReport ignored;
  return DeviceUnits(drawing, (server->*entry)(drawing, &ignored));
}

constexpr double kUnitLimit = 1 << 30;

bool FiniteUnits(double value) { return std::isfinite(value) && std::fabs(value) <= kUnitLimit; }

// Makes room for one more point in the path buffer (by kSinkGrowth points).
bool SinkRoom(Eevg_PathBuffer &path) {
  if (path.pointCount < path.pointCapacity) return true;
  lower::Growth growth;
  growth.exact = true;
  growth.limit = INT32_MAX / 8;
  return lower::Grow(path.points, path.pointCapacity,
                     static_cast<int64_t>(path.pointCapacity) + kSinkGrowth, 2 * sizeof(int32_t),
                     growth);
}

void SinkAppend(Eevg_PathBuffer &path, Eevg_TextControls &text, int32_t x, int32_t y) {
  path.points[2 * static_cast<std::ptrdiff_t>(path.pointCount)] = x;
  path.points[2 * static_cast<std::ptrdiff_t>(path.pointCount) + 1] = y;
  ++path.pointCount;
  text.penX = x;
  text.penY = y;
}

// A failure of the sink: the glyph cannot be used.
void SinkFailed(Eevg_TextControls &text) { text.sinkPoints = -1; }

// Records the sink's own count of points and contours after one of its steps.
void SinkDone(const Eevg_PathBuffer &path, Eevg_TextControls &text) {
  if (text.sinkPoints < 0) return;
  text.sinkPoints = path.pointCount;
  text.sinkContours = path.polygonCount;
}

// Starts a contour at (x, y); false after a report.
bool SinkMove(Eevg_PathBuffer &path, Eevg_TextControls &text, int32_t x, int32_t y,
              const char *reporter, Eerr_ErrorReport **err) {
  if (path.polygonCount < 0 ||
      path.polygonCount + 1 >= path.polygonStartCapacity) {
    SinkFailed(text);
    lower::Report(err, reporter, 1, "Too many polygons");
    return false;
  }
  if (!SinkRoom(path)) {
    SinkFailed(text);
    lower::Report(err, reporter, 1, "Too many polygon points");
    return false;
  }
  path.polygonStarts[path.polygonCount++] = path.pointCount;
  SinkAppend(path, text, x, y);
  return true;
}

bool CheckSink(const Eevg_Drawing *drawing, const char *reporter, Eerr_ErrorReport **err) {
  if (drawing && drawing->path.points && drawing->path.polygonStarts) return true;
  lower::Report(err, reporter, 1, "NULL Eevg Drawing Pointer");
  return false;
}

} // namespace

std::shared_mutex &text::FontTableMutex() {
  static std::shared_mutex mutex;
  return mutex;
}

Eevg_FontServer *gfx::FontServerOf(const Eevg_LoadedFont *font) { return font ? opened.Find(font->server) : nullptr; }

Eevg_FontServer *text::ServerOf(const Eevg_Drawing *drawing, Eerr_ErrorReport **err) {
  Eevg_FontServer *server = gfx::FontServerOf(drawing->text.font);
  if (!server) lower::Report(err, "eevg_TextStringInit", 1, "No font loaded for the text");
  return server;
}

bool text::ServerEm(Eevg_Drawing *drawing, int32_t &em, Eerr_ErrorReport **err) {
  Eevg_FontServer *server = ServerOf(drawing, err);
  if (!server) return false;
  lower::CalleeReport ignored;
  const double value = server->textEmValueGet(drawing, &ignored);
  if (!FiniteUnits(value) || std::trunc(value) < 1) {
    lower::Report(err, "eevg_TextStringInit", 2, "Font server %s gave the em value %g",
                  server->instanceName, value);
    return false;
  }
  em = static_cast<int32_t>(value);
  return true;
}

bool text::ServerLineMetrics(Eevg_Drawing *drawing, double &ascent, double &descent,
                             Eerr_ErrorReport **err) {
  Eevg_FontServer *server = ServerOf(drawing, err);
  if (!server) return false;
  lower::CalleeReport ignoredUp, ignoredDown;
  const double up = server->textAscentGet(drawing, &ignoredUp);
  const double down = server->textDescentGet(drawing, &ignoredDown);
  if (!FiniteUnits(up) || !FiniteUnits(down) || up < 0 || down < 0) {
    lower::Report(err, "eevg_TextLineMetrics", 1, "Font server %s gave the ascent %g and descent %g",
                  server->instanceName, up, down);
    return false;
  }
  ascent = DeviceUnits(drawing, up);
  descent = DeviceUnits(drawing, down);
  return true;
}

bool text::ServerUnits(const Eevg_Drawing *drawing, double value, const char *what, int32_t &units,
                       Eerr_ErrorReport **err) {
  if (FiniteUnits(value)) {
    units = static_cast<int32_t>(value);
    return true;
  }
  const Eevg_FontServer *server = gfx::FontServerOf(drawing->text.font);
  lower::Report(err, "eevg_TextCharWidths", 1, "Font server %s gave the %s %g",
                server ? server->instanceName : "?", what, value);
  return false;
}

bool text::ServerOutline(Eevg_Drawing *drawing, char16_t character, Eerr_ErrorReport **err) {
  static const char *reporter = "eevg_TextCharOutline";
  Eevg_FontServer *server = ServerOf(drawing, err);
  if (!server) return false;
  StartGlyphOutline(*drawing);
  lower::CalleeReport ignored;
  server->textCharOutlineGet(drawing, character, &ignored);
  const int32_t points = drawing->path.pointCount, contours = drawing->path.polygonCount;
  if (drawing->text.sinkPoints < 0) {
    drawing->path.pointCount = drawing->path.polygonCount = 0;
    lower::Report(err, reporter, 1, "Outline of character %u from font server %s does not fit the drawing",
                  static_cast<unsigned>(character), server->instanceName);
    return false;
  }
  bool sound = points == drawing->text.sinkPoints && contours == drawing->text.sinkContours && points >= 0 &&
               points <= drawing->path.pointCapacity && contours >= 0 &&
               contours <= drawing->path.polygonStartCapacity;
  for (int32_t i = 0; sound && i < contours; ++i)
    sound = drawing->path.polygonStarts[i] >= (i ? drawing->path.polygonStarts[i - 1] : 0) &&
            drawing->path.polygonStarts[i] <= points;
  if (!sound) {
    drawing->path.pointCount = drawing->path.polygonCount = 0;
    drawing->path.polygonStarts[0] = 0;
    lower::Report(err, reporter, 2,
                  "Outline of character %u from font server %s holds other points than it sent",
                  static_cast<unsigned>(character), server->instanceName);
    return false;
  }
  drawing->path.polygonStarts[contours] = points;
  return true;
}

extern "C" {

int32_t eevg_TextFontGet(const char *fontFileName, uint8_t *fontTable, int32_t *used,
                         int32_t capacity, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_TextFontGet";
  lower::Clear(err);
  auto invalid = [&] {
    lower::Report(err, reporter, 6, "Invalid font table or font file name");
    return -1;
  };
  if (!fontFileName || !gfx::FitsSlot(fontFileName) || !fontTable || !used || capacity < 0) return invalid();
  auto *slots = reinterpret_cast<Eevg_LoadedFont *>(fontTable);
  {
    std::shared_lock<std::shared_mutex> lookup(text::FontTableMutex());
    if (*used < 0) return invalid();
    const int32_t found = FindLoaded(fontFileName, slots, std::min(*used, capacity));
    if (found >= 0 && slots[found].server != kReleased) return found;
  }
  std::lock_guard<std::shared_mutex> table(text::FontTableMutex());
  if (*used < 0) return invalid();
  const int32_t inUse = std::min(*used, capacity);
  const int32_t found = FindLoaded(fontFileName, slots, inUse);
  if (found >= 0 && slots[found].server != kReleased) return found;
  // A freed font is loaded again into its slot.
  const int32_t index = found >= 0 ? found : inUse;
  if (index >= capacity) {
    lower::Report(err, reporter, 1, "No room for more fonts in font table");
    return -1;
  }
  std::lock_guard<std::mutex> lock(ServersMutex());
  if (!servers.made && !MakeServerList()) {
    lower::Report(err, reporter, 7, "Error allocating the font server list");
    return -1;
  }
  lower::CalleeReport inner;
  Eevg_FontDataBaseRecord *record = eevg_FontDataBaseLookupByFontFileName(nullptr, fontFileName, &inner);
  if (!record) {
    lower::ReportChained(err, inner, reporter, 2, "Font file name %s not found in font data base",
                         fontFileName);
    return -1;
  }
  const char *serverName = record->fontServerName ? record->fontServerName : "";
  Eevg_FontServer *chosen = nullptr;
  for (int32_t i = 0; i < servers.count && !chosen;) {
    if (!servers.instances[i]) {
      bool invalid = false;
      servers.instances[i] = OpenInstance(servers.dlls[i], &invalid, &inner);
      if (!servers.instances[i] && !invalid) {
        // Memory ran out: the load fails, and the next one tries this DLL again (going on could
        // choose another server than the one that serves the name).
        lower::PassOn(err, inner);
        lower::Report(err, reporter, 8, "Unable to open DLL instance %s", servers.dlls[i]);
        return -2;
      }
      if (!servers.instances[i]) {
        // A DLL that is no font server leaves the list for good.
        eerr_PrintErrorReport(inner.Get(), 0, nullptr);
        if (err)
          *err = eerr_CreateErrorReport(
              reporter, 3, EERR_WARNING, *err,
              "Unable to open DLL instance %s, the DLL doesn't appear to be a valid FontServer.",
              servers.dlls[i]);
        inner.Drop();
        DropServer(i);
        continue;
      }
    }
    Eevg_FontServer *server = servers.instances[i];
    for (int32_t t = 0; t < server->titleCount && !chosen; ++t)
      if (server->titles[t] && estr_Eqic(server->titles[t], serverName)) chosen = server;
    ++i;
  }
  if (!chosen) {
    lower::Report(err, reporter, 4, "Unrecognized font server %s", serverName);
    return -2;
  }
  const int32_t handle = chosen->textFontGet(fontFileName, &inner);
  if (inner) {
    lower::PassOn(err, inner);
    lower::Report(err, reporter, 5, "Error returned from fontGet for %s", fontFileName);
    return -2;
  }
  Eevg_LoadedFont &slot = slots[index];
  const std::size_t length = strnlen(fontFileName, sizeof slot.fileName);
  std::memset(slot.fileName, 0, sizeof slot.fileName);
  std::memcpy(slot.fileName, fontFileName, length);
  slot.handle = handle;
  slot.server = NumberOf(chosen);
  if (index == inUse) *used = inUse + 1;
  return index;
} TAVIRON_GUARD(err, -1)

void eevg_TextFontFree(void *slot) try {
  auto *font = static_cast<Eevg_LoadedFont *>(slot);
  if (!font) return;
  text::Glyphs().Forget(font->server, font->handle);
  std::lock_guard<std::shared_mutex> table(text::FontTableMutex());
  Eevg_FontServer *server = gfx::FontServerOf(font);
  if (!server) return;
  if (server->textFontFree) server->textFontFree(font->handle);
  // The handle is the server's no longer: the slot names no server until its font is loaded
  // again, so that neither text nor a second free reaches the server with it.
  font->server = kReleased;
} TAVIRON_GUARD_QUIET_VOID

double eevg_TextEmValueGet(Eevg_Drawing *drawing) try {
  return DeviceMetric(drawing, &Eevg_FontServer::textEmValueGet);
} TAVIRON_GUARD_QUIET(0.0)

double eevg_TextAscentGet(Eevg_Drawing *drawing) try {
  return DeviceMetric(drawing, &Eevg_FontServer::textAscentGet);
} TAVIRON_GUARD_QUIET(0.0)

double eevg_TextDescentGet(Eevg_Drawing *drawing) try {
  return DeviceMetric(drawing, &Eevg_FontServer::textDescentGet);
} TAVIRON_GUARD_QUIET(0.0)

int32_t eevg_DispMove(Eevg_Drawing *drawing, int32_t x, int32_t y, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DispMove";
  lower::Clear(err);
  if (!CheckSink(drawing, reporter, err)) return -1;
  if (!SinkMove(drawing->path, drawing->text, x, y, reporter, err)) return -1;
  SinkDone(drawing->path, drawing->text);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DispDraw(Eevg_Drawing *drawing, int32_t x, int32_t y, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_DispDraw";
  lower::Clear(err);
  if (!CheckSink(drawing, reporter, err)) return -1;
  Eevg_PathBuffer &path = drawing->path;
  Eevg_TextControls &t = drawing->text;
  if (x == t.penX && y == t.penY) return 0;
  // A server that draws before it moves starts its contour at the pen.
  if (path.polygonCount <= 0 && !SinkMove(path, t, t.penX, t.penY, reporter, err)) return -1;
  const int32_t first = path.polygonStarts[path.polygonCount - 1];
  const int32_t n = path.pointCount;
  if (n - first > 1 && path.points[2 * n - 2] == t.penX &&
      path.points[2 * n - 1] == t.penY) {
    const int64_t ax = static_cast<int64_t>(t.penX) - path.points[2 * n - 4];
    const int64_t ay = static_cast<int64_t>(t.penY) - path.points[2 * n - 3];
    const int64_t bx = static_cast<int64_t>(x) - t.penX, by = static_cast<int64_t>(y) - t.penY;
    if (static_cast<__int128>(ax) * by == static_cast<__int128>(ay) * bx) --path.pointCount;
  }
  if (!SinkRoom(path)) {
    SinkFailed(t);
    lower::Report(err, reporter, 1, "Too many polygon points");
    return -1;
  }
  SinkAppend(path, t, x, y);
  SinkDone(path, t);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t eevg_DispCurve(Eevg_Drawing *drawing, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       int32_t x3, int32_t y3, Eerr_ErrorReport **err, ...) try {
  static const char *reporter = "eevg_DispCurve";
  lower::Clear(err);
  if (!CheckSink(drawing, reporter, err)) return -1;
  Eevg_PathBuffer &path = drawing->path;
  Eevg_TextControls &t = drawing->text;
  if (path.polygonCount <= 0 && !SinkMove(path, t, t.penX, t.penY, reporter, err)) return -1;
  // The drawing's flatness holds on the page: in font units it is the flatness over the largest
  // stretch of the glyph matrix (a glyph of 16 pixels is not flattened to 1/100 of a pixel).
  const double stretch = std::max(std::fabs(t.glyphMatrix[2]) + std::fabs(t.glyphMatrix[0]),
                                  std::fabs(t.glyphMatrix[1]));
  const double units = stretch > 0 ? drawing->curve.curveFlatness / stretch : drawing->curve.curveFlatness;
  const int32_t flatness = static_cast<int32_t>(std::clamp(units, 2.0, 1e6));
  lower::CalleeReport inner;
  const int32_t status =
      gfx::eevg_CVPoly(&drawing->curve, t.penX, t.penY, x1, y1, x2, y2, x3, y3, flatness,
                       &path.pointCapacity, &path.points, &path.pointCount,
                       path.polygonStarts, path.polygonCount, &inner);
  t.penX = x3;
  t.penY = y3;
  if (status != 0) {
    SinkFailed(t);
    lower::ReportChained(err, inner, reporter, 1, "Unable to display curve");
    return -1;
  }
  SinkDone(path, t);
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
