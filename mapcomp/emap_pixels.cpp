// Output pixels: data values mapped into 8-bit colour planes through tables, blended into output
// planes with per-value opacity, red, green and blue separated into inks or grey, and a list of
// raster layers composed into one output stack.
#include <algorithm>
#include <cstring>

#include "emap.h"
#include "emap_pixels_internal.h"
#include "internal.h"

namespace {

namespace lower = taviron::lower;
namespace px = taviron::emap::pixels;
using px::Extent;

// ---- Mapping ------------------------------------------------------------------------------------

// Maps one data plane of the rule's type T into one colour plane. One-byte data of a table whose
// size is known goes through a table of the 256 byte values made once per call; otherwise each
// value is looked up with its bound (a bare table need hold only the values present).
template <class T>
void MapPlane(const Egda_BaseData &data, Egda_BaseData &color, Extent extent, const int32_t *table, int64_t limit) {
  // Only one-byte types with a known limit get here. The limit lets all 256 byte patterns be tried
  // without reading past the table, which could not be promised for an unbounded one.
  if (sizeof(T) == 1 && limit != px::kUnbounded) {
    uint8_t bytes[256];
    for (int32_t b = 0; b < 256; ++b) {
      // The byte is reinterpreted as T first, so for a signed type slot 255 is filled from the
      // value -1 and not from 255.
      const T value = static_cast<T>(static_cast<uint8_t>(b));
      // A value that Indexes refuses maps to 0. An accepted entry keeps its low eight bits, so a
      // table entry of 300 is stored as 44.
      bytes[b] = px::Indexes(value, limit) ? static_cast<uint8_t>(table[value]) : 0;
    }
    for (int32_t r = 0; r < extent.rows; ++r) {
      // The row is read as unsigned bytes whatever T is, which keeps the index within 0 to 255 and
      // matches the order in which the slots were filled.
      const uint8_t *in = px::Row<const uint8_t>(data, r);
      uint8_t *out = px::Row<uint8_t>(color, r);
      for (int32_t x = 0; x < extent.width; ++x) out[x] = bytes[in[x]];
    }
    return;
  }
  for (int32_t r = 0; r < extent.rows; ++r) {
    const T *in = px::Row<const T>(data, r);
    uint8_t *out = px::Row<uint8_t>(color, r);
    for (int32_t x = 0; x < extent.width; ++x) {
      const T value = in[x];
      out[x] = px::Indexes(value, limit) ? static_cast<uint8_t>(table[value]) : 0;
    }
  }
}

// false for data without a read rule (another type, or elements not of its type's size: nothing
// written) or a missing table.
bool Map(const Egda_BaseData *data, Egda_BaseData *color, Extent extent, const int32_t *table, int64_t limit) {
  if (!data || !color || !table) return false;
  const Extent within = px::Within(extent, data, color);
  // The emptiness test sits inside the rule, so an unreadable data type still gives false when
  // there is nothing to write, while an empty extent of a readable type counts as success.
  return px::DispatchDataRule(*data, [&](auto rule) {
    if (!within.Empty()) MapPlane<decltype(rule)>(*data, *color, within, table, limit);
  });
}

// ---- Opacity ------------------------------------------------------------------------------------

template <class T>
void BlendRows(const Egda_BaseData &color, const Egda_BaseData &data, Egda_BaseData &output, Extent extent,
               const double *weights, int64_t limit) {
  if (sizeof(T) == 1 && limit != px::kUnbounded) {
    double byWeight[256];
    for (int32_t b = 0; b < 256; ++b) {
      const T value = static_cast<T>(static_cast<uint8_t>(b));
      // A value outside the limit gets weight 0, which leaves the output pixel as it was.
      byWeight[b] = px::Indexes(value, limit) ? weights[value] : 0.0;
    }
    for (int32_t r = 0; r < extent.rows; ++r) {
      const uint8_t *a = px::Row<const uint8_t>(color, r);
      const uint8_t *v = px::Row<const uint8_t>(data, r);
      uint8_t *c = px::Row<uint8_t>(output, r);
      // The output moves from its present value towards the colour by the weight: colour 200 over
      // output 100 at weight 0.25 gives 125. The weight is picked by the data value, not by the
      // colour.
      for (int32_t x = 0; x < extent.width; ++x)
        c[x] = px::Store8((double(a[x]) - double(c[x])) * byWeight[v[x]] + double(c[x]));
    }
    return;
  }
  for (int32_t r = 0; r < extent.rows; ++r) {
    const uint8_t *a = px::Row<const uint8_t>(color, r);
    const T *v = px::Row<const T>(data, r);
    uint8_t *c = px::Row<uint8_t>(output, r);
    for (int32_t x = 0; x < extent.width; ++x) {
      // Without a known size the weights are read only for values that occur in the data, so the
      // caller's array must reach the largest of them.
      const double w = px::Indexes(v[x], limit) ? weights[v[x]] : 0.0;
      c[x] = px::Store8((double(a[x]) - double(c[x])) * w + double(c[x]));
    }
  }
}

// Blends the colour stack into the output with the values of data plane 0.
void BlendStack(const Egda_BaseDataStack *color, const Egda_BaseDataStack *data, Egda_BaseDataStack *output,
                Extent extent, const double *weights, int64_t limit) {
  if (!color || !output || !weights) return;
  const Egda_BaseData *values = px::Plane(data, 0);
  // A single colour plane is blended into each output plane. Otherwise planes are paired by index,
  // and those beyond the shorter stack are left alone.
  if (color->count == 1) {
    for (int32_t i = 0; i < output->count; ++i)
      px::BlendPlane(px::Plane(color, 0), values, px::Plane(output, i), extent, weights, limit);
  } else {
    for (int32_t j = 0; j < color->count && j < output->count; ++j)
      px::BlendPlane(px::Plane(color, j), values, px::Plane(output, j), extent, weights, limit);
  }
}

// Maps the data stack into the colour stack through the table's first planes (no further than the
// colour stack goes); false at the first plane that fails, and before any plane is written when
// the stacks need more tables than the lookup table holds.
bool MapStack(const Egda_BaseDataStack *data, Egda_BaseDataStack *color, Extent extent,
              const Emap_LookupTable &table, int64_t limit) {
  if (!data || !color || !table.tables) return false;
  // Counts the tables the loops below will use: one data plane into three colour planes needs
  // three, and four data planes into three colour planes also need three. With only two tables the
  // call fails here, before anything is written.
  const int32_t planes = data->count == 1 ? color->count : std::min(data->count, color->count);
  if (planes > table.tableCount) return false;
  // One data plane feeds every colour plane, each through its own table; several data planes go
  // one to one, plane i through table i. If a later plane fails, the earlier ones stay written.
  if (data->count == 1) {
    for (int32_t i = 0; i < color->count; ++i)
      if (!Map(px::Plane(data, 0), px::Plane(color, i), extent, table.tables[i], limit)) return false;
  } else {
    for (int32_t i = 0; i < data->count && i < color->count; ++i)
      if (!Map(px::Plane(data, i), px::Plane(color, i), extent, table.tables[i], limit)) return false;
  }
  return true;
}

// ---- Separation ---------------------------------------------------------------------------------

// The black generation of every black value: the table's entry, else (k - 58) * 256 / 198 with
// nothing below 0.
void BlackGeneration(const int32_t *table, int32_t (&out)[256]) {
  // Multiplying before dividing keeps the integer scale fine: 58 gives 0, 157 gives 99 * 256 / 198
  // = 128, and 255 gives 254. A table passed in must hold 256 entries.
  for (int32_t k = 0; k < 256; ++k) out[k] = table ? table[k] : std::max(0, (k - 58) * 256 / 198);
}

// Turns red, green and blue into their complements, takes the part common to all three out as
// black, and stores either black, cyan, magenta and yellow in four planes or three inks with the
// black added back. The layers are dereferenced unchecked, so the caller must have passed both
// stacks through Complete and checked their counts.
void SeparateInks(const Egda_BaseDataStack &rgb, Egda_BaseDataStack &output, Extent extent, const int32_t *table) {
  const bool four = output.count == 4;
  Extent within = px::Within(extent, rgb.layers[0], rgb.layers[1], rgb.layers[2], output.layers[0],
                             output.layers[1], output.layers[2]);
  if (four) within = px::Within(within, output.layers[3]);
  if (within.Empty()) return;
  int32_t black[256];
  BlackGeneration(table, black);
  for (int32_t row = 0; row < within.rows; ++row) {
    const uint8_t *red = px::Row<const uint8_t>(*rgb.layers[0], row);
    const uint8_t *green = px::Row<const uint8_t>(*rgb.layers[1], row);
    const uint8_t *blue = px::Row<const uint8_t>(*rgb.layers[2], row);
    uint8_t *o0 = px::Row<uint8_t>(*output.layers[0], row);
    uint8_t *o1 = px::Row<uint8_t>(*output.layers[1], row);
    uint8_t *o2 = px::Row<uint8_t>(*output.layers[2], row);
    uint8_t *o3 = four ? px::Row<uint8_t>(*output.layers[3], row) : nullptr;
    for (int32_t x = 0; x < within.width; ++x) {
      int32_t c = 255 - red[x], m = 255 - green[x], y = 255 - blue[x];
      const int32_t least = std::min(c, std::min(m, y));
      // For a pure grey nothing remains after the subtraction, and the whole common part stays as
      // black without going through the black generation.
      int32_t k = least;
      c -= least;
      m -= least;
      y -= least;
      // Some colour remains, so black comes from the curve. RGB 55, 75, 155 gives inks 200, 180,
      // 100; less the common 100 they are 100, 80, 0, and the default curve makes black 42 * 256 /
      // 198 = 54.
      if (c | m | y) {
        k = black[least];
        // With both inks present this amounts to c < 2 * m, so magenta is halved unless cyan is at
        // least twice as strong. For 100 and 80 the difference 20 is below 80, and magenta becomes
        // 40.
        if (c > 0 && m > 0 && (c > m ? c - m : m - c) < m) m /= 2;
      }
      const auto uk = static_cast<uint32_t>(k);
      if (o3) {
        // Black goes into plane 0, ahead of the three colours; the example above is stored as 54,
        // 100, 40, 0.
        o0[x] = static_cast<uint8_t>(uk);
        o1[x] = static_cast<uint8_t>(c);
        o2[x] = static_cast<uint8_t>(m);
        o3[x] = static_cast<uint8_t>(y);
      } else {
        // Black is folded into each ink, so the example becomes 154, 94, 54. The default curve
        // never yields more than the common part it replaces, so these sums stay within 255;
        // larger entries in a caller's table would wrap to eight bits.
        o0[x] = static_cast<uint8_t>(static_cast<uint32_t>(c) + uk);
        o1[x] = static_cast<uint8_t>(static_cast<uint32_t>(m) + uk);
        o2[x] = static_cast<uint8_t>(static_cast<uint32_t>(y) + uk);
      }
    }
  }
}

void SeparateGrey(const Egda_BaseDataStack &rgb, Egda_BaseData &output, Extent extent, bool subtractive) {
  const Extent within = px::Within(extent, rgb.layers[0], rgb.layers[1], rgb.layers[2], &output);
  for (int32_t row = 0; row < within.rows; ++row) {
    const uint8_t *red = px::Row<const uint8_t>(*rgb.layers[0], row);
    const uint8_t *green = px::Row<const uint8_t>(*rgb.layers[1], row);
    const uint8_t *blue = px::Row<const uint8_t>(*rgb.layers[2], row);
    uint8_t *out = px::Row<uint8_t>(output, row);
    for (int32_t x = 0; x < within.width; ++x) {
      // The three weights add up to 1 and the sum is truncated, not rounded: pure red gives
      // 76.245, stored as 76, or as 179 when subtractive.
      const auto grey = static_cast<int32_t>(0.587 * green[x] + 0.299 * red[x] + 0.114 * blue[x]);
      out[x] = static_cast<uint8_t>(subtractive ? 255 - grey : grey);
    }
  }
}

void Invert(const Egda_BaseData &input, Egda_BaseData &output, Extent extent) {
  const Extent within = px::Within(extent, &input, &output);
  for (int32_t row = 0; row < within.rows; ++row) {
    const uint8_t *in = px::Row<const uint8_t>(input, row);
    uint8_t *out = px::Row<uint8_t>(output, row);
    for (int32_t x = 0; x < within.width; ++x) out[x] = static_cast<uint8_t>(255 - in[x]);
  }
}

// Every plane of the stack is there.
bool Complete(const Egda_BaseDataStack *stack) {
  // A stack with no planes is refused too, so after a true result layer 0 can be dereferenced
  // without a further check.
  if (!stack || stack->count <= 0 || !stack->layers) return false;
  for (int32_t i = 0; i < stack->count; ++i)
    if (!stack->layers[i]) return false;
  return true;
}

} // namespace

namespace taviron::emap::pixels {

bool BlendPlane(const Egda_BaseData *color, const Egda_BaseData *data, Egda_BaseData *output, Extent extent,
                const double *weights, int64_t limit) {
  if (!color || !data || !output || !weights) return false;
  // All three planes limit the extent, because the output is read as well as written.
  const Extent within = Within(extent, color, data, output);
  return DispatchDataRule(*data, [&](auto rule) {
    if (!within.Empty()) BlendRows<decltype(rule)>(*color, *data, *output, within, weights, limit);
  });
}

} // namespace taviron::emap::pixels

// The table comes without a size, so its entries must cover every value present in the data. A
// null plane or table is reported with the same message as an unsupported type.
void emap_PixrectMap(const Egda_BaseData *data, Egda_BaseData *color, int32_t width, int32_t rows,
                     const int32_t *table, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Map(data, color, {width, rows}, table, px::kUnbounded))
    lower::Report(err, "emap_PixrectMap", 1, "Unsupported data type");
} TAVIRON_GUARD_VOID(err)

void emap_PixrectStackMap(const Egda_BaseDataStack *data, Egda_BaseDataStack *color, int32_t width, int32_t rows,
                          const Emap_LookupTable *lookupTable, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A missing lookup table is passed over without a report, unlike a mapping that fails.
  if (!lookupTable) return;
  if (!MapStack(data, color, {width, rows}, *lookupTable, lookupTable->count))
    lower::Report(err, "emap_PixrectStackMap", 1, "Error mapping pseudo color imagery");
} TAVIRON_GUARD_VOID(err)

void emap_PixrectFill(Egda_BaseData *rect, int32_t width, int32_t rows, int32_t value, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!rect || !rect->origin || lower::IsColumnMajor(*rect)) return;
  const Extent held = px::FromOrigin(*rect);
  const int64_t rowBytes = int64_t{held.width} * rect->elementSize;
  // The width is counted in bytes here, not elements: a plane 100 elements wide with two-byte
  // elements takes up to 200. The product is formed in 64 bits so that it cannot overflow.
  const int64_t bytes = std::min<int64_t>(width, rowBytes);
  const int32_t count = std::min(rows, held.rows);
  // The test on bytes keeps a negative width from becoming a huge size_t in memset. Every byte of
  // an element receives the low eight bits of the value.
  for (int32_t r = 0; bytes > 0 && r < count; ++r)
    std::memset(px::Row<uint8_t>(*rect, r), static_cast<uint8_t>(value), static_cast<size_t>(bytes));
} TAVIRON_GUARD_VOID(err)

void emap_PixrectStackFill(Egda_BaseDataStack *stack, int32_t width, int32_t rows, int32_t value,
                           Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (int32_t i = 0; stack && i < stack->count; ++i) emap_PixrectFill(px::Plane(stack, i), width, rows, value, nullptr);
} TAVIRON_GUARD_VOID(err)

void emap_PixrectOpacity(const Egda_BaseData *color, const Egda_BaseData *data, Egda_BaseData *output,
                         int32_t width, int32_t rows, const double *weights, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The result is not passed on: a data type that cannot be read leaves the output unchanged and
  // reports nothing.
  px::BlendPlane(color, data, output, {width, rows}, weights, px::kUnbounded);
} TAVIRON_GUARD_VOID(err)

void emap_PixrectStackOpacity(const Egda_BaseDataStack *color, const Egda_BaseDataStack *data,
                              Egda_BaseDataStack *output, int32_t width, int32_t rows, const double *weights,
                              const Emap_BlendRecord *, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  BlendStack(color, data, output, {width, rows}, weights, px::kUnbounded);
} TAVIRON_GUARD_VOID(err)

void emap_PixrectStackRGBToCMYK(const Egda_BaseDataStack *rgb, Egda_BaseDataStack *output, int32_t width,
                                int32_t rows, int32_t colorType, const int32_t *blackGeneration,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!Complete(rgb) || !Complete(output)) return;
  const Extent extent{width, rows};
  // The plane counts choose the conversion. The colour type matters only for one output plane from
  // three, and for one input plane copied inverted into three.
  if (rgb->count == 3 && (output->count == 4 || output->count == 3)) {
    SeparateInks(*rgb, *output, extent, blackGeneration);
  } else if (rgb->count == 3 && output->count == 1) {
    SeparateGrey(*rgb, *output->layers[0], extent, colorType == EMAP_SUBTRACTIVE);
  } else if (rgb->count == 1 && output->count == 3 && colorType == EMAP_SUBTRACTIVE) {
    for (int32_t i = 0; i < 3; ++i) Invert(*rgb->layers[0], *output->layers[i], extent);
  } else {
    // Any other combination inverts plane 0 alone and leaves further output planes untouched.
    Invert(*rgb->layers[0], *output->layers[0], extent);
  }
} TAVIRON_GUARD_VOID(err)

void emap_RasterLayerListRead(const Emap_RasterLayerList *list, int32_t x, int32_t y, int32_t width,
                              int32_t height, Egda_BaseDataStack *output, Eerr_ErrorReport **err) try {
  static constexpr const char *kReporter = "emap_RasterLayerListRead";
  lower::Clear(err);
  if (!list || !list->entries || !output) return;
  // A window that starts before 0 loses the part outside: x = -10 with width 100 becomes x = 0
  // with width 90.
  if (x < 0) {
    width += x;
    x = 0;
  }
  if (y < 0) {
    height += y;
    y = 0;
  }
  if (width <= 0 || height <= 0) return;
  // One work stack serves every entry: each starts from the output as drawn so far.
  lower::CalleeReport inner;
  lower::Owned<Egda_BaseDataStack, eimg_PixelRectStackDelete> work(eimg_PixelRectStackCopy(output, nullptr, &inner));
  if (!work) {
    lower::ReportCallee(err, inner, kReporter, 1, "eimg_PixelRectStackCopy");
    return;
  }
  const Extent extent{width, height};
  bool fresh = true; // the work stack still holds the output as it is
  // Entries are drawn in list order, so later ones blend over earlier ones. One that cannot be
  // read or mapped is skipped and the rest are still drawn.
  for (int32_t i = 0; i < list->count; ++i) {
    const Emap_RasterLayerEntry *entry = list->entries[i];
    if (!entry || !entry->lookupTable) continue;
    inner.Drop();
    // A report left by the reader counts as failure even when it returns 0.
    if (eimg_LayerStackRead(entry->layers, x, y, width, height, entry->data, &inner) != 0 || inner) {
      // Only the first failure is kept for the caller; later ones do not replace it.
      if (!(err && *err))
        lower::ReportChained(err, inner, kReporter, 2, "Could not read the layers of entry %d; it is not drawn", i);
      continue;
    }
    // The refill matters when an entry has fewer data planes than the output: colour planes that
    // are not mapped then equal the output, and blending them changes nothing. Stale planes of the
    // previous entry would show through instead.
    if (!fresh && !eimg_PixelRectStackCopy(output, work.get(), &inner)) {
      if (!(err && *err)) lower::ReportCallee(err, inner, kReporter, 3, "eimg_PixelRectStackCopy");
      return;
    }
    // Cleared before mapping, since even a failed mapping may have written some planes. An entry
    // whose read failed never gets this far, so the first copy remains usable.
    fresh = false;
    const Emap_LookupTable &table = *entry->lookupTable;
    if (!MapStack(entry->data, work.get(), extent, table, table.count)) {
      if (!(err && *err)) lower::Report(err, kReporter, 4, "Could not map the data of entry %d; it is not drawn", i);
      continue;
    }
    // Data plane 0 alone picks the opacity, even when several data planes supplied the colours. An
    // entry whose table has no weights draws nothing.
    BlendStack(work.get(), entry->data, output, extent, table.weights, table.count);
  }
} TAVIRON_GUARD_VOID(err)
