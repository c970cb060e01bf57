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

// A product of lengths and densities that lies within rounding of a whole number is that number:
// a map of 0.2 m at 10,000 dots per metre is 2000 dots, however the product rounds.
bool NearWhole(double value, double &whole) {
  whole = std::round(value);
  return std::fabs(value - whole) <= 1e-9 * std::max(1.0, std::fabs(value));
}

// Two centimetres in dots at a density in dots per metre, rounded half away from zero.
int64_t Overlap(double density) {
  return std::min<int64_t>(std::llround(std::min(0.02 * density, 2147483647.0)), INT32_MAX);
}

int32_t Clamp32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The map's length in dots; false when it cannot be counted in 32 bits, or when the length or the
// density is negative (two of them would make a count of a map that is none).
bool Dots(double metres, double density, int64_t &dots) {
  if (!(metres >= 0) || !(density >= 0)) return false;
  const double product = metres * density;
  double value = 0;
  if (!NearWhole(product, value)) value = std::ceil(product);
  if (!(value >= 0) || value > static_cast<double>(INT32_MAX)) return false;
  dots = static_cast<int64_t>(value);
  return true;
}

// Everything along the printer's two axes: its printable lengths (0: unbounded) and the map's
// lengths in dots, upright (its width across the printer) or turned (its height across). Each
// length of the map is counted at the density of the printer's axis it lies along.
struct Layout {
  int64_t TW = 0, TH = 0;
  int64_t W = 0, H = 0;   // the map as laid out
  int64_t Wt = 0, Ht = 0; // the map turned
  int64_t nx = 1, ny = 1;
  int64_t pw = 0, ph = 0; // the step of the panels
  int64_t ox = 0, oy = 0; // the overlap of neighbouring pages
  bool turned = false;
  bool pageTurned = false; // a PostScript device turns the page: the header's sizes are exchanged
};

struct Grid {
  int64_t nx = 1, ny = 1;
  int64_t Count() const { return nx * ny; }
};

// The panels a map of W by H dots takes with steps sw and sh along the printer's bounded axes.
Grid GridOf(const Layout &l, int64_t W, int64_t H, int64_t sw, int64_t sh) {
  return {l.TW ? Cover(W, sw) : 1, l.TH ? Cover(H, sh) : 1};
}

// The step along one bounded axis: the printable length less the overlap. A printable length
// that the overlap would leave empty (or less) is used whole, without overlap: the panels abut.
void Step(int64_t total, int64_t &step, int64_t &overlap) {
  step = total - overlap;
  if (step <= 0) {
    step = total;
    overlap = 0;
  }
}

// Chooses the grid and orientation: upright, turned when the mode asks for it or it takes fewer
// pages (or a tall map fits across an unbounded roll), and again with the overlap when there is
// more than one page. The overlap belongs to the printer's axes, whichever way the map lies.
void Plan(Layout &l, const Emap_PlotFileHeader &header, int32_t mode, bool abutting, bool tall) {
  auto choose = [&](int64_t sw, int64_t sh, bool first) {
    int64_t n = 1;
    Grid chosen;
    l.turned = false;
    if (Upright(mode)) {
      chosen = GridOf(l, l.W, l.H, sw, sh);
      n = chosen.Count();
    }
    if (Turnable(mode)) {
      const Grid turned = GridOf(l, l.Wt, l.Ht, sw, sh);
      if (turned.Count() < n || mode == EMAP_PANELS_TURNED ||
          (first && l.TH == 0 && tall && l.TW != 0 && l.Wt < l.TW)) {
        chosen = turned;
        l.turned = true;
      }
    }
    l.nx = chosen.nx;
    l.ny = chosen.ny;
  };
  choose(l.TW, l.TH, true);
  if ((l.nx > 1 || l.ny > 1) && !abutting) {
    l.ox = Overlap(header.dotsDensityWidth);
    l.oy = Overlap(header.dotsDensityHeight);
    int64_t sw = 0, sh = 0;
    if (l.TW) Step(l.TW, sw, l.ox);
    if (l.TH) Step(l.TH, sh, l.oy);
    choose(sw, sh, false);
    l.pw = sw;
    l.ph = sh;
  } else if (l.nx > 1 || l.ny > 1) {
    l.pw = l.TW;
    l.ph = l.TH;
  }
  if (l.turned) {
    l.W = l.Wt;
    l.H = l.Ht;
  }
  // An unbounded axis holds the map whole.
  if (!l.TW) l.pw = l.W;
  if (!l.TH) l.ph = l.H;
  if (l.nx == 1 && l.ny == 1) {
    l.pw = l.W;
    l.ph = l.H;
    l.ox = l.oy = 0;
  }
  // A PostScript device turns the page instead of the map: the map keeps its axes, which are
  // now the page's, and the printer's lengths, steps and overlaps change places.
  if (l.turned && header.postScriptLevel != 0) {
    l.pageTurned = true;
    std::swap(l.TW, l.TH);
    std::swap(l.W, l.H);
    std::swap(l.pw, l.ph);
    std::swap(l.nx, l.ny);
    std::swap(l.ox, l.oy);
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
      !Dots(composition->height, header->dotsDensityHeight, l.H) ||
      !Dots(composition->height, header->dotsDensityWidth, l.Wt) ||
      !Dots(composition->width, header->dotsDensityHeight, l.Ht)) {
    lower::Report(err, kSplitReporter, 1, "A map of %g by %g m at %g by %g dots per metre cannot be split",
                  composition->width, composition->height, header->dotsDensityWidth, header->dotsDensityHeight);
    return nullptr;
  }
  l.TW = header->totalWidthDots;
  l.TH = header->totalHeightDots;
  l.pw = l.W;
  l.ph = l.H;
  if (l.W > 0 && l.H > 0) {
    Plan(l, *header, mode, abutting != 0, composition->width < composition->height);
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
  if (w < 0 || h < 0 || dW < 0 || dH < 0) return 0.0; // no map, or no printer, to fit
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
  // Cut to three decimals; a fit within rounding of a whole thousandth is that thousandth, as the
  // splitter counts a length within rounding of a whole dot as that dot.
  const double best = std::max(upright, turned);
  const double thousandths = 1000 * best;
  if (!std::isfinite(thousandths)) return best; // so large a scale has no thousandths to cut
  double whole = 0;
  if (!NearWhole(thousandths, whole)) whole = std::trunc(thousandths);
  return whole / 1000;
} TAVIRON_GUARD(err, 0.0)

} // extern "C"
