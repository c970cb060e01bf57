// Print panels: a composition larger than the printer's printable area cut into pages that
// overlap by two centimetres, the layout turned by a quarter where that takes fewer pages; the
// count of pages a composition file takes; and the scale at which a composition fits one page.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "emap.h"
#include "emsc.h"
#include "estr.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;

constexpr const char *kSplitReporter = "emap_PanelsSplit";

bool Upright(int32_t mode) { return mode == EMAP_PANELS_CHOOSE || mode == EMAP_PANELS_UPRIGHT; }
bool Turnable(int32_t mode) { return mode == EMAP_PANELS_CHOOSE || mode == EMAP_PANELS_TURNED; }

// c(a / b): the whole steps of b that cover a (a >= 0, b > 0).
int64_t Cover(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

// Two centimetres in dots at a density in dots per metre, rounded half away from zero.
int64_t Overlap(double density) {
  return std::min<int64_t>(std::llround(std::min(0.02 * density, 2147483647.0)), INT32_MAX);
}

// The step of the panels along one direction and the overlap they keep: the printable length
// less the overlap, the whole length when the printer has no bound. A printable length that the
// overlap would leave empty (or less) is used whole, without overlap: the panels abut.
void Step(int64_t total, int64_t length, int64_t &step, int64_t &overlap) {
  if (total == 0) {
    step = length;
    return;
  }
  step = total - overlap;
  if (step <= 0) {
    step = total;
    overlap = 0;
  }
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The layout of the panels over the map.
struct Layout {
  int64_t W = 0, H = 0;   // map in dots (exchanged when the map is turned)
  int64_t TW = 0, TH = 0; // printable area in dots (0: unbounded)
  int64_t nx = 1, ny = 1;
  int64_t pw = 0, ph = 0;
  int64_t ox = 0, oy = 0;
  bool turned = false;
  bool pageTurned = false; // a PostScript device turns the page: the header's sizes are exchanged
};

// The map's length in dots; false when it cannot be counted in 32 bits.
bool Dots(double metres, double density, int64_t &dots) {
  const double value = std::ceil(metres * density);
  if (!(value >= 0) || value > static_cast<double>(INT32_MAX)) return false;
  dots = static_cast<int64_t>(value);
  return true;
}

void Plan(Layout &l, const Emap_PlotFileHeader &header, int32_t mode, bool abutting) {
  // The upright grid.
  int64_t n = 1;
  if (Upright(mode)) {
    l.nx = l.TW ? Cover(l.W, l.TW) : 1;
    l.ny = l.TH ? Cover(l.H, l.TH) : 1;
    n = l.nx * l.ny;
  }
  // The turned grid: the map's height along the printer's width.
  if (Turnable(mode)) {
    if (l.TH == 0) {
      const int64_t e = l.TW ? Cover(l.H, l.TW) : 1;
      if (e < n || mode == EMAP_PANELS_TURNED || (l.W < l.H && l.H < l.TW)) {
        l.nx = e;
        l.turned = true;
      }
    } else if (l.TW == 0) {
      const int64_t e = Cover(l.W, l.TH);
      if (e < n || mode == EMAP_PANELS_TURNED) {
        l.ny = e;
        l.turned = true;
      }
    } else {
      const int64_t e1 = Cover(l.W, l.TH), e2 = Cover(l.H, l.TW);
      if (e1 * e2 < n || mode == EMAP_PANELS_TURNED) {
        l.ny = e1;
        l.nx = e2;
        l.turned = true;
      }
    }
  }
  // The overlap, when there are several panels.
  if ((l.nx > 1 || l.ny > 1) && !abutting) {
    l.ox = Overlap(header.dotsDensityWidth);
    Step(l.TW, l.W, l.pw, l.ox);
    l.oy = Overlap(header.dotsDensityHeight);
    Step(l.TH, l.H, l.ph, l.oy);
    if (Upright(mode)) {
      l.turned = false;
      l.nx = Cover(l.W, l.pw);
      l.ny = l.TH ? Cover(l.H, l.ph) : 1;
      n = l.nx * l.ny;
    }
    if (Turnable(mode)) {
      if (l.TH == 0) {
        const int64_t e = Cover(l.H, l.pw);
        if (e < n || mode == EMAP_PANELS_TURNED) {
          l.nx = e;
          l.turned = true;
        }
      } else {
        const int64_t e1 = Cover(l.W, l.ph), e2 = Cover(l.H, l.pw);
        if (e1 * e2 < n || mode == EMAP_PANELS_TURNED) {
          l.ny = e1;
          l.nx = e2;
          l.turned = true;
        }
      }
    }
  }
  if (l.turned) {
    if (header.postScriptLevel != 0) {
      l.pageTurned = true;
      std::swap(l.TW, l.TH);
      std::swap(l.pw, l.ph);
      std::swap(l.nx, l.ny);
      std::swap(l.ox, l.oy);
    } else {
      std::swap(l.W, l.H);
      Step(l.TW, l.W, l.pw, l.ox);
      Step(l.TH, l.H, l.ph, l.oy);
      std::swap(l.ox, l.oy);
    }
  }
  if (abutting && (l.nx > 1 || l.ny > 1)) {
    l.pw = l.TW ? l.TW : l.W;
    l.ph = l.TH ? l.TH : l.H;
    l.ox = l.oy = 0;
  }
  if (l.nx == 1 && l.ny == 1) {
    l.pw = l.W;
    l.ph = l.H;
    l.ox = l.oy = 0;
  }
}

Emap_PanelWindow *NewWindow(int64_t x, int64_t y, int64_t width, int64_t height) {
  auto *window = static_cast<Emap_PanelWindow *>(emsc_HeapMalloc(sizeof(Emap_PanelWindow)));
  if (window) *window = {Clamp32(x), Clamp32(y), Clamp32(width), Clamp32(height)};
  return window;
}

// The panels of a planned layout, into the set's array; false when memory runs out (what was
// made stays in the set for its release).
bool MakePanels(Emap_PanelSet &set, const Layout &l, const Emap_PlotFileHeader &header, double media[2],
                Emap_Composition *composition, Emap_PlotFileHeader *given, int32_t firstValue, const char *baseName,
                int32_t secondValue, bool keepName, double scale) {
  for (int64_t r = 0; r < l.ny; ++r) {
    for (int64_t c = 0; c < l.nx; ++c) {
      const int64_t i = r * l.nx + c;
      auto *panel = static_cast<Emap_Panel *>(emsc_HeapMalloc(sizeof(Emap_Panel)));
      if (!panel) return false;
      set.panels[i] = panel;
      if (baseName) {
        const std::string name =
            keepName && set.count == 1 ? std::string(baseName) : std::string(baseName) + ".panel_" + std::to_string(i);
        if (!(panel->name = estr_Duplicate(name.c_str()))) return false;
      }
      panel->composition = composition;
      panel->header = given;
      panel->firstValue = firstValue;
      panel->secondValue = secondValue;
      panel->index = static_cast<int32_t>(i);
      panel->count = set.count;
      panel->columns = set.columns;
      panel->scale = scale;
      panel->mediaWidth = media[0];
      panel->mediaHeight = media[1];
      panel->unitType = header.unitType;
      panel->turned = l.turned ? 1 : 0;
      const int64_t x = c * l.pw, y = r * l.ph;
      panel->dataWindow = NewWindow(x, y, std::min(l.W - x, l.pw), std::min(l.H - y, l.ph));
      int64_t pageWidth = l.W - x + l.ox, pageHeight = l.H - y + l.oy;
      if (l.TW) pageWidth = std::min(pageWidth, l.TW);
      if (l.TH) pageHeight = std::min(pageHeight, l.TH);
      panel->pageWindow = NewWindow(x - l.ox / 2, y - l.oy / 2, pageWidth, pageHeight);
      if (!panel->dataWindow || !panel->pageWindow) return false;
    }
  }
  return true;
}

uint32_t ClampU32(int64_t value) { return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX)); }

} // namespace

extern "C" {

Emap_PanelSet *emap_PanelsSplit(Emap_PlotFileHeader *header, Emap_Composition *composition, int32_t firstValue,
                                const char *baseName, int32_t secondValue, int32_t abutting, int32_t keepName,
                                int32_t mode, int32_t, double scale, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!header || !composition) {
    lower::Report(err, kSplitReporter, 1, "Invalid input header or composition");
    return nullptr;
  }
  Layout l;
  if (!Dots(composition->width, header->dotsDensityWidth, l.W) ||
      !Dots(composition->height, header->dotsDensityHeight, l.H)) {
    lower::Report(err, kSplitReporter, 1, "A map of %g by %g m at %g by %g dots per metre cannot be split",
                  composition->width, composition->height, header->dotsDensityWidth, header->dotsDensityHeight);
    return nullptr;
  }
  l.TW = header->totalWidthDots;
  l.TH = header->totalHeightDots;
  l.pw = l.W;
  l.ph = l.H;
  if (l.W > 0 && l.H > 0) {
    Plan(l, *header, mode, abutting != 0);
  } else {
    l.nx = l.ny = 0; // nothing to print
  }
  const int64_t n = l.nx * l.ny;
  if (n > EMAP_PANELS_MAX) {
    lower::Report(err, kSplitReporter, 2, "The map would take %lld pages, more than %d",
                  static_cast<long long>(n), EMAP_PANELS_MAX);
    return nullptr;
  }
  // A set partly made is released whole: its array is zero-filled and counts its panels.
  lower::Owned<Emap_PanelSet, emap_PanelsDelete> set(
      static_cast<Emap_PanelSet *>(emsc_HeapMalloc(sizeof(Emap_PanelSet))));
  auto outOfMemory = [&]() -> Emap_PanelSet * {
    set.reset();
    lower::Report(err, kSplitReporter, 3, "Out of memory");
    return nullptr;
  };
  if (!set) return outOfMemory();
  set->columns = static_cast<int32_t>(l.nx);
  set->rows = static_cast<int32_t>(l.ny);
  if (n > 0) {
    if (!(set->panels = static_cast<Emap_Panel **>(emsc_HeapMalloc(sizeof(Emap_Panel *) * n)))) return outOfMemory();
    set->count = static_cast<int32_t>(n);
  }
  double media[2] = {header->mediaWidth, header->mediaHeight};
  if (l.pageTurned) std::swap(media[0], media[1]);
  if (!MakePanels(*set, l, *header, media, composition, header, firstValue, baseName, secondValue, keepName != 0,
                  scale))
    return outOfMemory();
  // The header follows the layout only once the set is made.
  if (l.pageTurned) {
    std::swap(header->dotsDensityWidth, header->dotsDensityHeight);
    std::swap(header->totalWidthDots, header->totalHeightDots);
    std::swap(header->mediaWidth, header->mediaHeight);
  }
  header->mapWidth = ClampU32(l.pw + l.ox);
  header->mapHeight = ClampU32(l.ph + l.oy);
  return set.release();
} TAVIRON_GUARD(err, nullptr)

void emap_PanelDelete(Emap_Panel *panel) try {
  if (!panel) return;
  emsc_HeapFree(panel->name);
  emsc_HeapFree(panel->pageWindow);
  emsc_HeapFree(panel->dataWindow);
  emsc_HeapFree(panel);
} TAVIRON_GUARD_QUIET_VOID

void emap_PanelsDelete(Emap_PanelSet *set, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!set) return;
  if (set->panels)
    for (int32_t i = 0; i < set->count; ++i) emap_PanelDelete(set->panels[i]);
  emsc_HeapFree(set->panels);
  emsc_HeapFree(set);
} TAVIRON_GUARD_VOID(err)

int32_t emap_PanelNumGet(const char *fileName, const char *outputKind, double scale, int32_t abutting,
                         const char *colorName, const char *unitsName, double dotsPerUnit, double width,
                         double height, int32_t mode, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_PanelNumGet";
  lower::Clear(err);
  const std::string file = fileName ? fileName : "";
  if (!fileName || !estr_IsFile(fileName)) {
    lower::Report(err, kReporter, 2, "%s", ("File " + file + " does not exist!\n").c_str());
    return -1;
  }
  lower::CalleeReport inner;
  lower::Owned<Emap_Composition, emap_CompositionDelete> composition(emap_CompositionParse(fileName, &inner));
  if (!composition) {
    lower::ReportChained(err, inner, kReporter, 3, "%s", ("File " + file + " is Not a Map Composition!\n").c_str());
    return -1;
  }
  inner.Drop();
  const std::string kind = outputKind ? outputKind : "";
  lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete> header(
      kind == "file" || kind == "geopdf" || kind == "eps"
          ? emap_PlotFileHeaderForFile(colorName, unitsName, dotsPerUnit, width, height, &inner)
          : emap_PlotFileHeaderPDFGet(outputKind, &inner));
  if (!header) {
    lower::ReportChained(err, inner, kReporter, 3, "%s", "Unable to parse the plot header configuration\n");
    return -1;
  }
  inner.Drop();
  composition->width *= scale;
  composition->height *= scale;
  if (scale != 1.0) {
    for (Emap_Frame *frame = composition->frames; frame; frame = frame->next) {
      frame->width *= scale;
      frame->height *= scale;
      frame->x *= scale;
      frame->y *= scale;
    }
  }
  lower::Owned<Emap_PanelSet, emap_PanelsDelete> set(
      emap_PanelsSplit(header.get(), composition.get(), 0, nullptr, 0, abutting, 0, mode, 0, scale, &inner));
  if (!set || set->count == 0) {
    lower::ReportChained(err, inner, kReporter, 4, "%s", "Empty map file");
    return -1;
  }
  return set->count + (abutting && set->count > 1 ? 1 : 0);
} TAVIRON_GUARD(err, -1)

double emap_BestFit(const Emap_PlotFileHeader *header, const Emap_Composition *composition, int32_t mode,
                    Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!header || !composition) return 0.0;
  const double w = composition->width, h = composition->height;
  const double dW = header->dotsDensityWidth, dH = header->dotsDensityHeight;
  const double TW = header->totalWidthDots, TH = header->totalHeightDots;
  // A quotient that cannot be taken (no size, no density) fits nothing.
  auto fit = [](double dots, double length) {
    const double q = dots / length;
    return std::isfinite(q) && q > 0 ? q : 0.0;
  };
  double upright = 0, turned = 0;
  if (Upright(mode)) {
    upright = fit(TW, dW * w);
    if (TH != 0) upright = std::min(upright, fit(TH, dH * h));
  }
  if (Turnable(mode)) {
    turned = fit(TW, dW * h);
    if (TH != 0) turned = std::min(turned, fit(TH, dH * w));
  }
  return std::trunc(1000 * std::max(upright, turned)) / 1000;
} TAVIRON_GUARD(err, 0.0)

} // extern "C"
