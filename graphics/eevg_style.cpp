// The renderer's style objects: colours, coordinates, alignments, dashes, line descriptions and
// compositions, arrow ends, line, fill and text styles, their designs, and the opacity dither.
#include <mutex>
#include <cstring>

#include "eevg.h"
#include "eevg_designs_internal.h"
#include "efio.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::eevg;

namespace {

// The style structs here come from this helper, which leans on emsc_HeapMalloc handing back zeroed
// memory. That is why the creators set only their non-zero defaults and the copy and free routines
// can test a fresh record's pointers for null. It returns null on failure and reports nothing
// itself.
template <typename T> T *New() { return static_cast<T *>(emsc_HeapMalloc(sizeof(T))); }

// A new zeroed record, or a report "Error allocating <what>" (code 1).
template <typename T> T *Create(const char *reporter, const char *what, Eerr_ErrorReport **err) {
  // Clearing first means that a report found after the call belongs to this call and not to an
  // earlier one. The err argument may be null, as some callers in this file pass nullptr.
  lower::Clear(err);
  T *record = New<T>();
  if (!record) lower::Report(err, reporter, 1, "Error allocating %s", what);
  return record;
}

// The copy of the small records: every field, into a destination made when missing.
template <typename T>
T *CopyRecord(const T *source, T *destination, const char *reporter, const char *type,
              T *(*create)(Eerr_ErrorReport **), const char *createName, Eerr_ErrorReport **err) {
  // The copy is a plain memcpy, so it suits only records that own no other allocation. Line
  // descriptions own a colour and therefore have their own copy routine. A null source leaves the
  // destination as it was and returns it, so a non-null result alone does not prove that a copy
  // took place.
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input %s", type);
    return destination;
  }
  if (!destination) {
    // The creator gets its own report because it clears whatever it is handed. Its failure is then
    // reported under this reporter's name with code 2.
    Eerr_ErrorReport *inner = nullptr;
    destination = create(&inner);
    if (!destination) {
      lower::ReportCallee(err, inner, reporter, 2, createName);
      return nullptr;
    }
  }
  // Copying a record onto itself is skipped, because memcpy requires source and destination not to
  // overlap.
  if (destination != source) std::memcpy(destination, source, sizeof(T));
  return destination;
}

// Defines the design (its nested designs first); a failure is reported as code 1.
Emif_Design *Define(const taviron::record::Design &stored, Emif_Dictionary *dictionary, const char *reporter,
                    Eerr_ErrorReport **err) {
  // All the DesignDefine entry points come through here and differ only in the stored design and
  // the reporter name. A null result means the definition failed.
  lower::Clear(err);
  lower::CalleeReport inner;
  Emif_Design *design = taviron::record::Define(stored, dictionary, &inner);
  if (!design) lower::ReportCallee(err, inner, reporter, 1, "emif_DefineObject");
  return design;
}

// Only the value 1 counts as true, so a flag of 2 or -1 prints as "false".
const char *TrueFalse(int32_t flag) { return flag == 1 ? "true" : "false"; }

// Releases the colours but neither the array nor the count. It must run while count still
// describes data, before the entries are zeroed or the array is freed, or the colour pointers are
// lost. A negative count or a missing array makes the loop do nothing.
void FreeCompositionColours(Eevg_LineComposition *composition) {
  for (int32_t i = 0; i < composition->count && composition->data; ++i)
    eevg_ColorFree(&composition->data[i].color);
}

// Threshold of pixel (x mod 5, y mod 5) in the opacity dither: drawn at levels from it up.
constexpr uint8_t kDither[5][5] = {{1, 14, 8, 16, 3},
                                   {18, 12, 22, 10, 20},
                                   {6, 24, 5, 25, 7},
                                   {21, 11, 23, 13, 19},
                                   {4, 17, 9, 15, 2}};

// Scales an opacity of 0 to 255 to a level of 0 to 25, dropping the fraction: 128 gives 12.55 and
// so 12, and 10 gives 0.98 and so 0. The lowest threshold in kDither is 1, so level 0 draws
// nothing, while level 25 draws every pixel. Each threshold from 1 to 25 occurs once, so level n
// draws n pixels of each 5 by 5 block.
int32_t DitherLevel(int32_t opacity) {
  const int32_t level = static_cast<int32_t>(opacity / 255.0 * 25.0);
  // Opacities outside the range are clamped, so the result can index the 26 tile slots directly.
  // An opacity of 300 computes to 29 and becomes 25.
  return level < 0 ? 0 : (level > 25 ? 25 : level);
}

// The remainder in C++ takes the sign of the dividend, so -1 % 5 is -1. Adding 5 and reducing
// again gives 4, which keeps the pattern continuous across zero and the table index within 0 to 4.
int32_t Mod5(int32_t value) { return ((value % 5) + 5) % 5; }

// Cache of dither tiles indexed by level, filled by eevg_OpacityTileCreate under its mutex.
// Nothing in this file frees it, so the tiles outlive the calls that made them.
Egda_BaseDataStack *tileStack = nullptr;

} // namespace

extern "C" {

// ---- Coordinates ---------------------------------------------------------------------------

Eevg_Coord *eevg_CoordCreate(Eerr_ErrorReport **err) try {
  return Create<Eevg_Coord>("eevg_CoordCreate", "Coord", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_Coord *eevg_CoordCopy(const Eevg_Coord *source, Eevg_Coord *destination,
                           Eerr_ErrorReport **err) try {
  return CopyRecord(source, destination, "eevg_CoordCopy", "Eevg_Coord", eevg_CoordCreate,
                    "eevg_CoordCreate", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eevg_CoordDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kCoordDesign, dictionary, "eevg_CoordDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_CoordFree(Eevg_Coord **coord) try {
  // Takes the address of the caller's pointer, as the other frees of single records do. Both a
  // null address and a null record are accepted, so owners can free optional members without
  // testing them first.
  if (coord && *coord) emsc_HeapFreeEx(coord);
} TAVIRON_GUARD_QUIET_VOID

void free_Local_Data(void *data) try {
  // Takes the block itself and not the address of a pointer, so the caller's variable still holds
  // the old address afterwards and must not be used again.
  if (data) emsc_HeapFree(data);
} TAVIRON_GUARD_QUIET_VOID

// ---- Alignments ----------------------------------------------------------------------------

Eevg_Align *eevg_AlignCreate(Eerr_ErrorReport **err) try {
  Eevg_Align *align = Create<Eevg_Align>("eevg_AlignCreate", "Align", err);
  if (align) {
    // Both axes are set explicitly, so the centred default does not depend on the numbers behind
    // the constants.
    align->yalign = EEVG_YCENTER;
    align->xalign = EEVG_XCENTER;
  }
  return align;
} TAVIRON_GUARD(err, nullptr)

Eevg_Align *eevg_AlignCopy(const Eevg_Align *source, Eevg_Align *destination,
                           Eerr_ErrorReport **err) try {
  return CopyRecord(source, destination, "eevg_AlignCopy", "Eevg_Align", eevg_AlignCreate,
                    "eevg_AlignCreate", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eevg_AlignDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kAlignDesign, dictionary, "eevg_AlignDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_AlignFree(Eevg_Align **align) try {
  if (align && *align) emsc_HeapFreeEx(align);
} TAVIRON_GUARD_QUIET_VOID

// ---- Colours -------------------------------------------------------------------------------

Eevg_Color *eevg_ColorCreate(Eerr_ErrorReport **err) try {
  Eevg_Color *color = Create<Eevg_Color>("eevg_ColorCreate", "Color", err);
  // A zeroed opacity would give dither level 0, at which no pixel is drawn. A new colour therefore
  // starts fully opaque.
  if (color) color->opacity = 255;
  return color;
} TAVIRON_GUARD(err, nullptr)

Eevg_Color *eevg_ColorCopy(const Eevg_Color *source, Eevg_Color *destination,
                           Eerr_ErrorReport **err) try {
  return CopyRecord(source, destination, "eevg_ColorCopy", "Eevg_Color", eevg_ColorCreate,
                    "eevg_ColorCreate", err);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eevg_ColorDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kColorDesign, dictionary, "eevg_ColorDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_ColorFree(Eevg_Color **color) try {
  if (color && *color) emsc_HeapFreeEx(color);
} TAVIRON_GUARD_QUIET_VOID

// ---- Dash segments and patterns ------------------------------------------------------------

Eevg_LinePatternSegment *eevg_LinePatternSegmentCreate(Eerr_ErrorReport **err) try {
  return Create<Eevg_LinePatternSegment>("eevg_LinePatternSegmentCreate", "LinePatternSegment", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_LinePatternSegment *eevg_LinePatternSegmentCopy(const Eevg_LinePatternSegment *source,
                                                     Eevg_LinePatternSegment *destination,
                                                     Eerr_ErrorReport **err) try {
  return CopyRecord(source, destination, "eevg_LinePatternSegmentCopy", "Eevg_LinePatternSegment",
                    eevg_LinePatternSegmentCreate, "eevg_LinePatternSegmentCreate", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_LinePatternSegmentPrint(const Eevg_LinePatternSegment *segment, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("LinePatternSegment:\n");
  if (!segment) return;
  efio_Printf("   lineMark - %lg\n", segment->lineMark);
  efio_Printf("   lineSpace - %lg\n", segment->lineSpace);
} TAVIRON_GUARD_VOID(err)

int32_t eevg_LinePatternSegmentCompare(const Eevg_LinePatternSegment *a,
                                       const Eevg_LinePatternSegment *b, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Two null segments count as equal, and a null against a real segment does not. The same rule
  // holds for patterns and arrow ends.
  if (!a || !b) return !a && !b ? 1 : 0;
  // The doubles are compared exactly, without a tolerance, so lengths that differ only by rounding
  // are unequal.
  return a->lineMark == b->lineMark && a->lineSpace == b->lineSpace ? 1 : 0;
} TAVIRON_GUARD(err, 0)

Emif_Design *eevg_LinePatternSegmentDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kSegmentDesign, dictionary, "eevg_LinePatternSegmentDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_LinePatternSegmentFree(Eevg_LinePatternSegment **segment) try {
  if (segment && *segment) emsc_HeapFreeEx(segment);
} TAVIRON_GUARD_QUIET_VOID

Eevg_LinePattern *eevg_LinePatternCreate(int32_t count, Eevg_LinePattern *pattern,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LinePatternCreate";
  // Sizes a pattern that the caller already owns instead of allocating the struct. On success the
  // same pointer comes back with exactly count zeroed segments, and earlier values are discarded
  // even when the count stays the same. A null result means an error, and the pattern then keeps
  // its former content.
  lower::Clear(err);
  if (!pattern) {
    lower::Report(err, reporter, 3, "Invalid input Eevg_LinePattern");
    return nullptr;
  }
  if (count < 0) {
    lower::Report(err, reporter, 2, "Count is less than 0");
    return nullptr;
  }
  // Zero is a valid request that empties the pattern, so the result is the pattern itself and not
  // null.
  if (count == 0) {
    eevg_LinePatternFree(pattern);
    return pattern;
  }
  // An array of the right length is reused, so asking for 3 segments in a pattern of 3 only zeroes
  // them.
  if (count != pattern->count || !pattern->data) {
    // The new array first: a pattern whose array cannot be made keeps the one it has.
    auto *data = lower::HeapNewArray<Eevg_LinePatternSegment>(count); // null past the largest block
    if (!data) {
      lower::Report(err, reporter, 1, "Error allocating linePattern->data");
      return nullptr;
    }
    // The free also resets count to 0, so count has to be set again below, after the new array is
    // in place.
    eevg_LinePatternFree(pattern);
    pattern->data = data;
  }
  std::memset(pattern->data, 0, static_cast<std::size_t>(count) * sizeof(Eevg_LinePatternSegment));
  pattern->count = count;
  return pattern;
} TAVIRON_GUARD(err, nullptr)

Eevg_LinePattern *eevg_LinePatternCopy(const Eevg_LinePattern *source,
                                       Eevg_LinePattern *destination, int32_t shrink,
                                       Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LinePatternCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eevg_LinePattern");
    return destination;
  }
  if (!destination) {
    lower::Report(err, reporter, 2, "Invalid output Eevg_LinePattern");
    return nullptr;
  }
  // Without this test, copying a pattern onto itself could reach the resize below, which frees or
  // zeroes the segments about to be read.
  if (source == destination) return destination;
  // A source with a negative count or no array is treated as empty, so the loop below never reads
  // through a null array.
  const int32_t count = source->count > 0 && source->data ? source->count : 0;
  // A destination whose count names segments it has no array for gets a new array.
  if (destination->count < count || (count > 0 && !destination->data) ||
      (destination->count > count && shrink)) {
    // Without shrink, a longer destination keeps its count and its trailing segments. Copying 2
    // segments into 5 overwrites the first 2 and leaves the other 3 as they were; with shrink set,
    // the destination gets a new array of 2.
    Eerr_ErrorReport *inner = nullptr;
    if (!eevg_LinePatternCreate(count, destination, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "eevg_LinePatternCreate");
      // The destination is returned on failure too, so a caller has to look at err to learn
      // whether the copy succeeded.
      return destination;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    Eerr_ErrorReport *inner = nullptr;
    if (!eevg_LinePatternSegmentCopy(&source->data[i], &destination->data[i], &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "eevg_LinePatternSegmentCopy");
      break;
    }
  }
  return destination;
} TAVIRON_GUARD(err, nullptr)

Eevg_LinePattern *eevg_LinePatternSetValues(Eevg_LinePattern *pattern, int32_t position,
                                            double lineMark, double lineSpace,
                                            Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LinePatternSetValues";
  lower::Clear(err);
  if (!pattern) {
    lower::Report(err, reporter, 1, "Invalid input Eevg_LinePattern");
    return nullptr;
  }
  // INT32_MAX is refused because position + 1 is the new count and would overflow.
  if (position < 0 || position == INT32_MAX) {
    lower::Report(err, reporter, 2, "Invalid input position");
    return pattern;
  }
  // An empty pattern is created just long enough. Position 3 gives 4 segments, of which 0 to 2
  // stay zero.
  if (!pattern->data || pattern->count <= 0) {
    Eerr_ErrorReport *inner = nullptr;
    if (!eevg_LinePatternCreate(position + 1, pattern, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "eevg_LinePatternCreate");
      return pattern;
    }
  } else if (position >= pattern->count) {
    // Exactly to position + 1 segments, within the largest block.
    int32_t count = pattern->count;
    // Growth works on a local count, so pattern->count still tells where the old segments end and
    // remains correct if the growth fails.
    if (!lower::Grow(pattern->data, count, int64_t{position} + 1, sizeof(Eevg_LinePatternSegment),
                     lower::Growth{.exact = true})) {
      lower::Report(err, reporter, 4, "Error reallocating linePattern->data");
      return pattern;
    }
    // Only the added tail is zeroed. Setting position 4 in a pattern of 2 grows it to 5, clears
    // segments 2 to 4 and then fills in segment 4, while 0 and 1 keep their values.
    std::memset(pattern->data + pattern->count, 0,
                static_cast<std::size_t>(count - pattern->count) * sizeof(Eevg_LinePatternSegment));
    pattern->count = count;
  }
  pattern->data[position].lineMark = lineMark;
  pattern->data[position].lineSpace = lineSpace;
  return pattern;
} TAVIRON_GUARD(err, nullptr)

void eevg_LinePatternPrint(const Eevg_LinePattern *pattern, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("LinePattern:\n");
  if (!pattern || !pattern->data) return;
  // The elements are addresses inside the array and so never null, and the reports of the
  // individual prints are not wanted.
  for (int32_t i = 0; i < pattern->count; ++i) eevg_LinePatternSegmentPrint(&pattern->data[i], nullptr);
} TAVIRON_GUARD_VOID(err)

int32_t eevg_LinePatternCompare(const Eevg_LinePattern *a, const Eevg_LinePattern *b,
                                Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LinePatternCompare";
  lower::Clear(err);
  // A null pattern equals only another null pattern. Compared with an existing but empty one, the
  // result is 0.
  if (!a || !b) return !a && !b ? 1 : 0;
  // A positive count without an array is rejected before the loop can read it. The result is 0,
  // the same as for unequal patterns, so only err tells the two apart: code 1 names the first
  // input and code 2 the second.
  if (a->count < 0 || (a->count > 0 && !a->data)) {
    lower::Report(err, reporter, 1, "First input linePattern is not valid");
    return 0;
  }
  if (b->count < 0 || (b->count > 0 && !b->data)) {
    lower::Report(err, reporter, 2, "Second input linePattern is not valid");
    return 0;
  }
  if (a->count != b->count) return 0;
  for (int32_t i = 0; i < a->count; ++i)
    if (!eevg_LinePatternSegmentCompare(&a->data[i], &b->data[i], nullptr)) return 0;
  return 1;
} TAVIRON_GUARD(err, 0)

void eevg_LinePatternFree(Eevg_LinePattern *pattern) try {
  // Frees the segments but not the struct, which the caller owns and which may be embedded in a
  // line style. Resetting count leaves a valid empty pattern that can be filled again.
  if (!pattern) return;
  emsc_HeapFreeEx(&pattern->data);
  pattern->count = 0;
} TAVIRON_GUARD_QUIET_VOID

// ---- Line descriptions and compositions ----------------------------------------------------

Eevg_LineDescription *eevg_LineDescriptionCreate(Eerr_ErrorReport **err) try {
  return Create<Eevg_LineDescription>("eevg_LineDescriptionCreate", "LineDescription", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_LineDescription *eevg_LineDescriptionCopy(const Eevg_LineDescription *source,
                                               Eevg_LineDescription *destination,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LineDescriptionCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eevg_LineDescription");
    return destination;
  }
  if (source == destination) return destination;
  // Remembers a description allocated by this call. If the colour copy fails, only that one is
  // freed; a destination supplied by the caller is never released here.
  Eevg_LineDescription *made = nullptr;
  if (!destination) {
    Eerr_ErrorReport *inner = nullptr;
    destination = made = eevg_LineDescriptionCreate(&inner);
    if (!destination) {
      lower::ReportCallee(err, inner, reporter, 2, "eevg_LineDescriptionCreate");
      return nullptr;
    }
  }
  if (source->color) {
    Eerr_ErrorReport *inner = nullptr;
    // The colour is copied by value into the destination's own colour, which is created when
    // missing, so the two descriptions never share one and each can be freed separately. The
    // result is stored only after the null check.
    Eevg_Color *color = eevg_ColorCopy(source->color, destination->color, &inner);
    if (!color) {
      lower::ReportCallee(err, inner, reporter, 3, "eevg_ColorCopy");
      if (made) {
        eevg_LineDescriptionFree(&made);
        return nullptr;
      }
      return destination;
    }
    destination->color = color;
  } else {
    // A source without a colour removes the destination's colour, so nothing is left over from its
    // earlier use.
    eevg_ColorFree(&destination->color);
  }
  // The width is set last, so when the colour copy fails the caller's description keeps its old
  // width as well as its old colour.
  destination->width = source->width;
  return destination;
} TAVIRON_GUARD(err, nullptr)

Emif_Design *eevg_LineDescriptionDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kLineDescriptionDesign, dictionary, "eevg_LineDescriptionDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_LineDescriptionFree(Eevg_LineDescription **description) try {
  if (!description || !*description) return;
  // The colour goes first, because its pointer lives in the record that the next call releases.
  eevg_ColorFree(&(*description)->color);
  emsc_HeapFreeEx(description);
} TAVIRON_GUARD_QUIET_VOID

Eevg_LineComposition *eevg_LineCompositionCreate(int32_t count, Eevg_LineComposition *composition,
                                                 Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LineCompositionCreate";
  // Follows the same contract as eevg_LinePatternCreate, with one extra duty: each entry may own a
  // colour, which must be freed before its entry is discarded or zeroed.
  lower::Clear(err);
  if (!composition) {
    lower::Report(err, reporter, 3, "Invalid input Eevg_LineComposition");
    return nullptr;
  }
  if (count < 0) {
    lower::Report(err, reporter, 2, "Count is less than 0");
    return nullptr;
  }
  if (count == 0) {
    eevg_LineCompositionFree(composition);
    return composition;
  }
  // The new array first: a composition whose array cannot be made keeps its lines and colours.
  if (count != composition->count || !composition->data) {
    auto *data = lower::HeapNewArray<Eevg_LineDescription>(count); // null past the largest block
    if (!data) {
      lower::Report(err, reporter, 1, "Error allocating lineComp->data");
      return nullptr;
    }
    // This releases the old colours along with the old array, then resets count, which is set
    // again below.
    eevg_LineCompositionFree(composition);
    composition->data = data;
  } else {
    // The colours of the entries that are zeroed belong to the composition.
    FreeCompositionColours(composition);
  }
  // Zeroing gives each line a null colour. eevg_LineDescriptionCopy relies on this, since it
  // writes into any colour it finds in the destination.
  std::memset(composition->data, 0, static_cast<std::size_t>(count) * sizeof(Eevg_LineDescription));
  composition->count = count;
  return composition;
} TAVIRON_GUARD(err, nullptr)

Eevg_LineComposition *eevg_LineCompositionCopy(const Eevg_LineComposition *source,
                                               Eevg_LineComposition *destination, int32_t shrink,
                                               Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_LineCompositionCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eevg_LineComposition");
    return destination;
  }
  if (!destination) {
    lower::Report(err, reporter, 2, "Invalid output Eevg_LineComposition");
    return nullptr;
  }
  if (source == destination) return destination;
  // An invalid source counts as empty. With shrink set, that empties a destination that has lines;
  // otherwise the destination stays unchanged.
  const int32_t count = source->count > 0 && source->data ? source->count : 0;
  // A destination whose count names lines it has no array for gets a new array.
  if (destination->count < count || (count > 0 && !destination->data) ||
      (destination->count > count && shrink)) {
    Eerr_ErrorReport *inner = nullptr;
    if (!eevg_LineCompositionCreate(count, destination, &inner)) {
      lower::ReportCallee(err, inner, reporter, 3, "eevg_LineCompositionCreate");
      return destination;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    Eerr_ErrorReport *inner = nullptr;
    // Each line gets its own copy of the colour, so either composition can be freed first. When
    // one line fails the loop stops, and the lines before it stay copied.
    if (!eevg_LineDescriptionCopy(&source->data[i], &destination->data[i], &inner)) {
      lower::ReportCallee(err, inner, reporter, 4, "eevg_LineDescriptionCopy");
      break;
    }
  }
  return destination;
} TAVIRON_GUARD(err, nullptr)

void eevg_LineCompositionFree(Eevg_LineComposition *composition) try {
  if (!composition) return;
  // The colours can only be reached through the array, so they have to go before it.
  FreeCompositionColours(composition);
  emsc_HeapFreeEx(&composition->data);
  composition->count = 0;
} TAVIRON_GUARD_QUIET_VOID

// ---- Arrow ends ----------------------------------------------------------------------------

Eevg_ArrowEnd *eevg_ArrowEndCreate(Eerr_ErrorReport **err) try {
  return Create<Eevg_ArrowEnd>("eevg_ArrowEndCreate", "ArrowEnd", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_ArrowEnd *eevg_ArrowEndCopy(const Eevg_ArrowEnd *source, Eevg_ArrowEnd *destination,
                                 Eerr_ErrorReport **err) try {
  return CopyRecord(source, destination, "eevg_ArrowEndCopy", "Eevg_ArrowEnd", eevg_ArrowEndCreate,
                    "eevg_ArrowEndCreate", err);
} TAVIRON_GUARD(err, nullptr)

Eevg_ArrowEnd *eevg_ArrowEndSetValues(Eevg_ArrowEnd *arrowEnd, double baseAngle, double tipAngle,
                                      double length, int32_t filled, int32_t stick,
                                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null arrow end is created here and belongs to the caller. The returned pointer must
  // therefore be kept, because the argument itself is passed by value and does not change.
  if (!arrowEnd) {
    Eerr_ErrorReport *inner = nullptr;
    arrowEnd = eevg_ArrowEndCreate(&inner);
    if (!arrowEnd) {
      lower::ReportCallee(err, inner, "eevg_ArrowEndSetValues", 1, "eevg_ArrowEndCreate");
      return nullptr;
    }
  }
  arrowEnd->baseAngle = baseAngle;
  arrowEnd->tipAngle = tipAngle;
  arrowEnd->length = length;
  arrowEnd->filled = filled;
  arrowEnd->stick = stick;
  return arrowEnd;
} TAVIRON_GUARD(err, nullptr)

int32_t eevg_ArrowEndCompare(const Eevg_ArrowEnd *a, const Eevg_ArrowEnd *b,
                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!a || !b) return !a && !b ? 1 : 0;
  // All five fields must match exactly. The flags are compared as integers, so 1 and 2 differ even
  // though both are non-zero.
  return a->baseAngle == b->baseAngle && a->tipAngle == b->tipAngle && a->length == b->length &&
                 a->filled == b->filled && a->stick == b->stick
             ? 1
             : 0;
} TAVIRON_GUARD(err, 0)

void eevg_ArrowEndPrint(const Eevg_ArrowEnd *arrowEnd, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  efio_Printf("ArrowEnd:\n");
  if (!arrowEnd) return;
  efio_Printf("   baseAngle - %lg\n", arrowEnd->baseAngle);
  efio_Printf("   tipAngle - %lg\n", arrowEnd->tipAngle);
  efio_Printf("   length - %lg\n", arrowEnd->length);
  efio_Printf("   filled - %s\n", TrueFalse(arrowEnd->filled));
  efio_Printf("   stick - %s\n", TrueFalse(arrowEnd->stick));
} TAVIRON_GUARD_VOID(err)

Emif_Design *eevg_ArrowEndDesignDefine(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  return Define(kArrowEndDesign, dictionary, "eevg_ArrowEndDesignDefine", err);
} TAVIRON_GUARD(err, nullptr)

void eevg_ArrowEndFree(Eevg_ArrowEnd **arrowEnd) try {
  if (arrowEnd && *arrowEnd) emsc_HeapFreeEx(arrowEnd);
} TAVIRON_GUARD_QUIET_VOID

// ---- Line, fill and text styles ------------------------------------------------------------

Eevg_LineStyle *eevg_LineStyleCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The creators of line, fill and text styles, line symbols and fill patterns use New directly,
  // so an allocation failure shows only as a null result, with no report.
  auto *style = New<Eevg_LineStyle>();
  // A zeroed style would have displayLine off, so the flag is switched on here.
  if (style) style->displayLine = 1;
  return style;
} TAVIRON_GUARD(err, nullptr)

void eevg_LineStyleFree(Eevg_LineStyle **style) try {
  if (!style || !*style) return;
  Eevg_LineStyle *s = *style;
  // The composition and the pattern are embedded in the style, so these two calls release only
  // what they hold. The arrow end and the symbol are separate allocations owned by the style and
  // are freed whole.
  eevg_LineCompositionFree(&s->composition);
  eevg_LinePatternFree(&s->pattern);
  eevg_ArrowEndFree(&s->arrowEnd);
  eevg_LineSymbolFree(&s->lineSymbol);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Eevg_LineSymbol *eevg_LineSymbolCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return New<Eevg_LineSymbol>();
} TAVIRON_GUARD(err, nullptr)

void eevg_LineSymbolFree(Eevg_LineSymbol **symbol) try {
  if (!symbol || !*symbol) return;
  // The user data is released only through the callback. Without one, it is left to whoever
  // supplied it.
  if ((*symbol)->freeFunction) (*symbol)->freeFunction((*symbol)->userData);
  emsc_HeapFreeEx(symbol);
} TAVIRON_GUARD_QUIET_VOID

Eevg_FillPattern *eevg_FillPatternCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return New<Eevg_FillPattern>();
} TAVIRON_GUARD(err, nullptr)

void eevg_FillPatternFree(Eevg_FillPattern **pattern) try {
  if (!pattern || !*pattern) return;
  Eevg_FillPattern *p = *pattern;
  eevg_ColorFree(&p->color);
  // A free routine has no err argument to pass a failure on, so the report of the stack deletion
  // is collected and deleted at once, which keeps it from leaking.
  Eerr_ErrorReport *dropped = nullptr;
  egda_BaseDataStackDelete(p->patternStack, &dropped);
  eerr_DeleteErrorReportEx(&dropped);
  // The stack was passed by value, so the deletion could not clear this field itself.
  p->patternStack = nullptr;
  eevg_CoordFree(&p->patternOrigin);
  // Unlike a line symbol, a fill pattern frees its user data even without a callback. The data
  // must then come from the emsc heap; anything else needs a freeFunction.
  if (p->freeFunction)
    p->freeFunction(p->userData);
  else
    emsc_HeapFree(p->userData);
  emsc_HeapFreeEx(pattern);
} TAVIRON_GUARD_QUIET_VOID

Eevg_FillStyle *eevg_FillStyleCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  return New<Eevg_FillStyle>();
} TAVIRON_GUARD(err, nullptr)

void eevg_FillStyleFree(Eevg_FillStyle **style) try {
  if (!style || !*style) return;
  // A fill style owns both its pattern and its trace style, so neither may be shared with another
  // style that is freed separately.
  eevg_FillPatternFree(&(*style)->pattern);
  eevg_LineStyleFree(&(*style)->traceStyle);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

Eevg_TextStyle *eevg_TextStyleCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *style = New<Eevg_TextStyle>();
  if (style) {
    style->yalign = EEVG_YCENTER;
    style->xalign = EEVG_XCENTER;
  }
  return style;
} TAVIRON_GUARD(err, nullptr)

void eevg_TextStyleFree(Eevg_TextStyle **style) try {
  if (!style || !*style) return;
  Eevg_TextStyle *s = *style;
  // The font name is freed with the emsc heap, so it has to be allocated there and cannot point to
  // a string literal.
  emsc_HeapFreeEx(&s->fontName);
  eevg_FillStyleFree(&s->charFillStyle);
  eevg_LineStyleFree(&s->underlineStyle);
  eevg_FillPatternFree(&s->shadowPattern);
  emsc_HeapFreeEx(style);
} TAVIRON_GUARD_QUIET_VOID

// ---- Opacity dither ------------------------------------------------------------------------

int32_t eevg_OpacityCheckPixel(int32_t x, int32_t y, int32_t opacity, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The table is indexed by x first and then y. At opacity 128 the level is 12: pixel (-1, 0)
  // wraps to (4, 0), whose threshold 4 is drawn, while pixel (6, 7) wraps to (1, 2), whose
  // threshold 22 is not.
  return kDither[Mod5(x)][Mod5(y)] <= DitherLevel(opacity) ? 1 : 0;
} TAVIRON_GUARD(err, 0)

Egda_BaseData *eevg_OpacityTileCreate(int32_t opacity, Eerr_ErrorReport **err) try {
  static const char *reporter = "eevg_OpacityTileCreate";
  lower::Clear(err);
  static std::mutex tilesMutex; // the tiles are made on first use, then only read
  // The lock is held until return, so two threads asking for the same level cannot both build its
  // tile.
  std::lock_guard<std::mutex> lock(tilesMutex);
  if (!tileStack) {
    Eerr_ErrorReport *inner = nullptr;
    // There are 26 slots because levels run from 0 to 25 inclusive.
    tileStack = egda_BaseDataStackPtrCreate(26, &inner);
    if (!tileStack) {
      lower::ReportChained(err, inner, reporter, 1, "Error creating tileStack");
      return nullptr;
    }
  }
  const int32_t level = DitherLevel(opacity);
  // Opacities that share a level share a tile: 128 and 130 both give 12. If creation fails the
  // slot stays empty, and the next call tries again.
  if (!tileStack->layers[level]) {
    Eerr_ErrorReport *inner = nullptr;
    Egda_BaseData *tile = egda_BaseDataCreate(5, 5, EGDA_TYPE_U8, EGDA_RASTER, nullptr, &inner);
    if (!tile) {
      lower::ReportChained(err, inner, reporter, 2, "Error creating tile");
      return nullptr;
    }
    // Rows are stepped by pitch, which need not equal the width of 5. The table index is
    // [column][row], matching the [x][y] order of eevg_OpacityCheckPixel, so the tile and the
    // single-pixel test agree.
    for (int32_t row = 0; row < 5; ++row)
      for (int32_t column = 0; column < 5; ++column)
        tile->origin[row * tile->pitch + column] = kDither[column][row] <= level ? 1 : 0;
    tileStack->layers[level] = tile;
  }
  // The tile stays in the cache and is handed to every caller at this level, so callers must
  // neither change nor delete it.
  return tileStack->layers[level];
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
