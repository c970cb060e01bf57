// Fourier transforms of raster layers and image files: rows through the real transform, columns
// through the complex one, the record of the source layer kept with the transform, and the
// columns of a transform layer read and written one at a time.
#include <algorithm>
#include <complex>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <new>
#include <string>
#include <system_error>

#include "edsp.h"
#include "edsp_internal.h"
#include "efft.h"
#include "efio.h"
#include "efnp.h"
#include "egda_nf_internal.h"
#include "egda_pixel.h"
#include "eimg_statistics.h"
#include "emsc.h"
#include "esmg.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "record.h"

namespace taviron::raster {

namespace {

namespace record = taviron::record;
using Cell = std::complex<float>;

constexpr const char *kLayerTypes[] = {"thematic", "athematic", "fft of real-valued data"};
constexpr const char *kPixelTypes[] = {"u1", "u2", "u4", "u8", "s8", "u16", "s16", "u32", "s32", "f32", "f64", "c64", "c128"};
constexpr record::Item kOrigLayerItems[] = {
    TAVIRON_ITEM(Efft_OrigLayer, width, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efft_OrigLayer, height, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efft_OrigLayer, layerType, EMIF_TYPE_ENUM).Enum(kLayerTypes),
    TAVIRON_ITEM(Efft_OrigLayer, pixelType, EMIF_TYPE_ENUM).Enum(kPixelTypes),
    TAVIRON_ITEM(Efft_OrigLayer, blockWidth, EMIF_TYPE_S32),
    TAVIRON_ITEM(Efft_OrigLayer, blockHeight, EMIF_TYPE_S32)};
constexpr record::Design kOrigLayer = record::DesignOf<Efft_OrigLayer>("Efft_OrigLayer", kOrigLayerItems);
static_assert(kOrigLayer.Matches(), "Efft_OrigLayer does not match its design");

constexpr const char *kOrigLayerNode = "OrigLayer";
constexpr const char *kOlderOrigLayerNode = "Orig_Layer";

using DesignPtr = lower::Owned<Emif_Design, emif_DesignDestroy>;
using HeapText = lower::Owned<char, emsc_HeapFree>;

bool Interrupted(Eerr_ErrorReport **err, const char *reporter, int32_t code) {
  if (!esmg_InterruptQuery()) return false;
  lower::Report(err, reporter, code, "Operation interrupted by user");
  return true;
}

// A pixel rectangle whose cells lie contiguously (one row, or one column of one cell).
Egda_BaseData *Rect(int32_t width, int32_t height, int32_t type) {
  Egda_BaseData *rect = eimg_PixelRectCreate(width, height, type, nullptr);
  if (rect && (height > 1 && rect->pitch != rect->elementSize)) {
    eimg_PixelRectDelete(rect, nullptr);
    return nullptr;
  }
  return rect;
}
template <class T> T *Data(const lower::PixelRectPtr &rect) { return reinterpret_cast<T *>(rect->data); }

// Map information (the stored record, else the older triple) and projection, from one layer to
// another; codes: writing the map info, reading and writing the older form, reading and writing
// the projection.
struct MapCodes {
  int32_t write, olderRead, olderWrite, projectionRead, projectionWrite;
};
bool CopyMap(Eimg_Layer *from, Eimg_Layer *to, const char *reporter, const MapCodes &codes, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::MapInfoPtr info(eimg_MapInfoRead(from, nullptr, &inner));
  if (info) {
    if (eimg_MapInfoWrite(to, info.get(), &inner) != 0) {
      lower::ReportChained(err, inner, reporter, codes.write, "Error writing map info");
      return false;
    }
  } else {
    inner.Drop();
    Eprj_MapInfo *older = nullptr;
    _exfr_XForm *xform = nullptr;
    if (eimg_LayerMapInformationRead(from, &older, nullptr, &xform, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, codes.olderRead, "Error reading map information");
      return false;
    }
    lower::MapInfoPtr heldInfo(older);
    lower::XFormPtr heldXForm(xform);
    if (older && eimg_LayerMapInformationWrite(to, older, nullptr, xform, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, codes.olderWrite, "Error writing map information");
      return false;
    }
  }
  Eprj_MapProjection *projection = nullptr;
  if (eimg_LayerMapProjectionRead(from, &projection, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes.projectionRead, "Error reading map projection");
    return false;
  }
  lower::ProjectionPtr held(projection);
  if (projection && eimg_LayerMapProjectionWrite(to, projection, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, codes.projectionWrite, "Error writing output map projection");
    return false;
  }
  return true;
}

// The file part and the node path of a layer name, as heap texts.
struct NameParts {
  HeapText file, node;
  bool Read(const char *name, Eerr_ErrorReport **err) {
    file.reset(efnp_FileNodeListGet(name, EFNP_FILE_PART, 0, 0, err));
    if (!file) return false;
    node.reset(efnp_FileNodeListGet(name, EFNP_NODE_PART, 0, 0, err));
    return node != nullptr;
  }
};
// "file(nodePath:child)" (nodePath may be the root "" or ":").
HeapText ChildName(const char *file, const char *nodePath, const char *child, Eerr_ErrorReport **err) {
  std::string path = nodePath && std::strcmp(nodePath, ":") != 0 ? nodePath : "";
  path += ":";
  path += child;
  return HeapText(efnp_FileNodeListSet(file, path.c_str(), EFNP_NODE_PART, 0, err));
}

// What a lookup of the record found.
enum class Found { Record, None, Failed };

// Whether a record can be a source layer's: a size of at least one cell, known types.
bool Possible(const Efft_OrigLayer &record) {
  return record.width >= 1 && record.height >= 1 && record.layerType >= 0 &&
         record.layerType < static_cast<int32_t>(std::size(kLayerTypes)) && record.pixelType >= 0 &&
         record.pixelType < static_cast<int32_t>(std::size(kPixelTypes));
}

// Whether a failed read found no node at the name: the reader's own report, with nothing beneath
// it. Any other failure (memory that ran out, a record that does not decode) is no absence.
bool NoNode(const Eerr_ErrorReport *report) {
  return report && !report->next && report->code == 2 && report->reporter &&
         std::strcmp(report->reporter, "eimg_FileDataRead") == 0;
}

// Reads the record at the name into a new heap record. None when there is no node at the name
// (its report in err); a node whose record cannot be read, or holds impossible values
// (enumerations stored without their names take any number), is Failed, with its report: the
// search must not go on to a record of another layer.
Found ReadRecord(const char *name, const Emif_Design *design, Efft_OrigLayer **out, Eerr_ErrorReport **err) {
  const Emif_Design *used = design;
  void *data = nullptr;
  if (!eimg_FileDataRead(name, &used, &data, err)) return NoNode(err ? *err : nullptr) ? Found::None : Found::Failed;
  const Efft_OrigLayer stored = *static_cast<Efft_OrigLayer *>(data);
  emif_ObjectFree(design, data);
  if (!Possible(stored)) {
    lower::Report(err, "efft_OrigLayerInfoRead", 1344,
                  "The record at %.400s is no source layer's: %d x %d, layer type %d, pixel type %d", name,
                  stored.width, stored.height, stored.layerType, stored.pixelType);
    return Found::Failed;
  }
  auto *copy = static_cast<Efft_OrigLayer *>(emsc_HeapMalloc(sizeof(Efft_OrigLayer)));
  if (!copy) throw std::bad_alloc();
  *copy = stored;
  *out = copy;
  return Found::Record;
}

// The record kept with the layer: the layer's own, then the file's, then an older file's
// "Orig_Layer". None when no node holds one (a report of 1344 in err), Failed with the report.
Found ReadOrigLayer(Eimg_Layer *layer, Efft_OrigLayer **out, Eerr_ErrorReport **err) {
  const char *reporter = "efft_OrigLayerInfoRead";
  *out = nullptr;
  lower::CalleeReport inner;
  DesignPtr design(record::Define(kOrigLayer, nullptr, &inner));
  if (!design) {
    lower::ReportChained(err, inner, reporter, 1280, "Error creating OrigLayer design");
    return Found::Failed;
  }
  NameParts parts;
  if (!layer || !layer->name || !parts.Read(layer->name, &inner)) {
    lower::ReportChained(err, inner, reporter, 1285, "Error creating fully qualified filename.");
    return Found::Failed;
  }
  // A node at the name ends the search, whatever it holds and whether it reads.
  const auto taken = [&](Found found) {
    if (found == Found::Failed) lower::ReportChained(err, inner, reporter, 1344, "eimg_FileDataRead fail.");
    if (found != Found::None) return true;
    inner.Drop();
    return false;
  };
  if (*parts.node) {
    HeapText own = ChildName(parts.file.get(), parts.node.get(), kOrigLayerNode, &inner);
    if (!own) {
      lower::ReportChained(err, inner, reporter, 1285, "Error creating fully qualified filename.");
      return Found::Failed;
    }
    const Found found = ReadRecord(own.get(), design.get(), out, &inner);
    if (taken(found)) return found;
  }
  HeapText shared = ChildName(parts.file.get(), nullptr, kOrigLayerNode, &inner);
  if (!shared) {
    lower::ReportChained(err, inner, reporter, 1285, "Error creating fully qualified filename.");
    return Found::Failed;
  }
  if (const Found found = ReadRecord(shared.get(), design.get(), out, &inner); taken(found)) return found;
  // Older files: "Orig_Layer" in place of the layer's node.
  HeapText nodes(efnp_FileNodeListGet(layer->name, EFNP_NODE_PART, 0, 0, &inner));
  if (!nodes) {
    lower::ReportChained(err, inner, reporter, 1313, "Error getting original layer node names.");
    return Found::Failed;
  }
  const int32_t length = efnp_NodePathLength(nodes.get());
  if (length < 0) {
    lower::Report(err, reporter, 1320, "Error getting length of node.");
    return Found::Failed;
  }
  HeapText older(efnp_NodePathSet(nodes.get(), kOlderOrigLayerNode, EFNP_NODE_NAME, length, &inner));
  if (!older) {
    lower::ReportChained(err, inner, reporter, 1328, "Error creating new nodepath.");
    return Found::Failed;
  }
  HeapText path(efnp_FileNodeListSet(parts.file.get(), older.get(), EFNP_NODE_PART, 0, &inner));
  if (!path) {
    lower::ReportChained(err, inner, reporter, 1336, "Error creating fully qualified filename.");
    return Found::Failed;
  }
  const Found found = ReadRecord(path.get(), design.get(), out, &inner);
  if (found != Found::Record) lower::ReportChained(err, inner, reporter, 1344, "eimg_FileDataRead fail.");
  return found;
}

// The output layer of an input layer: the output file and the input's node part ("(:Layer_1)"),
// which starts at the last "(:" as layer names are split (the file part may hold parentheses:
// "scene (1).img(:Layer_1)").
std::string OutputLayerName(const std::string &file, const char *inputLayer, int32_t number) {
  const std::string name = inputLayer;
  const std::size_t node = name.rfind("(:");
  return file + (node != std::string::npos ? name.substr(node) : lower::Format("(:Layer_%d)", number));
}

// Whether two names reach one file: an output file that is the input file would have each output
// layer made over the input layer it is read from.
bool SameFile(const char *a, const char *b) {
  std::error_code failed;
  return std::filesystem::equivalent(a, b, failed) && !failed;
}

enum class Over { No, Yes, Unknown };

// Whether the output file is a file the input reaches: the input file itself or the file of one
// of its layers (an input given as a layer name, "in.img(:Layer_1)", reaches its file only so).
// Unknown, with the report in err, when the file of a layer cannot be told.
Over OverInput(const char *input, const Estr_StringList &layers, const char *output, Eerr_ErrorReport **err) {
  if (SameFile(input, output)) return Over::Yes;
  for (int32_t i = 0; i < layers.count; ++i) {
    HeapText file(efnp_FileNodeListGet(layers.strings[i], EFNP_FILE_PART, 0, 0, err));
    if (!file) return Over::Unknown;
    if (SameFile(file.get(), output)) return Over::Yes;
  }
  return Over::No;
}

// The output file of a file function: a new file is written under a temporary name beside it and
// put in place at the end; an existing one is written in place.
class OutputFile {
public:
  bool Begin(const char *name, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
    final_ = name;
    lower::CalleeReport inner;
    if (efio_FileExists(name, &inner) == 1) {
      writing_ = final_;
      return true;
    }
    std::string directory = std::filesystem::path(final_).parent_path().string();
    if (directory.empty()) directory = ".";
    HeapText temporary(efio_TempName(directory.c_str(), "EFFT", &inner));
    if (!temporary) {
      lower::ReportChained(err, inner, reporter, code, "Could not name a temporary file beside %s", name);
      return false;
    }
    writing_ = temporary.get();
    temporary_ = true;
    return true;
  }
  const std::string &Writing() const { return writing_; }
  // Puts a temporary file in place; false after a report.
  bool Commit(const char *reporter, int32_t code, Eerr_ErrorReport **err) {
    if (!temporary_) return true;
    lower::CalleeReport inner;
    if (efio_FileExists(writing_.c_str(), &inner) != 1) {
      temporary_ = false; // no layer: nothing to put in place
      return true;
    }
    if (efio_FileNameChange(writing_.c_str(), final_.c_str(), 0, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, code, "Could not put %s in place", final_.c_str());
      return false;
    }
    temporary_ = false;
    return true;
  }
  ~OutputFile() {
    if (temporary_) efio_FileUnlink(writing_.c_str(), nullptr);
  }

private:
  std::string final_, writing_;
  bool temporary_ = false;
};

// A layer of the file functions, closed (and its close reported) by hand, or closed silently
// when the function gives up.
struct OpenLayer {
  Eimg_Layer *layer = nullptr;
  ~OpenLayer() { eimg_LayerClose(layer, nullptr); }
  bool Close(Eerr_ErrorReport **inner) {
    Eimg_Layer *closing = layer;
    layer = nullptr;
    eimg_LayerClose(closing, inner);
    return !*inner;
  }
};

void Meter(Emet_MeterInfo *meter, double percent) { emet_MeterInfoPrint(meter, percent, nullptr); }

bool TransformSize(int32_t width, int32_t height) { return fft::PowerOfTwo(width) && fft::PowerOfTwo(height); }

template <class T> bool PutColumn(Egda_BaseData *rect, const std::complex<double> *values, int32_t n) {
  for (int32_t k = 0; k < n; ++k) lower::At<T>(*rect, k, 0) = T(values[k]);
  return true;
}
template <class T> void GetColumn(const Egda_BaseData *rect, std::complex<double> *values, int32_t n) {
  for (int32_t k = 0; k < n; ++k) values[k] = std::complex<double>(lower::At<T>(*rect, k, 0));
}
bool IsComplex(int32_t pixelType) { return pixelType == EGDA_TYPE_C64 || pixelType == EGDA_TYPE_C128; }
// A rectangle of c64 or c128 that holds at least n cells down its first column, counted from its
// origin (which may lie inside a border) to the end of its buffer.
bool HoldsColumn(const Egda_BaseData *rect, int32_t n) {
  int64_t rows = 0, columns = 0;
  return rect && IsComplex(rect->pixelType) && rect->elementSize == egda_PixelTypeSize(rect->pixelType) &&
         HeldFromOrigin(*rect, rows, columns) && rows >= n && columns >= 1;
}

// The value the forward transform pads a layer with: its mean (0 for a layer without statistics).
// False after a report (code 410 of efft_LayerFft) when the layer keeps statistics that cannot be
// read: they would pad with 0 what the layer's mean should pad.
bool PaddingMean(Eimg_Layer *input, double &mean, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  bool kept = true;
  Esta_Statistics *statistics = taviron::eimg::ReadStatistics(input, nullptr, kept, &inner);
  if (!statistics && kept) {
    lower::ReportChained(err, inner, "efft_LayerFft", 410, "Error reading statistics");
    return false;
  }
  mean = statistics ? statistics->mean : 0.0;
  esta_StatisticsDelete(statistics, nullptr);
  return true;
}

// Opens a layer of the file transform into `in` with the padded size it transforms to (2b x H).
// False after a report (codes 232 and 240 of efft_FileFft).
bool ForwardOf(const char *name, Eint_InitToolkitData *init, OpenLayer &in, int32_t &wide, int32_t &high,
               Eerr_ErrorReport **err) {
  const char *reporter = "efft_FileFft";
  lower::CalleeReport inner;
  in.layer = eimg_LayerOpen(name, init, &inner, EIMG_OPTION_INPUT, EIMG_OPTION_FLAG_26, 0);
  if (!in.layer) {
    lower::ReportChained(err, inner, reporter, 232, "Could not open layer %s", name);
    return false;
  }
  wide = edsp_CeilPowerOfTwo(std::max(in.layer->width, 2), nullptr);
  high = edsp_CeilPowerOfTwo(in.layer->height, nullptr);
  if (wide == 0 || high == 0) {
    lower::Report(err, reporter, 240, "Layer %s is too large to transform", name);
    return false;
  }
  return true;
}

// The layer of the file inverse and what it inverts to: its size and pixel type.
struct InverseShape {
  int32_t width = 0, height = 0, type = EGDA_TYPE_F32;
};

// Opens the transform layer into `in` and works out the inverse's layer: the recorded source's
// size and type (the padded size and f32 without a record), the type asked for unless it is
// EFFT_RECORDED_PIXEL_TYPE. False after a report (codes 740, 774, 760 and 778 of
// efft_FileFftInverse).
bool InverseOf(const char *name, Eint_InitToolkitData *init, int32_t pixelType, OpenLayer &in, InverseShape &shape,
               Eerr_ErrorReport **err) {
  const char *reporter = "efft_FileFftInverse";
  lower::CalleeReport inner;
  in.layer = eimg_LayerOpen(name, init, &inner, EIMG_OPTION_INPUT, 0);
  if (!in.layer) {
    lower::ReportChained(err, inner, reporter, 740, "Could not open layer %s", name);
    return false;
  }
  // (Transforms wider than 2^29 cells are refused as the layer inverse refuses them: their
  // padded width leaves 32 bits.)
  if (!TransformSize(in.layer->width, in.layer->height) || in.layer->width > (1 << 29)) {
    lower::Report(err, reporter, 774, "FFT size not a power of two:  %d x %d", in.layer->width, in.layer->height);
    return false;
  }
  shape = {2 * in.layer->width, in.layer->height, EGDA_TYPE_F32};
  // Without a record: the padded size, f32. A record that cannot be read whole or holds no
  // source layer's values stops the inverse.
  Efft_OrigLayer *read = nullptr;
  const Found found = ReadOrigLayer(in.layer, &read, &inner);
  lower::Owned<Efft_OrigLayer, emsc_HeapFree> record(read);
  if (found == Found::Failed) {
    lower::ReportChained(err, inner, reporter, 760, "Error reading the source record of layer %s", name);
    return false;
  }
  if (record) {
    // The source lies inside the padded transform: a record of a larger layer is not this
    // transform's (it would make an output of that size that the transform leaves empty).
    if (record->width > shape.width || record->height > shape.height) {
      lower::Report(err, reporter, 778, "The recorded source of %d x %d does not fit the transform of %d x %d",
                    record->width, record->height, in.layer->width, in.layer->height);
      return false;
    }
    shape = {record->width, record->height, record->pixelType};
  }
  if (pixelType != EFFT_RECORDED_PIXEL_TYPE) shape.type = pixelType;
  return true;
}

} // namespace

} // namespace taviron::raster

namespace raster = taviron::raster;
namespace lower = taviron::lower;
namespace fft = taviron::raster::fft;
using raster::Cell;

extern "C" {

int32_t efft_OrigLayerInfoWrite(Eimg_Layer *input, Eimg_Layer *output, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  lower::CalleeReport inner;
  raster::DesignPtr design(taviron::record::Define(raster::kOrigLayer, nullptr, &inner));
  if (!design) {
    lower::ReportChained(err, inner, reporter, 1216, "Error creating OrigLayer design");
    return -1;
  }
  raster::NameParts parts;
  if (!input || !output || !output->name || !parts.Read(output->name, &inner)) {
    lower::ReportChained(err, inner, reporter, 1230, "Error creating fully qualified filename.");
    return -1;
  }
  const Efft_OrigLayer record{input->width,     input->height,     input->layerType,
                              input->pixelType, input->blockWidth, input->blockHeight};
  // The layer's own record first (what readers take first), then the file's.
  const char *nodes[2] = {*parts.node ? parts.node.get() : nullptr, nullptr};
  for (int32_t at = *parts.node ? 0 : 1; at < 2; ++at) {
    raster::HeapText path = raster::ChildName(parts.file.get(), nodes[at], raster::kOrigLayerNode, &inner);
    if (!path) {
      lower::ReportChained(err, inner, reporter, 1230, "Error creating fully qualified filename.");
      return -1;
    }
    if (eimg_FileDataWrite(path.get(), design.get(), &record, &inner, int32_t{sizeof record}) != 0) {
      lower::ReportChained(err, inner, reporter, 1248, "eimg_FileDataWrite fail.");
      return -1;
    }
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Efft_OrigLayer *efft_OrigLayerInfoRead(Eimg_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  Efft_OrigLayer *record = nullptr;
  raster::ReadOrigLayer(layer, &record, err);
  return record;
} TAVIRON_GUARD(err, nullptr)

int32_t efft_LayerFft(Eimg_Layer *input, Eimg_Layer *output, Emet_MeterInfo *meter, Eint_InitToolkitData *,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (!input || !output || !raster::TransformSize(output->width, output->height) || output->width > (1 << 29)) {
    lower::Report(err, reporter, 390, "FFT size not a power of two:  %d x %d", output ? output->width : 0,
                  output ? output->height : 0);
    return -1;
  }
  // The cells are complex: a layer of reals would keep their real parts alone (clamped to its
  // type), and a transform written over its own input would read back its own cells.
  if (!raster::IsComplex(output->pixelType) || output == input) {
    lower::Report(err, reporter, 390, output == input ? "The transform cannot be written over its input"
                                                     : "The transform layer %.400s does not hold complex pixels",
                  output->name ? output->name : "");
    return -1;
  }
  // A layer smaller than the padded layer's cells would hold the transform of a part of the layer
  // (rows and columns cut off), under the record of the whole.
  const int64_t wide = edsp_CeilPowerOfTwo(std::max(input->width, 2), nullptr) / 2;
  const int64_t high = edsp_CeilPowerOfTwo(input->height, nullptr);
  if (wide == 0 || high == 0 || output->width < wide || output->height < high) {
    lower::Report(err, reporter, 390,
                  "The transform layer of %d x %d cannot hold the %lld x %lld cells of a layer of %d x %d",
                  output->width, output->height, static_cast<long long>(wide), static_cast<long long>(high),
                  input->width, input->height);
    return -1;
  }
  const int32_t b = output->width, h = output->height;
  lower::CalleeReport inner;
  {
    lower::PixelRectPtr boundary(eimg_PixelRectCreate(1, 1, EGDA_TYPE_F64, &inner));
    if (!boundary) {
      lower::ReportChained(err, inner, reporter, 399, "Error creating boundary value pixrect");
      return -1;
    }
    // A layer without statistics pads with 0; statistics it keeps and that cannot be read (a
    // damaged record, no memory) are reported.
    if (!raster::PaddingMean(input, *raster::Data<double>(boundary), err)) return -1;
    if (eimg_LayerChangeOptions(input, &inner, EIMG_OPTION_BOUNDARY_VALUE, boundary.get(), 0) != 0) {
      lower::ReportChained(err, inner, reporter, 421, "Error changing layer options");
      return -1;
    }
  }
  {
    lower::PixelRectPtr reals(raster::Rect(2 * b, 1, EGDA_TYPE_F32));
    if (!reals) {
      lower::Report(err, reporter, 429, "Error creating working pixrect");
      return -1;
    }
    lower::PixelRectPtr cells(raster::Rect(b, 1, EGDA_TYPE_C64));
    if (!cells) {
      lower::Report(err, reporter, 437, "Error creating working pixrect");
      return -1;
    }
    for (int32_t y = 0; y < h; ++y) {
      if (raster::Interrupted(err, reporter, 448)) return -1;
      if (eimg_LayerRead(input, 0, y, 2 * b, 1, reals.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 459, "Error reading layer");
        return -1;
      }
      edsp_OneDRealFFT(raster::Data<float>(reals), raster::Data<float>(cells), 2 * b, EDSP_FORWARD, nullptr);
      if (eimg_LayerWrite(output, 0, y, b, 1, cells.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 482, "Error writing to output layer");
        return -1;
      }
      raster::Meter(meter, double(y) * 50.0 / h);
    }
  }
  {
    lower::PixelRectPtr column(raster::Rect(1, h, EGDA_TYPE_C64));
    if (!column) {
      lower::Report(err, reporter, 517, "Error creating working pixrect");
      return -1;
    }
    auto *cells = raster::Data<Edsp_Complex>(column);
    for (int32_t x = 0; x < b; ++x) {
      if (raster::Interrupted(err, reporter, 527)) return -1;
      if (eimg_LayerRead(output, x, 0, 1, h, column.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 538, "Error reading layer");
        return -1;
      }
      edsp_OneDComplexFFT(cells, cells, h, EDSP_FORWARD, nullptr);
      if (eimg_LayerWrite(output, x, 0, 1, h, column.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 562, "Error writing to output layer");
        return -1;
      }
      raster::Meter(meter, 50.0 + double(x) * 50.0 / b);
    }
  }
  if (!raster::CopyMap(input, output, reporter, {592, 601, 609, 618, 626}, err)) return -1;
  if (efft_OrigLayerInfoWrite(input, output, &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 639, "Error writing image info to FFT layer");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efft_LayerFftInverse(Eimg_Layer *transform, Eimg_Layer *output, Emet_MeterInfo *meter,
                             Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (!transform || !output || !raster::TransformSize(transform->width, transform->height) ||
      transform->width > (1 << 29)) {
    lower::Report(err, reporter, 950, "FFT size not a power of two:  %d x %d", transform ? transform->width : 0,
                  transform ? transform->height : 0);
    return -1;
  }
  if (output == transform) { // its rows would be written over the cells they come from
    lower::Report(err, reporter, 950, "The inverse cannot be written over its transform");
    return -1;
  }
  const int32_t b = transform->width, h = transform->height;
  lower::CalleeReport inner;
  raster::HeapText file(efio_TempNameInTmpdir("EFFT"));
  const std::string temporaryName = file ? std::string(file.get()) + "(:temp_ifft_layer)" : std::string();
  if (file) efio_FileUnlink(file.get(), nullptr);
  // The temporary file goes in every case, after its layer is closed.
  struct Temporary {
    const char *file;
    Eimg_Layer *layer = nullptr;
    ~Temporary() {
      eimg_LayerClose(layer, nullptr);
      if (file) efio_FileUnlink(file, nullptr);
    }
  } temporary{file.get()};
  if (file)
    temporary.layer = eimg_LayerCreate(temporaryName.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_C64, b, h, init, &inner, 0);
  if (!temporary.layer) {
    lower::ReportChained(err, inner, reporter, 962, "Could not create temporary layer %s", temporaryName.c_str());
    return -1;
  }
  {
    lower::PixelRectPtr column(raster::Rect(1, h, EGDA_TYPE_C64));
    if (!column) {
      lower::Report(err, reporter, 970, "Error creating working pixrect");
      return -1;
    }
    auto *cells = raster::Data<Edsp_Complex>(column);
    for (int32_t x = 0; x < b; ++x) {
      if (raster::Interrupted(err, reporter, 981)) return -1;
      if (eimg_LayerRead(transform, x, 0, 1, h, column.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 992, "Error reading input layer");
        return -1;
      }
      edsp_OneDComplexFFT(cells, cells, h, EDSP_INVERSE, nullptr);
      if (eimg_LayerWrite(temporary.layer, x, 0, 1, h, column.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 1016, "Error writing to intermediate layer");
        return -1;
      }
      raster::Meter(meter, double(x) * 50.0 / b);
    }
  }
  {
    lower::PixelRectPtr cells(raster::Rect(b, 1, EGDA_TYPE_C64));
    if (!cells) {
      lower::Report(err, reporter, 1039, "Error creating working pixrect");
      return -1;
    }
    lower::PixelRectPtr reals(raster::Rect(2 * b, 1, EGDA_TYPE_F32));
    if (!reals) {
      lower::Report(err, reporter, 1047, "Error creating working pixrect");
      return -1;
    }
    for (int32_t y = 0; y < h; ++y) {
      if (raster::Interrupted(err, reporter, 1057)) return -1;
      if (eimg_LayerRead(temporary.layer, 0, y, b, 1, cells.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 1068, "Error reading layer");
        return -1;
      }
      edsp_OneDRealFFT(raster::Data<float>(cells), raster::Data<float>(reals), 2 * b, EDSP_INVERSE, nullptr);
      if (y < output->height && eimg_LayerWrite(output, 0, y, 2 * b, 1, reals.get(), &inner) != 0) {
        lower::ReportChained(err, inner, reporter, 1093, "Error writing to output layer");
        return -1;
      }
      raster::Meter(meter, 50.0 + double(y) * 50.0 / h);
    }
  }
  if (!raster::CopyMap(transform, output, reporter, {1114, 1123, 1131, 1139, 1147}, err)) return -1;
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efft_FileFft(const char *inputFile, const char *outputFile, Emet_MeterInfo *meter,
                     Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(inputFile ? eimg_LayerGetNames(inputFile, init, &inner) : nullptr);
  if (!names || !outputFile) {
    lower::ReportChained(err, inner, reporter, 209, "Could not find layer names");
    return -1;
  }
  if (raster::OverInput(inputFile, *names, outputFile, &inner) != raster::Over::No) {
    lower::ReportChained(err, inner, reporter, 256, "The transform of %.400s cannot be written over its input", inputFile);
    return -1;
  }
  const int32_t n = names->count;
  // Every layer is looked at before anything is written: an output file that exists already
  // takes its layers in place, and a layer refused after others were written there would leave
  // the file changed by a call that failed.
  for (int32_t i = 0; i < n; ++i) {
    const char *name = names->strings[i];
    raster::OpenLayer in;
    int32_t wide = 0, high = 0;
    if (!raster::ForwardOf(name, init, in, wide, high, err)) return -1;
    double mean = 0.0;
    if (!raster::PaddingMean(in.layer, mean, &inner)) {
      lower::ReportChained(err, inner, reporter, 277, "Error performing fft on layer %s", name);
      return -1;
    }
  }
  raster::OutputFile target;
  if (!target.Begin(outputFile, reporter, 256, err)) return -1;
  raster::Meter(meter, 0.0);
  for (int32_t i = 0; i < n; ++i) {
    const char *name = names->strings[i];
    raster::OpenLayer in;
    int32_t wide = 0, high = 0;
    if (!raster::ForwardOf(name, init, in, wide, high, err)) return -1;
    const std::string outputName = raster::OutputLayerName(target.Writing(), name, i + 1);
    const std::string shownName = raster::OutputLayerName(outputFile, name, i + 1);
    raster::OpenLayer out{
        eimg_LayerCreate(outputName.c_str(), EIMG_FFT_OF_REAL_DATA, EGDA_TYPE_C64, wide / 2, high, init, &inner, 0)};
    if (!out.layer) {
      lower::ReportChained(err, inner, reporter, 256, "Could not create output fft layer %s", shownName.c_str());
      return -1;
    }
    emet_MeterInfoChangeTaskName(meter, lower::Format("Performing FFT on layer number %d of %d", i + 1, n).c_str(),
                                 nullptr);
    emet_MeterInfoSet(meter, double(i) * 100.0 / n, double(i + 1) * 100.0 / n, nullptr);
    if (efft_LayerFft(in.layer, out.layer, meter, init, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 277, "Error performing fft on layer %s", name);
      return -1;
    }
    if (!in.Close(&inner)) {
      lower::ReportChained(err, inner, reporter, 288, "Error closing input layer");
      return -1;
    }
    if (!out.Close(&inner)) {
      lower::ReportChained(err, inner, reporter, 296, "Error closing output layer");
      return -1;
    }
  }
  if (!target.Commit(reporter, 300, err)) return -1;
  raster::Meter(meter, 100.0);
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efft_FileFftInverse(const char *inputFile, const char *outputFile, int32_t computeStats,
                            int32_t setOption21, int32_t pixelType, Emet_MeterInfo *meter,
                            Eint_InitToolkitData *init, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  lower::CalleeReport inner;
  lower::LayerNamesPtr names(inputFile ? eimg_LayerGetNames(inputFile, init, &inner) : nullptr);
  if (!names || !outputFile) {
    lower::ReportChained(err, inner, reporter, 719, "Error finding layer names");
    return -1;
  }
  if (raster::OverInput(inputFile, *names, outputFile, &inner) != raster::Over::No) {
    lower::ReportChained(err, inner, reporter, 801, "The inverse of %.400s cannot be written over its input", inputFile);
    return -1;
  }
  const int32_t n = names->count;
  // Every layer is looked at before anything is written: an output file that exists already
  // takes its layers in place, and a layer refused after others were written there would leave
  // the file changed by a call that failed.
  for (int32_t i = 0; i < n; ++i) {
    raster::OpenLayer in;
    raster::InverseShape shape;
    if (!raster::InverseOf(names->strings[i], init, pixelType, in, shape, err)) return -1;
  }
  raster::OutputFile target;
  if (!target.Begin(outputFile, reporter, 801, err)) return -1;
  raster::Meter(meter, 0.0);
  const double share = 100.0 / (n > 0 ? n : 1);
  for (int32_t i = 0; i < n; ++i) {
    const char *name = names->strings[i];
    raster::OpenLayer in;
    raster::InverseShape shape;
    if (!raster::InverseOf(name, init, pixelType, in, shape, err)) return -1;
    const int32_t width = shape.width, height = shape.height, type = shape.type;
    emet_MeterInfoChangeTaskName(meter, lower::Format("Performing IFFT on layer number %d of %d", i + 1, n).c_str(),
                                 nullptr);
    const std::string outputName = raster::OutputLayerName(target.Writing(), name, i + 1);
    const std::string shownName = raster::OutputLayerName(outputFile, name, i + 1);
    raster::OpenLayer out{eimg_LayerCreate(outputName.c_str(), EIMG_ATHEMATIC, type, width, height, init, &inner, 0)};
    if (!out.layer) {
      lower::ReportChained(err, inner, reporter, 801, "Could not create output image layer %s", shownName.c_str());
      return -1;
    }
    if (computeStats && eimg_LayerChangeOptions(out.layer, &inner, EIMG_OPTION_STATISTICS, 0) != 0) {
      lower::ReportChained(err, inner, reporter, 840, "Error changing layer options");
      return -1;
    }
    emet_MeterInfoSet(meter, i * share, (i + (computeStats ? 0.67 : 1.0)) * share, nullptr);
    if (efft_LayerFftInverse(in.layer, out.layer, meter, init, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 822, "Error performing inverse fft on layer %s", name);
      return -1;
    }
    if (computeStats && meter) {
      emet_MeterInfoChangeTaskName(
          meter, lower::Format("Computing statistics for layer number %d of %d", i + 1, n).c_str(), nullptr);
      emet_MeterInfoSet(meter, (i + 0.67) * share, (i + 1) * share, nullptr);
      if (eimg_LayerChangeOptions(out.layer, &inner, EIMG_OPTION_METER, meter, 0) != 0) {
        lower::ReportChained(err, inner, reporter, 848, "Error changing layer options");
        return -1;
      }
    }
    if (setOption21 == 1 && eimg_LayerChangeOptions(out.layer, &inner, EIMG_OPTION_FLAG_21, 0) != 0) {
      lower::ReportChained(err, inner, reporter, 859, "Error changing layer options");
      return -1;
    }
    if (!out.Close(&inner)) {
      lower::ReportChained(err, inner, reporter, 868, "Error closing output layer");
      return -1;
    }
    if (!in.Close(&inner)) {
      lower::ReportChained(err, inner, reporter, 876, "Error closing input layer");
      return -1;
    }
  }
  if (!target.Commit(reporter, 880, err)) return -1;
  raster::Meter(meter, 100.0);
  emet_MeterInfoSet(meter, 0.0, 100.0, nullptr);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efft_ColumnRead(Eimg_Layer *transform, Egda_BaseData *rect, int32_t j, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (!transform) {
    lower::Report(err, reporter, 1424, "Error reading layer");
    return -1;
  }
  const int32_t b = transform->width, h = transform->height;
  if (j < 0 || j > b) { // a read beyond the layer would give its boundary value as a column
    lower::Report(err, reporter, 1424, "Column %d is not a column 0 to %d of the transform", j, b);
    return -1;
  }
  lower::CalleeReport inner;
  if (j != 0 && j != b) {
    if (eimg_LayerRead(transform, j, 0, 1, h, rect, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 1424, "Error reading layer");
      return -1;
    }
    return 0;
  }
  if (!raster::HoldsColumn(rect, h)) {
    lower::Report(err, reporter, 1390, "The rectangle cannot take a column of %d complex cells", h);
    return -1;
  }
  lower::PixelRectPtr z(raster::Rect(1, h, EGDA_TYPE_C128));
  if (!z || eimg_LayerRead(transform, 0, 0, 1, h, z.get(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, j == 0 ? 1380 : 1403, "Error reading layer");
    return -1;
  }
  // Column 0 holds A(k) + i B(k), A the zero-frequency and B the Nyquist column, both Hermitian.
  auto *cells = raster::Data<std::complex<double>>(z);
  std::vector<std::complex<double>> column(static_cast<std::size_t>(h));
  column[0] = j == 0 ? cells[0].real() : cells[0].imag();
  for (int32_t k = 1; k < h; ++k) {
    const std::complex<double> a = cells[k], c = cells[h - k];
    column[std::size_t(k)] = j == 0 ? std::complex<double>((a.real() + c.real()) / 2, (a.imag() - c.imag()) / 2)
                                    : std::complex<double>((a.imag() + c.imag()) / 2, (c.real() - a.real()) / 2);
  }
  if (rect->pixelType == EGDA_TYPE_C64) raster::PutColumn<std::complex<float>>(rect, column.data(), h);
  else raster::PutColumn<std::complex<double>>(rect, column.data(), h);
  return 0;
} TAVIRON_GUARD(err, -1)

int32_t efft_ColumnWrite(Eimg_Layer *transform, const Egda_BaseData *rect, int32_t j, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *reporter = __func__;
  if (!transform) {
    lower::Report(err, reporter, 1478, "Error writing to layer");
    return -1;
  }
  const int32_t b = transform->width, h = transform->height;
  if (j < 0 || j > b) { // a write beyond the layer would be dropped
    lower::Report(err, reporter, 1478, "Column %d is not a column 0 to %d of the transform", j, b);
    return -1;
  }
  lower::CalleeReport inner;
  if (j == b) return 0;
  if (j != 0) {
    if (eimg_LayerWrite(transform, j, 0, 1, h, rect, &inner) != 0) {
      lower::ReportChained(err, inner, reporter, 1478, "Error writing to layer");
      return -1;
    }
    return 0;
  }
  if (!raster::HoldsColumn(rect, h)) {
    lower::Report(err, reporter, 1470, "The rectangle cannot give a column of %d complex cells", h);
    return -1;
  }
  std::vector<std::complex<double>> s(static_cast<std::size_t>(h));
  if (rect->pixelType == EGDA_TYPE_C64) raster::GetColumn<std::complex<float>>(rect, s.data(), h);
  else raster::GetColumn<std::complex<double>>(rect, s.data(), h);
  lower::PixelRectPtr y(raster::Rect(1, h, EGDA_TYPE_C128));
  if (!y) {
    lower::Report(err, reporter, 1465, "Error writing to layer");
    return -1;
  }
  auto *cells = raster::Data<std::complex<double>>(y);
  cells[0] = s[0].real();
  for (int32_t i = 1; i < h / 2; ++i) {
    cells[i] = s[std::size_t(i)];
    cells[h - i] = std::conj(s[std::size_t(i)]);
  }
  if (h > 1) cells[h / 2] = s[std::size_t(h / 2)].real();
  if (eimg_LayerWrite(transform, 0, 0, 1, h, y.get(), &inner) != 0) {
    lower::ReportChained(err, inner, reporter, 1465, "Error writing to layer");
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

} // extern "C"
