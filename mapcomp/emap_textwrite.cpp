// The writer of composition text files: every statement the reader takes, laid out block by
// block, numbers in the shortest form that reads back exactly.
#include "emap.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "c_numbers.h"
#include "ecvt.h"
#include "efio.h"
#include "egda_pixel.h"
#include "emap_kinds_internal.h"
#include "emap_text_internal.h"
#include "emap_vue_internal.h"
#include "emsc.h"
#include "estr.h"
#include "folder_sync.h"
#include "internal.h"
#include "ownership.h"

namespace {

namespace lower = taviron::lower;
namespace emap = taviron::emap;

// The shortest of 15, 16 and 17 significant digits that gives the value back, with a decimal
// point whatever the process's numeric locale (the reader takes no other).
std::string Number(double value) {
  for (int digits = 15; digits < 17; ++digits) {
    std::string text = lower::CNumber(value, std::chars_format::general, digits);
    if (lower::CStrtod(text.c_str(), nullptr) == value) return text;
  }
  return lower::CNumber(value, std::chars_format::general, 17);
}

// A text in double quotes, '"' and '\' escaped; null is "".
std::string Quoted(const char *text) {
  std::string out = "\"";
  for (const char *c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out + "\"";
}

bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '.'; }

// A units name as the reader takes it: a bare word when it reads as a name that is no keyword,
// else quoted; an absent name is empty (the reader then takes meters).
std::string UnitsWord(const Emap_String &units) {
  if (units.count <= 0 || !units.string || !*units.string) return "";
  const std::string text = units.string;
  bool bare = IsNameStart(static_cast<unsigned char>(text[0]));
  for (unsigned char c : text) bare = bare && IsNameChar(c);
  return bare && !emap::IsComposerKeyword(text) ? text : Quoted(text.c_str());
}

const char *UnitsName(const Emap_String &units) {
  return units.count > 0 && units.string && *units.string ? units.string : "meters";
}

// Lengths held in metres, in the given units; a failed conversion leaves them in metres.
void FromMeters(double *values, const Emap_String &units) {
  lower::CalleeReport ignored;
  if (ecvt_UnitsConvertByName(values, "meters", values, UnitsName(units), 2, &ignored) == 0) return;
  // A conversion that failed in itself (memory running out), not for units it does not know,
  // would write metres under the units' name.
  if (ignored && ignored->code == lower::kGuardCode) throw std::runtime_error("lengths not converted");
}

void Put(FILE *file, const std::string &text) { efio_Fprintf(file, "%s", text.c_str()); }

// A part of the text written by a print function of its own: a failure inside it (memory running
// out) stops the whole print with that function's report, where the part would have been left
// out of a text that still reads.
template <class Print> void Part(Print print) {
  EerrException failure(__FILE__, "emap_CompositionPrint");
  print(failure.Err());
  if (failure.Report()) throw failure;
}

// The sampling statement of a raster layer: the resampling its method names, else its sampling.
// The stored form keeps the method first too: the text names the same resampling when a caller
// set the two apart.
const char *SamplingKeyword(const char *method, Emap_Sampling sampling) {
  sampling = taviron::emap::SamplingOf(method, sampling);
  return sampling == EMAP_BILINEAR ? "BILINEAR" : sampling == EMAP_CUBIC ? "CUBIC" : "NEARESTNEIGHBOR";
}

// An interpolation kernel; one that is no matrix of doubles has no text form.
void PrintKernel(FILE *file, const Egda_BaseData *kernel) {
  if (!kernel || !kernel->origin || kernel->pixelType != EGDA_TYPE_F64 || kernel->elementSize != 8 ||
      kernel->rows < 1 || kernel->columns < 1)
    return;
  Put(file, "\tINTERPOLATION\t ");
  Part([&](Eerr_ErrorReport **e) { emap_MatrixPrint(file, kernel, e); });
  Put(file, ";\n");
}

// The ORIGIN and CLIP ending: the map units, or none.
std::string MapUnitsEnding(const Emap_String &units) {
  const std::string word = UnitsWord(units);
  return word.empty() ? ";\n" : "\t" + word + ";\n";
}

// Whether the composition text file reads back: a number without a finite value, units the reader
// does not know or a value out of its range have no text the reader takes, and a name holding a
// control character makes the opener take the whole file for no text. False with the report in
// inner.
bool ReadsBack(const char *path, lower::CalleeReport &inner) {
  FILE *file = efio_Open(path, "r", &inner);
  if (!file) return false;
  const bool text = efio_IsFileAscii(file) != 0;
  efio_Close(file, nullptr);
  if (!text) {
    lower::Report(&inner, "emap_CompositionWriteToAscii", 2,
                  "A name holds a control character: the file would not open as a composition");
    return false;
  }
  Emap_Composition *read = emap::ParseCompositionText(path, nullptr, &inner);
  emap_CompositionDelete(read, nullptr);
  return read != nullptr;
}

// The transparency statement of a raster layer: any value but 0 is a transparent background, as
// the stored form takes it, and is written as 1, the one number the reader takes for it.
std::string Transparency(int32_t transparent) {
  return lower::Format("\t\tTRANSPARENCY %d;\n", transparent != 0 ? 1 : 0);
}

} // namespace

extern "C" {

void emap_CompositionWriteToAscii(const Emap_Composition *composition, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_CompositionWriteToAscii";
  lower::Clear(err);
  if (!composition) return;
  const std::string file = composition->name ? composition->name : "";
  // The file written is the one the opener reads under the name: a name whose file part is not the
  // whole name (a node part, a colon) opens that file part, a hierarchical file's node which a
  // text file cannot stand for.
  emap::CompositionPlace place;
  if (!file.empty() && (!emap::PlaceOf(file.c_str(), place) || file != place.file.get())) {
    lower::CalleeReport inner;
    lower::Report(&inner, kReporter, 3, "The name %s has a node part: no text file is written for it", file.c_str());
    lower::ReportChained(err, inner, kReporter, 1, "Error Cannot Write Composition");
    return;
  }
  const std::size_t slash = file.rfind('/');
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string base = file.substr(slash == std::string::npos ? 0 : slash + 1);
  lower::HeapPtr<char> temporary(file.empty() ? nullptr : efio_TempName(directory.c_str(), ("." + base).c_str(), nullptr));
  FILE *stream = temporary ? efio_Open(temporary.get(), "w", nullptr) : nullptr;
  if (!stream) {
    lower::Report(err, kReporter, 1, "Error Cannot Write Composition");
    return;
  }
  // The file that is replaced keeps its permissions: a composition kept private stays private.
  bool ok = lower::KeepModeOf(file, ::fileno(stream));
  // A print that failed part of the way (memory running out) leaves a text that may still read.
  lower::CalleeReport inner;
  emap_CompositionPrint(stream, composition, &inner);
  ok = ok && !inner;
  ok = ok && std::fflush(stream) == 0 && !std::ferror(stream) && ::fsync(::fileno(stream)) == 0;
  ok = efio_Close(stream, nullptr) == 0 && ok;
  // What the reader does not take back is not written, so an earlier file is never replaced by
  // one that cannot be opened.
  ok = ok && ReadsBack(temporary.get(), inner);
  ok = ok && std::rename(temporary.get(), file.c_str()) == 0;
  // The file in place stands once its folder is on the disk.
  if (ok && !lower::SyncFolderOf(file)) {
    lower::RemoveStaleTemporaries(file);
    lower::Report(err, kReporter, 1, "Error Cannot Write Composition");
    return;
  }
  if (!ok) {
    std::remove(temporary.get());
    lower::ReportChained(err, inner, kReporter, 1, "Error Cannot Write Composition");
    return;
  }
  lower::RemoveStaleTemporaries(file);
} TAVIRON_GUARD_VOID(err)

void emap_CompositionPrint(FILE *file, const Emap_Composition *composition, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !composition) return;
  double size[2] = {composition->width, composition->height};
  FromMeters(size, composition->units);
  const std::string units = UnitsWord(composition->units);
  Put(file, "SIZE\t" + Number(size[0]) + " " + Number(size[1]) + " " + units + ";\n");
  Put(file, "DISPLAYSCALE\t");
  Part([&](Eerr_ErrorReport **e) { emap_ScalePrint(file, composition->displayScale, e); });
  Put(file, ";\n");
  Put(file, "BACKGROUND COLOR\t");
  const Emap_Color &background = composition->background;
  Part([&](Eerr_ErrorReport **e) { emap_ColorPrint(file, background.red, background.green, background.blue, e); });
  if (composition->annotation) {
    Put(file, "COMPANNOTATION ANNOTATION");
    Part([&](Eerr_ErrorReport **e) { emap_AnnotationLayerPrint(file, composition->annotation, e); });
  }
  if (composition->frames) Part([&](Eerr_ErrorReport **e) { emap_FramePrint(file, composition->frames, e); });
} TAVIRON_GUARD_VOID(err)

void emap_FramePrint(FILE *file, const Emap_Frame *frame, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (; file && frame; frame = frame->next) {
    double at[2] = {frame->x, frame->y}, size[2] = {frame->width, frame->height};
    FromMeters(at, frame->paperUnits);
    FromMeters(size, frame->paperUnits);
    const std::string paper = "\t" + UnitsWord(frame->paperUnits) + ";\n";
    Put(file, "FRAME  {\n");
    Put(file, lower::Format("\tID\t %d;\n", static_cast<int>(frame->id)));
    Put(file, "\tFRAMENAME\t " + Quoted(frame->name) + ";\n");
    Put(file, "\tAT\t " + Number(at[0]) + " " + Number(at[1]) + " " + paper);
    Put(file, "\tSIZE\t " + Number(size[0]) + " " + Number(size[1]) + paper);
    Put(file, "\tSCALE\t ");
    Part([&](Eerr_ErrorReport **e) { emap_ScalePrint(file, frame->scale, e); });
    Put(file, ";\n");
    if (frame->transformation) {
      Put(file, "\tTRANSFORMATION\t ");
      Part([&](Eerr_ErrorReport **e) { emap_PolynomialPrint(file, frame->transformation, e); });
      Put(file, ";\n");
    }
    if (frame->transform) {
      Put(file, "\tTRANSFORM {\n");
      std::fflush(file);
      if (exfr_XFormPrint(file, 16, frame->transform) != 0) throw std::runtime_error("transform not written");
      Put(file, "\t};\n");
    }
    Put(file, "\tORIGIN\t " + Number(frame->originX) + " " + Number(frame->originY) + MapUnitsEnding(frame->mapUnits));
    Put(file, "\tCLIP\t " + Number(frame->clipX) + " " + Number(frame->clipY) + MapUnitsEnding(frame->mapUnits));
    if (frame->rescaleMethod == EMAP_CHANGE_AREA) Put(file, "\tRESCALEMETHOD CHANGEAREA ;\n");
    if (frame->importGraphics) {
      Put(file, lower::Format("\tIMPORTGRAPHICS %d;\n", static_cast<int>(frame->importGraphics)));
      Put(file, lower::Format("\tIMPORTTYPE %d;\n", static_cast<int>(frame->importType)));
    }
    if (frame->annotation) {
      Put(file, "\tFRAMEANNOTATION ANNOTATION");
      Part([&](Eerr_ErrorReport **e) { emap_AnnotationLayerPrint(file, frame->annotation, e); });
    }
    if (frame->layers) Part([&](Eerr_ErrorReport **e) { emap_LayerPrint(file, frame->layers, e); });
    Put(file, "}\n");
  }
} TAVIRON_GUARD_VOID(err)

void emap_LayerPrint(FILE *file, const Emap_Layer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  for (; file && layer; layer = layer->next) {
    // A node without its record has no block: its keyword alone would not read back (the stored
    // form leaves such a node out too).
    if (!layer->data) continue;
    const emap::KindFunctions *kind = emap::FindLayerKind(layer->kind);
    if (!kind || !kind->keyword) continue; // a kind the text form has no block for
    Put(file, "\t" + std::string(kind->keyword));
    if (auto print = lower::SlotOf(kind, &emap::KindFunctions::print))
      Part([&](Eerr_ErrorReport **e) { print(file, layer->data, e); });
  }
} TAVIRON_GUARD_VOID(err)

void emap_TrueColorLayerPrint(FILE *file, const Emap_TrueColorLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, " {\n");
  Put(file, "\t\tLAYERNAMES\t" + Quoted(layer->redName) + "\n");
  Put(file, "\t\t\t\t" + Quoted(layer->greenName) + "\n");
  Put(file, "\t\t\t\t" + Quoted(layer->blueName) + ";\n");
  Put(file, lower::Format("\t\t%s;\n", SamplingKeyword(layer->resampleMethod, layer->sampling)));
  PrintKernel(file, layer->kernel);
  Put(file, Transparency(layer->transparent));
  Put(file, "\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_GreyScaleLayerPrint(FILE *file, const Emap_GreyScaleLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, " {\n");
  Put(file, "\t\tLAYERNAME\t " + Quoted(layer->name) + ";\n");
  Put(file, lower::Format("\t\t%s;\n", SamplingKeyword(layer->resampleMethod, layer->sampling)));
  PrintKernel(file, layer->kernel);
  Put(file, Transparency(layer->transparent));
  Put(file, "\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_PseudoColorLayerPrint(FILE *file, const Emap_PseudoColorLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, " {\n");
  Put(file, "\t\tLAYERNAME " + Quoted(layer->name) + ";\n");
  Put(file, lower::Format("\t\t%s;\n", SamplingKeyword(layer->resampleMethod, layer->sampling)));
  PrintKernel(file, layer->kernel);
  Put(file, "\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_VectorLayerPrint(FILE *file, const Emap_VectorLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, "{\n");
  Put(file, "\t\tLAYERNAME\t " + Quoted(layer->name) + ";\n");
  if (layer->styleSet == 1) {
    Put(file, "\t\tCOLOR");
    Part([&](Eerr_ErrorReport **e) { emap_ColorPrint(file, layer->color.red, layer->color.green, layer->color.blue, e); });
    const std::string units = UnitsWord(layer->widthUnits);
    Put(file, "\t\tWIDTH\t " + Number(layer->lineWidth) + (units.empty() ? "" : " " + units) + ";\n");
  }
  if (layer->symbology) Put(file, "\t\tVECTORSYMBOLOGY\t " + Quoted(layer->symbology) + ";");
  Put(file, "\n\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_AnnotationLayerPrint(FILE *file, const Emap_AnnotationLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, " {\n");
  Put(file, "\t\tLAYERNAME " + Quoted(layer->name) + ";\n");
  Put(file, lower::Format("\t\tCOORDTYPE \"%d\";\n", static_cast<int>(layer->coordType)));
  Put(file, "\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_TerraModelLayerPrint(FILE *file, const Emap_TerraModelLayer *layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !layer) return;
  Put(file, " {\n");
  if (layer->projectName) Put(file, "\t\tTMPROJECTNAME " + Quoted(layer->projectName) + ";\n");
  if (layer->paletteName) Put(file, "\t\tTMPALETTENAME " + Quoted(layer->paletteName) + ";\n");
  if (const Estr_StringList *names = layer->layerNames) {
    const int32_t count = names->strings ? names->count : 0;
    Put(file, lower::Format("\t\tTMLAYERCOUNT %d;\n", static_cast<int>(count)));
    for (int32_t i = 0; i < count; ++i) Put(file, "\t\tTMLAYERNAME " + Quoted(names->strings[i]) + ";\n");
  }
  Put(file, "\t}\n");
} TAVIRON_GUARD_VOID(err)

void emap_ScalePrint(FILE *file, double scale, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) return;
  std::string text;
  if (!(scale > 1)) {
    // "1:d" when some d reads back as the denominator of this very scale.
    const double denominator = 1 / scale;
    for (int digits = 15; text.empty() && digits <= 17 && std::isfinite(denominator); ++digits) {
      const std::string d = lower::CNumber(denominator, std::chars_format::general, digits);
      if (1 / lower::CStrtod(d.c_str(), nullptr) == scale) text = "1:" + d;
    }
  }
  if (text.empty()) text = Number(scale) + ":1";
  efio_Fprintf(file, "%s", text.c_str());
} TAVIRON_GUARD_VOID(err)

void emap_ColorPrint(FILE *file, int32_t red, int32_t green, int32_t blue, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file) return;
  efio_Fprintf(file, "\t %d", static_cast<int>(red));
  efio_Fprintf(file, " %d", static_cast<int>(green));
  efio_Fprintf(file, " %d;\n", static_cast<int>(blue));
} TAVIRON_GUARD_VOID(err)

void emap_PolynomialPrint(FILE *file, const Efga_Polynomial *polynomial, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !polynomial) return;
  const Egda_BaseData *c = polynomial->coefficients, *k = polynomial->constants;
  const auto isDoubles = [](const Egda_BaseData *m, int32_t rows, int32_t columns) {
    return m && m->origin && m->pixelType == EGDA_TYPE_F64 && m->elementSize == 8 && m->rows == rows &&
           m->columns >= columns;
  };
  if (!isDoubles(c, 2, 2) || c->columns != 2 || !isDoubles(k, 2, 1)) return;
  const double values[6] = {lower::At<double>(*c, 0, 0), lower::At<double>(*c, 0, 1), lower::At<double>(*k, 0, 0),
                            lower::At<double>(*c, 1, 0), lower::At<double>(*c, 1, 1), lower::At<double>(*k, 1, 0)};
  efio_Fprintf(file, " [ ");
  for (int i = 0; i < 6; ++i) {
    // "%-25.16le" with a decimal point.
    std::string number = lower::CNumber(values[i], std::chars_format::scientific, 16);
    if (number.size() < 25) number.resize(25, ' ');
    efio_Fprintf(file, i ? " %s" : "%s", number.c_str());
  }
  efio_Fprintf(file, " ]");
} TAVIRON_GUARD_VOID(err)

void emap_MatrixPrint(FILE *file, const Egda_BaseData *matrix, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!file || !matrix) return;
  const bool doubles = matrix->origin && matrix->pixelType == EGDA_TYPE_F64 && matrix->elementSize == 8;
  const int32_t rows = doubles ? matrix->rows : 0, columns = doubles ? matrix->columns : 0;
  std::string out = lower::Format("\t %d * %d :", static_cast<int>(rows), static_cast<int>(columns));
  out += "\n\t\t[\t";
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) out += " " + Number(lower::At<double>(*matrix, r, c));
    out += "\n\t\t\t";
  }
  out += "\n\t\t]";
  Put(file, out);
} TAVIRON_GUARD_VOID(err)

} // extern "C"
