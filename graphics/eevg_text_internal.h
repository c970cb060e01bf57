// What the text files of the renderer share: the text path, the layout passes and the checked
// calls of the font servers.
#ifndef TAVIRON_GRAPHICS_EEVG_TEXT_INTERNAL_H
#define TAVIRON_GRAPHICS_EEVG_TEXT_INTERNAL_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <unordered_map>

#include "eevg.h"
#include "eevg_fontserver.h"
#include "eevg_internal.h"
#include "emsc.h"
#include "ownership.h"

// A polyline in sub-pixels that text is laid along, and the walk along it.
struct Eevg_TextPath {
  Eevg_Drawing *drawing; // borrowed
  int32_t segment;       // the segment the pen is on (its first point)
  double penX, penY;     // sub-pixels
  double sideX, sideY;   // the pen reached by the last step less the character's side space
  double dirX, dirY;     // unit vector of the current segment
  double remaining;      // length left on the current segment, font units
  int32_t alignment;     // 0 start, 1 centre, 2 end
  int32_t pointCount;
  const int32_t *points; // borrowed from the caller
  int32_t workCount;
  const int32_t *work;   // the points offset by the pass
  Eevg_TextPath *walker; // the line walker in use
};

namespace taviron::graphics::text {

// How the engine's work arrays grow: to the size asked, no further (they keep the size of the
// largest text so far), at most 2^28 entries.
inline constexpr lower::Growth kWorkGrowth{.first = 16, .limit = 1 << 28, .exact = true};

// A result matrix of doubles as the measurements write it: element (row, column).
using ResultView = lower::PointView;
// A view of a matrix of doubles of at least minRows rows; false for anything else.
inline bool ViewResult(Egda_BaseData *matrix, int32_t minRows, ResultView &view) {
  return lower::ViewPoints(matrix, view, minRows);
}

inline constexpr Eevg_DeviceColor kNoColour{0, 0, 0, 0, 0};

// The reports of the text calls (both engines) on what they are given.
inline constexpr const char *kNullStyle = "NULL Eevg Text Style Pointer";
inline constexpr const char *kNullFillStyle = "NULL Eevg charFillStyle Pointer";
inline constexpr const char *kNullLocation = "NULL Eevg Text Location Pointer";
inline constexpr const char *kNullText = "NULL Eevg Text Pointer";
inline constexpr const char *kNoControls = "Unable to initialize text controls";

// Empties the drawing's point buffers and the glyph sink for the outline of one character.
inline void StartGlyphOutline(Eevg_Drawing &d) {
  d.path.pointCount = 0;
  d.path.polygonCount = 0;
  d.path.polygonStarts[0] = 0;
  d.text.penX = d.text.penY = 0;
  d.text.sinkPoints = d.text.sinkContours = 0;
}

// A style's colour as the rasteriser carries it (zero for none).
inline Eevg_DeviceColor DeviceColour(const Eevg_Color *c) {
  return c ? Eevg_DeviceColor{c->red, c->green, c->blue, c->index, c->opacity} : kNoColour;
}

// What loads a font into a font table: eevg_TextFontGet (font servers) or eevg_FFReference
// (outline-font files).
//
// The tables (the control record's, shared by every drawing, and any other a caller hands in) are
// read and filled by the loaders from any thread: a lookup holds this lock shared; a load holds it
// alone from its second lookup (another thread may have loaded the font meanwhile) until its slot
// is filled and counted. A slot once filled is not changed while its font is loaded.
std::shared_mutex &FontTableMutex();
using FontLoader = int32_t (*)(const char *fontFileName, uint8_t *fontTable, int32_t *used,
                               int32_t capacity, Eerr_ErrorReport **err);

// Prepares the drawing's text controls for the style, loading its font ("Unable to Load Font",
// code 4, under eevg_InitializeTextControls). False after a report.
bool PrepareTextControls(Eevg_Drawing *drawing, Eevg_TextStyle *style, Eerr_ErrorReport **err,
                         FontLoader load = eevg_TextFontGet);

// The drawing's text controls as a text call found them, put back unless the call is done
// (Done(0)): a call refused after it prepared them (or left by an exception) leaves the controls
// the last text call prepared, never the style it was refused with, which its caller may free.
// The block the device filled for the glyphs stays the one the call left (the old one may be
// freed).
class ControlsAsFound {
 public:
  explicit ControlsAsFound(Eevg_Drawing *drawing) : drawing_(drawing) {
    if (drawing) found_ = drawing->text;
  }
  ~ControlsAsFound() {
    if (!drawing_) return;
    Eevg_RGBPixelRect *block = drawing_->text.glyphBlock;
    drawing_->text = found_;
    drawing_->text.glyphBlock = block;
  }
  ControlsAsFound(const ControlsAsFound &) = delete;
  ControlsAsFound &operator=(const ControlsAsFound &) = delete;
  // The call's status, 0 when it is done: the controls it prepared are kept then.
  int32_t Done(int32_t status) {
    if (status == 0) drawing_ = nullptr;
    return status;
  }

 private:
  Eevg_Drawing *drawing_;
  Eevg_TextControls found_{};
};

// The switches, colours, fill pattern and outline width of a main drawing pass, from the style's
// character fill style (and shadow switch): the glyph fill colour is the line state's first, the
// outline width in the view's sub-pixels as the output draws it.
void MainPassColours(Eevg_TextControls &text, Eevg_LineState &line, const Eevg_View &view,
                     const Eevg_Output &output);

// The first baseline of point text in sub-pixels (two points) for the paragraph's width, height
// and first-line ascent (world units), aligned and turned by the style about the location; false
// for an alignment the text calls do not know, and for a location or turn that puts the baseline
// nowhere (a coordinate or angle that is no number): such text has no place to be drawn.
bool PointBaseline(const Eevg_View &view, const Eevg_TextStyle *style, const Eevg_Coord *at,
                   double width, double height, double ascent, int32_t *points);

// Where a glyph's fill or outline failures are reported: the reporter, codes and messages (each
// message may take the character as "%u").
struct GlyphReports {
  const char *reporter;
  int32_t fillCode;
  const char *fill;
  int32_t traceCode;
  const char *trace;
  int32_t memoryCode;
  const char *memory;
};
// What glyphs are painted with: the path buffer that holds the glyph, the text controls (the
// switches, outline width, text colours and fill order), the line state (its first colour fills)
// and the wide pen, whose rasteriser fills and whose builder traces.
struct GlyphCanvas {
  Eevg_PathBuffer &path;
  Eevg_TextControls &text;
  const Eevg_LineState &line;
  Eevg_WidePen pen;
};
inline GlyphCanvas GlyphCanvasOf(Eevg_Drawing &drawing) {
  return {drawing.path, drawing.text, drawing.line, WidePenOf(drawing)};
}

// Fills and outlines the glyph held in the canvas's path buffer (sub-pixels, one start per
// contour and a closing start) by the text controls' switches, colours and fill order (without
// the fill when withFill is false); glyphs outside the clip window are skipped, glyphs far beyond
// it cut to it. 0, or -1 with a report.
int32_t PaintGlyph(const GlyphCanvas &canvas, char16_t character, const GlyphReports &reports,
                   Eerr_ErrorReport **err, bool withFill = true);

// ---------------------------------------------------------------------------------------------
// The glyph cache

// What makes a glyph's outline apart from where it is drawn: the font (its slot's server number
// and handle), the character, the mapping of the font onto the page and the curve flattening.
struct GlyphShape {
  int32_t server, handle;
  uint32_t character;
  int32_t flatness, curveShift, curveSecond;
  double matrix[6];
};
static_assert(sizeof(GlyphShape) == 6 * sizeof(int32_t) + 6 * sizeof(double), "no padding in the key");

// A glyph cached for an origin's phase: (phaseX, phaseY) is the origin modulo 8 sub-pixels, even
// (origins are rounded to the filler's quarter-pixel grid).
struct GlyphKey {
  GlyphShape shape;
  int32_t phaseX, phaseY;
  bool operator==(const GlyphKey &other) const;
};
struct GlyphKeyHash {
  std::size_t operator()(const GlyphKey &key) const;
};

// The coverage of a glyph's pixels as the filler gives it (16 a sample, 255 for a pixel covered
// whole; row after row from the bottom) and where its lower-left pixel lies from the pixel of
// the glyph's origin. An empty glyph has no pixels.
struct GlyphMask {
  GlyphKey key{}; // the glyph and phase it was made for
  int32_t left = 0, bottom = 0, width = 0, height = 0;
  int32_t stride = 0; // bytes from row to row, uncovered pixels beyond the width
  std::unique_ptr<uint8_t[]> cover;
  // The covered pixels of each row as pieces, left to right, for writers that go pixel by pixel:
  // a run of `count` pixels covered whole from `column`, or (count below 0) one pixel partly
  // covered by -count samples (coverage 16 a sample); a piece of count 0 ends each row. Row r's
  // pieces are pieces[rows[r]] up to pieces[rows[r + 1]]. Null when the mask has none (the
  // coverage is read instead). Both lie in one block (the rows, then the pieces), so that a
  // glyph drawn again finds its pieces beside its rows.
  struct Piece {
    uint16_t column;
    int16_t count;
  };
  std::unique_ptr<unsigned char[]> lists;
  const int32_t *rows = nullptr;
  const Piece *pieces = nullptr;
  int32_t pieceCount = 0;
  std::size_t Bytes() const;
};

// A component blended as the anti-aliased dot writer blends it: (paint * a + old * (255 - a)) /
// 255, given paint * a and keep = 255 - a, with a, the paint and the old component within
// 0..255. The division is a multiply and a shift, exact for sums up to 255 * 255.
inline uint32_t BlendComponent(uint32_t paintPart, uint32_t keep, uint32_t old) {
  return (paintPart + old * keep) * 0x8081u >> 23;
}

// The glyphs kept, at most `capacity` bytes of them (their counts and their bookkeeping), the
// least recently used leaving first. Thread-safe: finds share the lock, and only keeping and
// forgetting take it alone; a glyph found stays valid for its holder after it leaves.
//
// Finds do not reorder the list (they share the lock): each marks its glyph with the keeper's
// clock, which every keep moves on. When room is made, a glyph at the end found since it took its
// place goes back to the front instead of leaving (a second chance); the first one not found
// since leaves.
class GlyphCache {
 public:
  explicit GlyphCache(std::size_t capacity) : capacity_(capacity) {}
  std::shared_ptr<const GlyphMask> Find(const GlyphKey &key);
  // Keeps the glyph (replacing one of the same key); one larger than the whole cache is not kept.
  void Keep(const GlyphKey &key, std::shared_ptr<const GlyphMask> mask);
  // Drops every glyph of the font.
  void Forget(int32_t server, int32_t handle);
  std::size_t Bytes() const;
  std::size_t Count() const;
  // Moved on by every Forget: a glyph held outside the cache from an earlier generation may be
  // of a font freed since.
  uint64_t Generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  struct Entry {
    Entry(const GlyphKey &k, std::shared_ptr<const GlyphMask> m, uint64_t now)
        : key(k), mask(std::move(m)), placed(now) {}
    GlyphKey key;
    std::shared_ptr<const GlyphMask> mask;
    uint64_t placed;                       // the clock when it took its place in the list
    std::atomic<uint64_t> found{0};        // the clock at its last find
  };
  void Drop(std::list<Entry>::iterator entry);
  mutable std::shared_mutex mutex_;
  std::list<Entry> entries_; // the most recently placed first
  std::unordered_map<GlyphKey, std::list<Entry>::iterator, GlyphKeyHash> index_;
  std::size_t bytes_ = 0;
  uint64_t clock_ = 1; // moved on by every keep, read by finds under the shared lock
  std::atomic<uint64_t> generation_{1};
  const std::size_t capacity_;
};

// The process's glyph cache (EEVG_GLYPH_CACHE_BYTES).
GlyphCache &Glyphs();

// Puts the glyph's outline into the canvas's emptied path buffer with its origin at (x, y)
// sub-pixels (one start per contour and a closing start); the context holds what the text engine
// asks its font server with. False after a report.
struct GlyphOutline {
  bool (*make)(void *context, double x, double y, Eerr_ErrorReport **err);
  void *context;
};

// How the text engines draw glyphs: from the glyph cache (the default), or, for tests, the plain
// way at the glyph's own origin or at the origin rounded as the cache rounds it.
enum GlyphDrawing : int32_t { kCachedGlyphs = 0, kPlainGlyphs = 1, kPlainSnappedGlyphs = 2 };

// The even sub-pixel nearest the coordinate (halves up), within the rasteriser's safe range;
// false beyond it (and for NaN).
bool SnapOrigin(double value, int32_t &snapped);

// Draws the glyph with its origin at (x, y) sub-pixels by the drawing's switches, colours and
// fill order: its fill from the glyph cache with the origin rounded to the filler's sample grid
// (made by the outline and the scan filler when missing), its outline traced from the outline at
// that origin. Where the cache cannot serve (a device that takes polygons, no fill, a glyph
// wider than the device or beyond the safe range) the glyph is outlined at (x, y) and painted
// as PaintGlyph does. 0, or -1 with a report.
int32_t DrawGlyph(const GlyphCanvas &canvas, const GlyphShape &shape, double x, double y,
                  const GlyphOutline &outline, const GlyphReports &reports, Eerr_ErrorReport **err);
// True when every character is below 32 (an empty text too).
bool OnlyControls(const char16_t *text);
template <typename Char> bool OnlyControlChars(const Char *text) {
  for (; *text; ++text)
    if (static_cast<uint32_t>(static_cast<std::make_unsigned_t<Char>>(*text)) >= 32) return false;
  return true;
}
// The number of position columns the text fills: its characters less one per CR LF or LF CR
// pair, plus one (every line's end position, line breaks taking none).
int32_t PositionColumns(const char16_t *text);

// The drawing's point buffers set aside while glyph outlines use fresh ones; put back (the fresh
// ones freed) when the holder goes.
class PointsAside {
 public:
  explicit PointsAside(Eevg_Drawing *d) : d_(d) {}
  PointsAside(const PointsAside &) = delete;
  PointsAside &operator=(const PointsAside &) = delete;
  bool Move(Eerr_ErrorReport **err) {
    eevg_MovePointsToLocalPointers(d_, err, &polygonCount_, &startCapacity_, &starts_, &pointCount_,
                                   &pointCapacity_, &points_);
    moved_ = !(err && *err) && points_ && starts_;
    return moved_;
  }
  ~PointsAside() {
    if (!moved_) return;
    emsc_HeapFree(d_->path.points);
    emsc_HeapFree(d_->path.polygonStarts);
    d_->path.points = points_;
    d_->path.polygonStarts = starts_;
    d_->path.pointCount = pointCount_;
    d_->path.pointCapacity = pointCapacity_;
    d_->path.polygonCount = polygonCount_;
    d_->path.polygonStartCapacity = startCapacity_;
  }
  // Every point set aside, and the first part of them.
  const int32_t *All(int32_t &count) const {
    count = pointCount_;
    return points_;
  }
  const int32_t *FirstPart(int32_t &count) const {
    count = polygonCount_ > 0 ? std::clamp(starts_[1] - starts_[0], 0, pointCount_) : 0;
    return count > 0 ? points_ + 2 * static_cast<std::ptrdiff_t>(starts_[0]) : nullptr;
  }

 private:
  Eevg_Drawing *d_;
  bool moved_ = false;
  int32_t polygonCount_ = 0, startCapacity_ = 0, pointCount_ = 0, pointCapacity_ = 0;
  int32_t *starts_ = nullptr, *points_ = nullptr;
};

// The engine's passes over a text path; each returns 0, or -1 with a report.
int32_t DrawPass(Eevg_Drawing *drawing, const char16_t *text, Eevg_TextPath *path,
                 Eerr_ErrorReport **err);
// Writes the positions that fall inside the view; *written gets the columns filled.
int32_t PositionPass(Eevg_Drawing *drawing, const char16_t *text, Eevg_TextPath *path,
                     const ResultView &view, int32_t *written, Eerr_ErrorReport **err);
// box: min x, min y, max x, max y in sub-pixels.
int32_t BoxPass(Eevg_Drawing *drawing, const char16_t *text, Eevg_TextPath *path, int32_t *box,
                Eerr_ErrorReport **err);

// The paragraph's width, height and first-line ascent in world units (the text controls
// prepared). False after a report.
bool ParagraphSize(Eevg_Drawing *drawing, const char16_t *text, double &width, double &height,
                   double &ascent, Eerr_ErrorReport **err);

// The font's server with its values checked (the text controls prepared). Each returns false
// after a report.
Eevg_FontServer *ServerOf(const Eevg_Drawing *drawing, Eerr_ErrorReport **err);
// The em value in font units: positive.
bool ServerEm(Eevg_Drawing *drawing, int32_t &em, Eerr_ErrorReport **err);
// Ascent and descent in sub-pixels: not negative.
bool ServerLineMetrics(Eevg_Drawing *drawing, double &ascent, double &descent,
                       Eerr_ErrorReport **err);
// A width or side space in font units, truncated: a finite number within +-2^30.
bool ServerUnits(const Eevg_Drawing *drawing, double value, const char *what, int32_t &units,
                 Eerr_ErrorReport **err);
// Asks the server for the glyph's outline into the drawing's emptied point buffers and closes
// them (one start per contour, a closing start equal to the point count). Refuses an outline
// that does not match what came through the outline sink.
bool ServerOutline(Eevg_Drawing *drawing, char16_t character, Eerr_ErrorReport **err);

} // namespace taviron::graphics::text

#endif
