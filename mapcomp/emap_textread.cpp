// The reader of composition text files: the grammar emap_Composer for the lower layer's parser
// and the actions that build the composition as its statements are reduced.
//
// Every record is linked into the composition as soon as its block opens, so whatever a failed
// parse leaves goes with the composition when the local data is freed. Strings reach the actions
// only as tokens: a name is held in the local data from its reduction until the statement that
// uses it takes it, and every token string a rule leaves is freed after its action.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <strings.h>

#include "ecvt.h"
#include "egda_pixel.h"
#include "elex.h"
#include "emap.h"
#include "emap_annotation_internal.h"
#include "emap_text_internal.h"
#include "emsc.h"
#include "internal.h"
#include "owned_records.h"
#include "ownership.h"
#include "projection_pair.h"

namespace {

namespace lower = taviron::lower;

// The name serves twice: it is the grammar's own name in kGrammar and the reporter of the reports
// that Refuse and Failed make.
constexpr const char *kGrammarName = "emap_Composer";
// The size counts the terminator, so the longest name a buffer takes has 255 characters.
constexpr size_t kNameSize = 256;
// Counts a file may announce (layer names, projection parameters) and the elements of an
// interpolation matrix and coefficients of a polynomial list.
constexpr double kMaxCount = 65536;
// The limit applies to rows times columns, not to either side alone: 256 by 256 is just accepted,
// 1 by 65537 is refused.
constexpr double kMaxMatrixElements = 65536;
// At the limit a FORWARD or REVERSE list holds 2 * (1024 + 1) = 2050 coefficients, which bounds
// what OpenCoefficients allocates.
constexpr double kMaxTerms = 1024;

// Codes of the actions' reports.
enum Code : int32_t {
  // Running out of memory in an action is reported under this code too.
  kCallee = 1,      // a callee failed
  kRange = 2,       // a number out of the range of the field it goes to
  kLongName = 3,    // a name too long for its buffer
  kTooMany = 4,     // more values than announced (or, for layer names, fewer)
  kZeroScale = 5,   // a ratio without a finite value (a zero denominator)
  kBadWord = 6,     // a string that names no projection type or coordinate type
  kMatrixSize = 7,  // an interpolation matrix too large, empty or short of values
};

using Text = lower::Owned<char, emsc_HeapFree>;

// ---- The parse's local data ----------------------------------------------------------------------

struct Local {
  // Owned here until the first rule of the grammar is reduced, which hands it to the parser as the
  // result. In a parse that fails earlier it is freed with this struct, together with the frames
  // and layers linked into it.
  lower::Owned<Emap_Composition, emap_CompositionDelete> composition;
  // Carries the three numbers from the reduction of "colour" to the statement around it, either
  // BACKGROUND or a vector layer's colour.
  Emap_Color color{};

  // The frame list and the current frame's layer list; a run ends at another statement.
  Emap_Frame *frame = nullptr;
  // The tail of the composition's frame list, borrowed from it, so that OpenFrame can append
  // without walking the list. It has a meaning only while frameRun is true.
  Emap_Frame *lastFrame = nullptr;
  // True from the opening of a frame until a statement marked Ends::FrameRun is reduced. With
  // FRAME, FRAME, BACKGROUND, FRAME the third frame finds it false, so the first two are freed and
  // the list holds one frame.
  bool frameRun = false;
  // The tail of the current frame's layer list. OpenFrame clears it, so the first layer of a new
  // frame is never linked behind a layer of the previous one.
  Emap_Layer *lastLayer = nullptr;
  // Plays for layers the part frameRun plays for frames: it is set by AppendLayer and cleared by
  // OpenFrame and by statements marked Ends::LayerRun.
  bool layerRun = false;

  // What the statements shared by several blocks fill (the current layer's or annotation's).
  char *name = nullptr; // its 256-byte name buffer
  // This pointer and the three after it lead into the record of the open layer and own nothing.
  // AppendLayer nulls them and the layer's opener sets those its kind has; the grammar admits
  // SAMPLING, INTERPOLATION and TRANSPARENCY style statements only in blocks whose opener set the
  // pointer they write through.
  Emap_Sampling *sampling = nullptr;
  char **resampleMethod = nullptr;
  Egda_BaseData **kernel = nullptr;
  int32_t *transparent = nullptr;
  Emap_TrueColorLayer *trueColor = nullptr;
  Emap_AnnotationLayer *annotation = nullptr;
  Emap_VectorLayer *vector = nullptr;
  Emap_TerraModelLayer *terraModel = nullptr;
  // The next free place in the terrain model's list of layer names, and so also the number of
  // names read.
  int32_t nameIndex = 0;

  // Names read and not yet taken by their statement (a null entry: units left out).
  std::vector<Text> names;

  // The interpolation matrix being filled.
  Egda_BaseData *matrix = nullptr;
  // Passed to emap_MemberAdd as its restart flag, because the row and column being filled are kept
  // there and not in this struct.
  bool firstValue = true;
  int64_t matrixValues = 0; // the values it was given

  // The transform chain of the TRANSFORM block.
  lower::XFormPtr chain;

  // A polynomial pair: the term count, the list being read and the two polynomials.
  int32_t terms = 0;
  // Two rows of terms + 1 numbers, one row after the other; the last number of a row is its
  // constant term.
  std::vector<double> coefficients;
  // The number of coefficients read. EndPolynomial uses 0 to tell an empty list from a list of
  // zeros.
  size_t fill = 0;
  lower::PolynomialPtr forward, reverse;

  // A projection block.
  int32_t proType = EPRJ_INTERNAL, proNumber = 0, zone = 0;
  // A null pointer means that the statement was not given, and EndProjection then skips the
  // matching lookup.
  Text proName, spheroid, datum;
  std::vector<double> parameters;
  size_t parameterFill = 0;
  lower::ProParametersPtr input, output;
};

// The parser calls this before any action runs. Either both the local data and its composition
// exist or null is returned, so the actions use local.composition without testing it.
void *AllocLocalData(void *, Eerr_ErrorReport **err) {
  Local *local = lower::HeapNew<Local>();
  if (local) local->composition.reset(static_cast<Emap_Composition *>(emsc_HeapMalloc(sizeof(Emap_Composition))));
  if (!local || !local->composition) {
    // Reached in two states: local itself is null, or it exists without a composition.
    lower::HeapDelete(local);
    lower::Report(err, "alloc_Local_Data", 1, "Out of memory");
    return nullptr;
  }
  return local;
}

// Runs the destructor of Local and with it the release of everything its owning members still
// hold: names not taken, an unfinished transform chain, projection records. After a successful
// parse the composition is no longer among them, so the caller's result survives.
void FreeLocalData(void *data) { lower::HeapDelete(static_cast<Local *>(data)); }

// ---- Reports and values ------------------------------------------------------------------------

int32_t Refuse(Eerr_ErrorReport **err, Code code, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Returns ELEX_FAIL so that an action can report and stop the parse in one return statement. The
// message is formatted first and then passed on through "%s", because it may quote text from the
// file, and a percent sign in that text must not be read as a format a second time.
int32_t Refuse(Eerr_ErrorReport **err, Code code, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string message = lower::VFormat(format, ap);
  va_end(ap);
  lower::Report(err, kGrammarName, code, "%s", message.c_str());
  return ELEX_FAIL;
}

// The counterpart of Refuse for a called function that has its own report: inner is joined to a
// report naming the callee, under the code kCallee.
int32_t Failed(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *callee) {
  lower::ReportCallee(err, inner, kGrammarName, kCallee, callee);
  return ELEX_FAIL;
}

// A number stored as an integer: truncated toward zero, within [low, high].
bool Whole(double number, double low, double high, int32_t &out) {
  // Truncation comes before the range test, so 65535.9 passes an upper limit of 65535 and -0.5
  // passes a lower limit of 0.
  const double whole = std::trunc(number);
  // The test is written as a negation so that NaN, for which each comparison is false, is refused.
  // The output is left untouched on refusal, and the limits must lie within int32_t or the cast
  // below has no defined result.
  if (!(whole >= low && whole <= high)) return false;
  out = static_cast<int32_t>(whole);
  return true;
}

// Seventeen significant digits identify a double exactly, so a value just beyond a limit does not
// print as the limit itself.
int32_t OutOfRange(Eerr_ErrorReport **err, const char *what, double number, double low, double high) {
  return Refuse(err, kRange, "%s %.17g outside %.17g to %.17g", what, number, low, high);
}

// Both limits are exactly representable as doubles, so comparing against them involves no
// rounding.
constexpr double kInt32Low = -2147483648.0, kInt32High = 2147483647.0;

// The name the statement reads last, taken from the local data (null: units left out).
Text TakeName(Local &local) {
  // The names form a stack, and it must not be empty here. The grammar sees to that: each "name"
  // pushes one entry, empty "units" pushes a null one, and "units: name" adds nothing to the entry
  // its name already pushed. Several names come back in reverse, which is why LAYERNAMES takes
  // blue, then green, then red.
  Text name = std::move(local.names.back());
  local.names.pop_back();
  return name;
}

// Holds the name token until its statement takes it.
int32_t HoldName(Local &local, Elex_Value &token) {
  // Ownership leaves the token before the vector grows. If push_back throws, name frees the
  // string, and the token, already null, is not freed a second time by ComposerAction.
  Text name(std::exchange(token.string, nullptr));
  local.names.push_back(std::move(name));
  return ELEX_CONTINUE;
}

// Copies the name into a 256-byte buffer.
int32_t CopyName(char *buffer, const Text &name, Eerr_ErrorReport **err) {
  // A null name counts as an empty one and clears the buffer.
  const size_t length = name ? std::strlen(name.get()) : 0;
  // A name of 255 characters fits with its terminator; one of 256 is refused rather than cut.
  if (length >= kNameSize)
    return Refuse(err, kLongName, "Name of %zu characters longer than %zu", length, kNameSize - 1);
  // With a null buffer the call only checks the length. Statements use this to test everything
  // they read before they change a record.
  if (buffer) {
    std::memcpy(buffer, name ? name.get() : "", length);
    buffer[length] = '\0';
  }
  return ELEX_CONTINUE;
}

// The LAYERNAME of the current record. An annotation layer's name follows its composition's name,
// which may be longer than a name buffer: it is held whole, in a buffer of its own length.
int32_t LayerName(Local &local, const Text &name, Eerr_ErrorReport **err) {
  if (local.annotation && local.name && local.name == local.annotation->name) {
    if (!taviron::emap::SetNameBuffer(local.annotation->name, name ? name.get() : ""))
      return Refuse(err, kCallee, "Out of memory");
    // The record may now hold another buffer. Without this line a second LAYERNAME in the same
    // block would no longer match the comparison above and would go through the fixed-size copy.
    local.name = local.annotation->name;
    return ELEX_CONTINUE;
  }
  return CopyName(local.name, name, err);
}

// Sets a counted units text and converts the two lengths from those units to metres.
int32_t PlaceInMeters(Emap_String &units, const Text &name, double &first, double &second, Eerr_ErrorReport **err) {
  // Units that were left out mean metres, for the conversion and for the stored text alike.
  const char *text = name ? name.get() : "meters";
  // The conversion runs in place on this copy, and first and second, usually fields of the record
  // itself, are overwritten only after all checks have passed.
  double values[2] = {first, second};
  lower::CalleeReport inner;
  // An unknown unit name ends the parse here; there is no fallback to metres.
  if (ecvt_UnitsConvertByName(values, text, values, "meters", 2, &inner) != 0) return Failed(err, inner, "ecvt_UnitsConvertByName");
  // A finite number in the file can still overflow when it is scaled to metres. The report names
  // the first of the two values that is not finite.
  if (!std::isfinite(values[0]) || !std::isfinite(values[1]))
    return OutOfRange(err, "Length in meters", std::isfinite(values[0]) ? values[1] : values[0], -DBL_MAX, DBL_MAX);
  // The text of the units is kept as the file gave it although the numbers become metres: SIZE 10
  // 20 inches stores 0.254 and 0.508 beside the text "inches".
  if (!emif_EmifStringFromString(&units, text)) return Refuse(err, kCallee, "Out of memory");
  first = values[0];
  second = values[1];
  return ELEX_CONTINUE;
}

// Unlike PlaceInMeters this stores the text alone. The numbers of ORIGIN, CLIP and a vector's
// WIDTH therefore stay in the units the file names, and whoever reads them has to use that text.
int32_t SetUnits(Emap_String &units, const Text &name, Eerr_ErrorReport **err) {
  if (!emif_EmifStringFromString(&units, name ? name.get() : "meters")) return Refuse(err, kCallee, "Out of memory");
  return ELEX_CONTINUE;
}

int32_t Ratio(double numerator, double denominator, double &out, Eerr_ErrorReport **err) {
  // A scale is kept as one number: 1:24000 becomes about 0.0000417, and 2:1 becomes 2.
  const double ratio = numerator / denominator;
  // Testing the quotient covers 1:0, which is infinite, and 0:0, which is NaN, as well as a
  // quotient too large for a double. A numerator of 0 over a nonzero denominator passes and gives
  // 0.
  if (!std::isfinite(ratio)) return Refuse(err, kZeroScale, "Scale %.17g:%.17g has no value", numerator, denominator);
  out = ratio;
  return ELEX_CONTINUE;
}

// ---- Records of the blocks ---------------------------------------------------------------------

// Appends a layer node of the kind holding the record to the current frame's list; a new run
// replaces the list the frame had.
int32_t AppendLayer(Local &local, Emap_LayerKind kind, void *record, void (*release)(void *),
                    Eerr_ErrorReport **err) {
  // The function owns the record from the moment it is called: it either ends up in the node or is
  // released on failure, so the caller must not free it.
  Emap_Frame &frame = *local.frame;
  lower::CalleeReport inner;
  Emap_Layer *node = emap_LayerCreate(1, &inner);
  if (!node) {
    release(record);
    return Failed(err, inner, "emap_LayerCreate");
  }
  node->kind = kind;
  node->data = record;
  // The first layer of a run discards the list the frame holds. An item such as ORIGIN between two
  // layers ends the run, so the layer after it starts a fresh list and the earlier ones are gone.
  if (!local.layerRun) {
    emap_LayerFree(frame.layers, 1, nullptr);
    frame.layers = nullptr;
    local.lastLayer = nullptr;
  }
  // The list is linked both ways. The first node of a run gets a null previous pointer and becomes
  // the head stored in the frame; later ones are hung behind the tail.
  node->previous = local.lastLayer;
  (local.lastLayer ? local.lastLayer->next : frame.layers) = node;
  local.lastLayer = node;
  local.layerRun = true;
  // The shared pointers still lead into the layer before this one. They are cleared so that no
  // statement of the new block can write into that layer; the opener then sets the ones its own
  // record has.
  local.sampling = nullptr;
  local.resampleMethod = nullptr;
  local.kernel = nullptr;
  local.transparent = nullptr;
  local.name = nullptr;
  return ELEX_CONTINUE;
}

// Gives the typed free functions of the layer records the one signature AppendLayer takes, so that
// it can release a record without knowing its kind.
template <class Record, void (*free)(Record *, int32_t, Eerr_ErrorReport **)> void Release(void *record) {
  free(static_cast<Record *>(record), 1, nullptr);
}

// A layer block opens: its record, made current.
template <class Record, Record *(*create)(int32_t, Eerr_ErrorReport **),
          void (*free)(Record *, int32_t, Eerr_ErrorReport **), Emap_LayerKind kKind>
Record *OpenLayer(Local &local, const char *creator, Eerr_ErrorReport **err, int32_t &status) {
  // The result is the record, or null with the failure in status; an opener returns that status
  // unchanged when it gets null.
  lower::CalleeReport inner;
  Record *record = create(1, &inner);
  if (!record) {
    status = Failed(err, inner, creator);
    return nullptr;
  }
  // From here the layer node owns the record and the pointer returned is borrowed. If the node
  // could not be made, the record has already been released.
  status = AppendLayer(local, kKind, record, Release<Record, free>, err);
  return status == ELEX_CONTINUE ? record : nullptr;
}

// A true-colour layer has three band names, set together by LAYERNAMES, so local.name stays null
// as AppendLayer left it, and the grammar gives this block no LAYERNAME.
int32_t OpenTrueColor(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_TrueColorLayer, emap_TrueColorLayerCreate, emap_TrueColorLayerFree,
                          EMAP_TRUECOLOR_LAYER>(local, "emap_TrueColorLayerCreate", err, status);
  if (!layer) return status;
  local.trueColor = layer;
  local.sampling = &layer->sampling;
  local.resampleMethod = &layer->resampleMethod;
  local.kernel = &layer->kernel;
  local.transparent = &layer->transparent;
  return ELEX_CONTINUE;
}

// The kind with the fullest set of shared statements: a single name, sampling, interpolation
// matrix and transparency all go through the pointers set here.
int32_t OpenGreyScale(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_GreyScaleLayer, emap_GreyScaleLayerCreate, emap_GreyScaleLayerFree,
                          EMAP_GREYSCALE_LAYER>(local, "emap_GreyScaleLayerCreate", err, status);
  if (!layer) return status;
  local.name = layer->name;
  local.sampling = &layer->sampling;
  local.resampleMethod = &layer->resampleMethod;
  local.kernel = &layer->kernel;
  local.transparent = &layer->transparent;
  return ELEX_CONTINUE;
}

// The transparent pointer is left null, which matches the grammar: a pseudocolour block has no
// TRANSPARENCY item.
int32_t OpenPseudoColor(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_PseudoColorLayer, emap_PseudoColorLayerCreate, emap_PseudoColorLayerFree,
                          EMAP_PSEUDOCOLOR_LAYER>(local, "emap_PseudoColorLayerCreate", err, status);
  if (!layer) return status;
  local.name = layer->name;
  local.sampling = &layer->sampling;
  local.resampleMethod = &layer->resampleMethod;
  local.kernel = &layer->kernel;
  return ELEX_CONTINUE;
}

// A vector block shares nothing but LAYERNAME with the other kinds. Its colour, width and
// symbology go through local.vector.
int32_t OpenVector(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_VectorLayer, emap_VectorLayerCreate, emap_VectorLayerFree, EMAP_VECTOR_LAYER>(
      local, "emap_VectorLayerCreate", err, status);
  if (!layer) return status;
  local.vector = layer;
  local.name = layer->name;
  return ELEX_CONTINUE;
}

int32_t OpenAnnotationLayer(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_AnnotationLayer, emap_AnnotationLayerCreate, emap_AnnotationLayerFree,
                          EMAP_ANNOTATION_LAYER>(local, "emap_AnnotationLayerCreate", err, status);
  if (!layer) return status;
  // The annotation pointer and the name pointer are set together, because LayerName compares them
  // to find out whether the current name belongs to an annotation.
  local.annotation = layer;
  local.name = layer->name;
  return ELEX_CONTINUE;
}

int32_t OpenTerraModel(Local &local, Eerr_ErrorReport **err) {
  int32_t status;
  auto *layer = OpenLayer<Emap_TerraModelLayer, emap_TerraModelLayerCreate, emap_TerraModelLayerFree,
                          EMAP_TERRAMODEL_LAYER>(local, "emap_TerraModelLayerCreate", err, status);
  if (!layer) return status;
  local.terraModel = layer;
  // Each terrain model counts its names from 0, so the count of an earlier block in the same file
  // does not carry over.
  local.nameIndex = 0;
  return ELEX_CONTINUE;
}

// The annotation of the composition or of the frame (not a layer) replaces the one it had.
int32_t OpenAnnotation(Local &local, Emap_AnnotationLayer *&slot, Eerr_ErrorReport **err) {
  // The new record is made before the old one is freed, so a failure leaves the slot with what it
  // had. The slot is a reference to the pointer in the composition or the frame, which becomes the
  // owner.
  lower::CalleeReport inner;
  Emap_AnnotationLayer *annotation = emap_AnnotationLayerCreate(1, &inner);
  if (!annotation) return Failed(err, inner, "emap_AnnotationLayerCreate");
  emap_AnnotationLayerFree(slot, 1, nullptr);
  slot = annotation;
  // From here COORDTYPE and LAYERNAME fill this record. The same items serve the annotation layers
  // of a frame, and the pointers decide which of them is meant.
  local.annotation = annotation;
  local.name = annotation->name;
  return ELEX_CONTINUE;
}

// Runs as soon as "FRAME {" is read, so the items of the block find local.frame already set and
// linked into the composition.
int32_t OpenFrame(Local &local, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  Emap_Frame *frame = emap_FrameCreate(1, &inner);
  if (!frame) return Failed(err, inner, "emap_FrameCreate");
  Emap_Composition &composition = *local.composition;
  // The first frame of a run replaces the frames of the composition. The tail is cleared along
  // with the list, since it would otherwise point to a freed frame.
  if (!local.frameRun) {
    lower::CalleeReport ignored;
    emap_FrameFree(composition.frames, &ignored);
    composition.frames = nullptr;
    local.lastFrame = nullptr;
  }
  frame->previous = local.lastFrame;
  (local.lastFrame ? local.lastFrame->next : composition.frames) = frame;
  local.lastFrame = local.frame = frame;
  local.frameRun = true;
  // A frame starts without a layer run. Its first layer therefore goes through the replacing
  // branch of AppendLayer, which also frees a list the new frame may have come with.
  local.layerRun = false;
  local.lastLayer = nullptr;
  return ELEX_CONTINUE;
}

// ---- Transforms ----------------------------------------------------------------------------------

// Links the transform after the chain of the block.
int32_t Chain(Local &local, _exfr_XForm *made, lower::CalleeReport &inner, const char *callee, Eerr_ErrorReport **err) {
  // Takes ownership of the transform at once, so each return below frees it unless it became the
  // chain. Callers pass the result of a create function unchecked; null is reported here with the
  // callee's name.
  lower::XFormPtr step(made);
  if (!step) return Failed(err, inner, callee);
  // The first transform of a block becomes the chain itself, so a block with one transform
  // involves no composition.
  if (!local.chain) {
    local.chain = std::move(step);
    return ELEX_CONTINUE;
  }
  if (!exfr_XFormCompose(step.get(), local.chain.get(), local.chain.get(), &inner))
    return Failed(err, inner, "exfr_XFormCompose");
  return ELEX_CONTINUE;
}

// The polynomial of a FORWARD or REVERSE list; none for an empty list.
int32_t EndPolynomial(Local &local, lower::PolynomialPtr &slot, Eerr_ErrorReport **err) {
  // A repeated list or an earlier pair must not show through: the slot is emptied before anything
  // can fail or return.
  slot.reset();
  // An empty list such as "FORWARD ;" is not an error. The slot stays null, and
  // exfr_XFormCreateFromPolyPair is given null for that direction.
  if (local.fill == 0) return ELEX_CONTINUE;
  lower::CalleeReport inner;
  const int32_t n = local.terms;
  slot.reset(efga_BasePolynomialCreate(1, 2, n, EGDA_TYPE_F64, &inner));
  if (!slot) return Failed(err, inner, "efga_BasePolynomialCreate");
  const std::vector<double> &c = local.coefficients;
  for (int32_t r = 0; r < 2; ++r) {
    // Splits the flat list into its two rows. With n = 2 the numbers a b c d e f give row 0 the
    // coefficients a, b and the constant c, taken from index 0, and row 1 the coefficients d, e
    // and the constant f, taken from index 3.
    const size_t row = static_cast<size_t>(r) * static_cast<size_t>(n + 1);
    for (int32_t k = 0; k < n; ++k) lower::At<double>(*slot->coefficients, r, k) = c[row + static_cast<size_t>(k)];
    lower::At<double>(*slot->constants, r, 0) = c[row + static_cast<size_t>(n)];
  }
  return ELEX_CONTINUE;
}

// The projection statements of an INPUT or OUTPUT block start from nothing.
int32_t OpenProjection(Local &local, Eerr_ErrorReport **) {
  // INPUT and OUTPUT use the same fields one after the other. Without this reset an OUTPUT that
  // leaves out its ZONE, SPHEROID or PARAMETERS would inherit those of the INPUT.
  local.proType = EPRJ_INTERNAL;
  local.proNumber = 0;
  local.zone = 0;
  local.proName.reset();
  local.spheroid.reset();
  local.datum.reset();
  local.parameters.clear();
  local.parameterFill = 0;
  return ELEX_CONTINUE;
}

// The parameter record the statements of a block describe.
int32_t EndProjection(Local &local, lower::ProParametersPtr &slot, Eerr_ErrorReport **err) {
  // The record is built in p and moved to the slot at the very end. An early return frees what was
  // built and leaves the slot as it was.
  lower::CalleeReport inner;
  lower::ProParametersPtr p(eprj_ProParametersCreate(&inner));
  if (!p) return Failed(err, inner, "eprj_ProParametersCreate");
  p->proType = local.proType;
  p->proNumber = local.proNumber;
  p->proZone = local.zone;
  if (local.proName && !eprj_CharStrCreate(local.proName.get(), &p->proName, &inner))
    return Failed(err, inner, "eprj_CharStrCreate");
  // The count is 0 when the block has no PARAMETERS statement, and ParameterCount limits it to
  // 65536, so the cast loses nothing.
  const auto count = static_cast<int32_t>(local.parameters.size());
  if (!eprj_DblArrayCreate(count, &p->proParams, &inner)) return Failed(err, inner, "eprj_DblArrayCreate");
  std::copy(local.parameters.begin(), local.parameters.end(), p->proParams.data);
  Eint_InitToolkitData *toolkit = eint_GetInit();
  // The spheroid is looked up before the datum because the datum is stored in a member of
  // proSpheroid; in the other order, filling the spheroid could overwrite it.
  if (local.spheroid && !eprj_SpheroidByName(toolkit, local.spheroid.get(), &p->proSpheroid, &inner))
    return Failed(err, inner, "eprj_SpheroidByName");
  if (local.datum &&
      !eprj_DatumByName(toolkit, local.spheroid ? local.spheroid.get() : nullptr, local.datum.get(),
                        &p->proSpheroid.datum, &inner))
    return Failed(err, inner, "eprj_DatumByName");
  slot = std::move(p);
  return ELEX_CONTINUE;
}

int32_t EndProjectionPair(Local &local, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // The pair is needed just to build the transform and is freed when this function returns.
  lower::Owned<Eprj_ProjectionPair, eprj_ProjectionPairFree> pair(
      lower::NewProjectionPair(local.input.get(), local.output.get(), &inner));
  if (!pair) return Failed(err, inner, "eprj_ProjectionPairInit");
  local.input.reset();
  local.output.reset();
  // Set for a projection pair and for a polynomial pair. IDENTITY and AFFINE leave the flag as it
  // was.
  local.frame->orientedToMapSystem = 0;
  // The report is an argument of the create call and of Chain at once. Chain takes it by
  // reference, so it sees what the create call wrote whatever the order in which the arguments are
  // evaluated.
  return Chain(local, exfr_XFormCreateFromProjPair(pair.get(), &inner), inner, "exfr_XFormCreateFromProjPair", err);
}

int32_t EndPolynomialPair(Local &local, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Either polynomial may be null, when its list was empty. The result is not tested here, since
  // Chain reports a null one.
  _exfr_XForm *made = exfr_XFormCreateFromPolyPair(local.forward.get(), local.reverse.get(), &inner);
  local.forward.reset();
  local.reverse.reset();
  local.frame->orientedToMapSystem = 0;
  return Chain(local, made, inner, "exfr_XFormCreateFromPolyPair", err);
}

// ---- Statements ----------------------------------------------------------------------------------

int32_t Transformation(Local &local, const Elex_Value *top, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  lower::PolynomialPtr made(efga_BasePolynomialCreate(1, 2, 2, EGDA_TYPE_F64, &inner));
  if (!made) return Failed(err, inner, "efga_BasePolynomialCreate");
  // TRANSFORMATION [ a b c d e f ] ;  the numbers stand at top[-7] to top[-2].
  lower::At<double>(*made->coefficients, 0, 0) = top[-7].number;
  // The constants are the third and the sixth number, not the last two. For [1 0 500 0 1 200] the
  // coefficients form the identity and the constants are 500 and 200.
  lower::At<double>(*made->coefficients, 0, 1) = top[-6].number;
  lower::At<double>(*made->constants, 0, 0) = top[-5].number;
  lower::At<double>(*made->coefficients, 1, 0) = top[-4].number;
  lower::At<double>(*made->coefficients, 1, 1) = top[-3].number;
  lower::At<double>(*made->constants, 1, 0) = top[-2].number;
  // The old polynomial is freed only now that the new one is complete, so a repeated
  // TRANSFORMATION replaces the earlier one without a leak.
  efga_PolynomialDelete(local.frame->transformation, nullptr);
  local.frame->transformation = made.release();
  return ELEX_CONTINUE;
}

int32_t EndTransform(Local &local, Eerr_ErrorReport **) {
  Emap_Frame &frame = *local.frame;
  exfr_XFormFree(&frame.transform, nullptr);
  // The frame takes the chain over, which also leaves local.chain empty. It is not null, because
  // the grammar requires at least one transform in the block and a failing one ends the parse.
  frame.transform = local.chain.release();
  // A TRANSFORM block displaces a TRANSFORMATION read before it. The reverse does not hold: a
  // TRANSFORMATION read later sets the polynomial and leaves frame.transform in place.
  efga_PolynomialDelete(frame.transformation, nullptr);
  frame.transformation = nullptr;
  return ELEX_CONTINUE;
}

int32_t OpenMatrix(Local &local, const Elex_Value *top, Eerr_ErrorReport **err) {
  // rows * columns : [   with rows at top[-4] and columns at top[-2]
  const double rows = std::trunc(top[-4].number), columns = std::trunc(top[-2].number);
  // Since both sides are at least 1 and their product is at most 65536, each side alone fits
  // int32_t as well. NaN fails the comparisons and is refused.
  if (!(rows >= 1 && columns >= 1 && rows * columns <= kMaxMatrixElements))
    return Refuse(err, kMatrixSize, "Interpolation matrix of %.17g by %.17g elements refused (at most %.17g)",
                  top[-4].number, top[-2].number, kMaxMatrixElements);
  lower::CalleeReport inner;
  Egda_BaseData *matrix = egda_BaseDataCreate(static_cast<int32_t>(rows), static_cast<int32_t>(columns),
                                              EGDA_TYPE_F64, EGDA_MATRIX, nullptr, &inner);
  if (!matrix) return Failed(err, inner, "egda_BaseDataCreate");
  // A second INTERPOLATION in the same layer replaces the first. The layer owns the new matrix
  // through its kernel pointer, and local.matrix merely borrows it while the values arrive.
  egda_BaseDataDelete(*local.kernel, nullptr);
  *local.kernel = local.matrix = matrix;
  // Makes the next value start at row 0, column 0; the position would otherwise still be where the
  // previous matrix ended.
  local.firstValue = true;
  local.matrixValues = 0;
  return ELEX_CONTINUE;
}

// The matrix closed: a matrix given fewer values than its rows and columns announce (a file cut
// short) would read as one padded with zeros.
int32_t CloseMatrix(Local &local, Eerr_ErrorReport **err) {
  const Egda_BaseData *matrix = local.matrix;
  // The product is taken in 64 bits, the type of the counter it is compared with.
  const int64_t wanted = matrix ? int64_t{matrix->rows} * matrix->columns : 0;
  // In practice this catches too few values: a 3 by 3 matrix given 8 is refused here, while a
  // tenth value is already refused by emap_MemberAdd.
  if (local.matrixValues != wanted)
    return Refuse(err, kMatrixSize, "Interpolation matrix of %d by %d elements holds %lld values",
                  matrix ? static_cast<int>(matrix->rows) : 0, matrix ? static_cast<int>(matrix->columns) : 0,
                  static_cast<long long>(local.matrixValues));
  return ELEX_CONTINUE;
}

int32_t MatrixValue(Local &local, double value, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // Values arrive row by row. This function sends one at a time and leaves the placing, and the
  // refusal of one too many, to emap_MemberAdd.
  if (emap_MemberAdd(local.matrix, value, local.firstValue ? 1 : 0, &inner) != 0) {
    // The report is passed on as it stands, so it carries emap_MemberAdd's name and code and not
    // those of the grammar.
    lower::PassOn(err, inner);
    return ELEX_FAIL;
  }
  local.firstValue = false;
  ++local.matrixValues;
  return ELEX_CONTINUE;
}

int32_t Sampling(Local &local, Emap_Sampling sampling, Eerr_ErrorReport **err) {
  // The text is made before anything is stored, so the sampling type and the method text of a
  // layer change together or not at all.
  char *method = emap_SamplingTypeTranslateToResampleMethod(sampling);
  if (!method) return Refuse(err, kCallee, "Out of memory");
  *local.sampling = sampling;
  // The layer owns its method text; the one it had is freed before the pointer is replaced.
  emsc_HeapFree(*local.resampleMethod);
  *local.resampleMethod = method;
  return ELEX_CONTINUE;
}

int32_t CoordType(Local &local, double number, Eerr_ErrorReport **err) {
  int32_t type = 0;
  // The two constants are used as the ends of a range, which relies on EMAP_MAP_COORD being the
  // lower one.
  if (!Whole(number, EMAP_MAP_COORD, EMAP_FILE_COORD, type))
    return OutOfRange(err, "Coordinate type", number, EMAP_MAP_COORD, EMAP_FILE_COORD);
  local.annotation->coordType = type;
  return ELEX_CONTINUE;
}

int32_t CoordTypeText(Local &local, const char *text, Eerr_ErrorReport **err) {
  // The token is only borrowed here. ComposerAction frees it once the action has returned.
  const std::string_view word = text ? text : "";
  // The quoted form is compared whole: "1" is accepted, while "01" and "1.0" are refused although
  // the unquoted number 1.0 would pass.
  if (word == "0" || word == "1") return CoordType(local, word == "1" ? 1 : 0, err);
  return Refuse(err, kBadWord, "Coordinate type \"%.40s\" is neither 0 nor 1", text ? text : "");
}

int32_t Color(Local &local, const Elex_Value *top, Eerr_ErrorReport **err) {
  // The three numbers are the last symbols of the rule, so they stand at top[-2], top[-1] and
  // top[0]. They are gathered here first, and local.color changes only when all three are in
  // range. Any value of int32_t is accepted, not just 0 to 255.
  int32_t rgb[3] = {};
  for (int i = 0; i < 3; ++i)
    if (!Whole(top[i - 2].number, kInt32Low, kInt32High, rgb[i]))
      return OutOfRange(err, "Colour value", top[i - 2].number, kInt32Low, kInt32High);
  local.color = {rgb[0], rgb[1], rgb[2]};
  return ELEX_CONTINUE;
}

int32_t VectorWidth(Local &local, double width, Eerr_ErrorReport **err) {
  // The units entry is taken before anything can fail, which keeps the stack of names in step with
  // the statements.
  const Text units = TakeName(local);
  if (SetUnits(local.vector->widthUnits, units, err) != ELEX_CONTINUE) return ELEX_FAIL;
  local.vector->lineWidth = width;
  // Marks that the file gave this layer a style; the layer's colour statement sets the same flag.
  local.vector->styleSet = 1;
  return ELEX_CONTINUE;
}

int32_t VectorSymbology(Local &local, Eerr_ErrorReport **err) {
  const Text name = TakeName(local);
  // A length check without a buffer. It comes before the allocation, so a name that is too long
  // leaves nothing to free, and the second CopyName below cannot fail.
  if (CopyName(nullptr, name, err) != ELEX_CONTINUE) return ELEX_FAIL;
  // The buffer has the full 256 bytes whatever the length of the name, like the fixed name buffers
  // elsewhere.
  auto *buffer = static_cast<char *>(emsc_HeapMalloc(kNameSize));
  if (!buffer) return Refuse(err, kCallee, "Out of memory");
  CopyName(buffer, name, err);
  emsc_HeapFree(local.vector->symbology);
  local.vector->symbology = buffer;
  return ELEX_CONTINUE;
}

// The member pointer selects the project name or the palette name. The string is handed over, not
// copied, so the 255-character limit of CopyName does not apply here.
int32_t TerraModelText(Local &local, char *Emap_TerraModelLayer::*member, Eerr_ErrorReport **) {
  Text name = TakeName(local);
  emsc_HeapFree(local.terraModel->*member);
  local.terraModel->*member = name.release();
  return ELEX_CONTINUE;
}

int32_t TerraModelCount(Local &local, double number, Eerr_ErrorReport **err) {
  int32_t count = 0;
  if (!Whole(number, 0, kMaxCount, count)) return OutOfRange(err, "Terrain model layer count", number, 0, kMaxCount);
  // The first count stands. A repeated TMLAYERCOUNT is checked for its range and then has no
  // effect, so names already read keep their places.
  if (local.terraModel->layerNames) return ELEX_CONTINUE;
  lower::CalleeReport inner;
  if (!(local.terraModel->layerNames = estr_StringListCreate(count, &inner)))
    return Failed(err, inner, "estr_StringListCreate");
  local.nameIndex = 0;
  return ELEX_CONTINUE;
}

int32_t TerraModelLayerName(Local &local, Eerr_ErrorReport **err) {
  // Taken before the checks, so that a refused name is freed on return.
  Text name = TakeName(local);
  Estr_StringList *list = local.terraModel->layerNames;
  if (!list) return Refuse(err, kTooMany, "TMLAYERNAME before TMLAYERCOUNT");
  // With a count of 2, names go to places 0 and 1, and a third one finds nameIndex at 2 and is
  // refused.
  if (local.nameIndex >= list->count)
    return Refuse(err, kTooMany, "More terrain model layer names than the %d announced", static_cast<int>(list->count));
  // The list owns its strings, so whatever occupies the place is freed before the new string moves
  // in.
  emsc_HeapFree(list->strings[local.nameIndex]);
  list->strings[local.nameIndex++] = name.release();
  return ELEX_CONTINUE;
}

// The block closed: a layer given fewer names than its count announces would hold layers without
// a name.
int32_t CloseTerraModel(Local &local, Eerr_ErrorReport **err) {
  // A block without a TMLAYERCOUNT has nothing to compare and passes.
  const Estr_StringList *list = local.terraModel ? local.terraModel->layerNames : nullptr;
  if (list && local.nameIndex < list->count)
    return Refuse(err, kTooMany, "Terrain model of %d layers holds %d layer names", static_cast<int>(list->count),
                  static_cast<int>(local.nameIndex));
  return ELEX_CONTINUE;
}

int32_t TermCount(Local &local, double number, Eerr_ErrorReport **err) {
  // At least one term is required. The value sizes both lists of the pair, and the grammar puts
  // TERMCOUNT ahead of FORWARD and REVERSE, so it is known when they open.
  if (!Whole(number, 1, kMaxTerms, local.terms)) return OutOfRange(err, "Term count", number, 1, kMaxTerms);
  return ELEX_CONTINUE;
}

// This is the action of the empty "coefficients" rule, which is reduced before the first number of
// a list and so serves as its opening. For 3 terms it makes room for 2 * (3 + 1) = 8 numbers.
int32_t OpenCoefficients(Local &local, Eerr_ErrorReport **) {
  local.coefficients.assign(2 * (static_cast<size_t>(local.terms) + 1), 0.0);
  local.fill = 0;
  return ELEX_CONTINUE;
}

int32_t Coefficient(Local &local, double value, Eerr_ErrorReport **err) {
  // The vector is never grown here: its size is what the term count allows, and one number more
  // ends the parse.
  if (local.fill >= local.coefficients.size())
    return Refuse(err, kTooMany, "More than the %zu coefficients of a polynomial of %d terms",
                  local.coefficients.size(), static_cast<int>(local.terms));
  local.coefficients[local.fill++] = value;
  return ELEX_CONTINUE;
}

int32_t ProjectionType(Local &local, const char *text, Eerr_ErrorReport **err) {
  // The keyword UNKNOWN arrives as null and a quoted word as its text; the latter has to be
  // "unknown" in any letter case.
  if (text && strcasecmp(text, "UNKNOWN") != 0)
    return Refuse(err, kBadWord, "Projection type \"%.40s\" is unknown", text);
  local.proType = EPRJ_PROTYPE_UNKNOWN;
  return ELEX_CONTINUE;
}

int32_t ProjectionNumber(Local &local, double number, Eerr_ErrorReport **err) {
  if (!Whole(number, kInt32Low, kInt32High, local.proNumber))
    return OutOfRange(err, "Projection number", number, kInt32Low, kInt32High);
  // The last PROTYPE of a block decides the type, so a number after UNKNOWN makes the projection
  // internal again.
  local.proType = EPRJ_INTERNAL;
  return ELEX_CONTINUE;
}

int32_t ParameterCount(Local &local, double number, Eerr_ErrorReport **err) {
  int32_t count = 0;
  if (!Whole(number, 0, kMaxCount, count)) return OutOfRange(err, "Parameter count", number, 0, kMaxCount);
  // Announces the size and fills it with 0.0, so parameters the file does not list read as zero. A
  // repeated PARAMETERS discards the earlier values.
  local.parameters.assign(static_cast<size_t>(count), 0.0);
  local.parameterFill = 0;
  return ELEX_CONTINUE;
}

int32_t Parameter(Local &local, double value, Eerr_ErrorReport **err) {
  // Extra numbers are refused, as they would be written past the end of the vector.
  if (local.parameterFill >= local.parameters.size())
    return Refuse(err, kTooMany, "More projection parameters than the %zu announced", local.parameters.size());
  local.parameters[local.parameterFill++] = value;
  return ELEX_CONTINUE;
}

// An integer field of the current frame.
template <class Field>
int32_t FrameInteger(Local &local, Field Emap_Frame::*member, double number, double low, double high,
                     const char *what, Eerr_ErrorReport **err) {
  // The field's type is deduced from the member pointer. The limits the caller gives must fit that
  // type, because the cast below would silently change a larger value; this is why the frame id is
  // held to 0 to 65535.
  int32_t value = 0;
  if (!Whole(number, low, high, value)) return OutOfRange(err, what, number, low, high);
  local.frame->*member = static_cast<Field>(value);
  return ELEX_CONTINUE;
}

// ---- The grammar ----------------------------------------------------------------------------------

// What a rule does at its reduction: top points at the value of its last symbol.
using Action = int32_t (*)(Local &local, Elex_Value *top, Elex_Value *value, Eerr_ErrorReport **err);

// Which run of blocks a statement ends: a frame after another composition statement starts a new
// frame list, a layer after another frame statement a new layer list.
enum class Ends { Nothing, FrameRun, LayerRun };

// One line of the grammar together with what happens at its reduction. Text and action stand side
// by side so that they cannot drift apart when rules are added or moved.
struct Rule {
  // Written as the left side, a colon and the symbols separated by spaces. StringTokens splits the
  // text by those spaces, so they matter.
  const char *text;
  Action action; // null: nothing to do
  Ends ends = Ends::Nothing;
  // Without this flag ComposerAction clears the value of the left side after the action, and the
  // statements that read top[...].number would find nothing there.
  bool keepsValue = false; // the left side carries the value of its first symbol (numbers)
};

constexpr Action kNone = nullptr;

// Turns a body into a plain function pointer: the lambda captures nothing, and the leading plus
// forces the conversion. The macro is variadic because commas in a body outside parentheses would
// otherwise split it into several arguments. The casts to void silence warnings about parameters a
// body does not use.
#define TAVIRON_EMAP_ACTION(...) \
  +[](Local &local, Elex_Value *top, Elex_Value *value, Eerr_ErrorReport **err) -> int32_t { \
    (void)local; (void)top; (void)value; (void)err; __VA_ARGS__ }

// The rules in this order: the parser calls the action with these numbers (from 1).
constexpr Rule kRules[] = {
    {"file: statements", kNone},
    {"statements:", kNone},
    {"statements: statements statement", kNone},
    {"statement: SIZE number number units ';'", TAVIRON_EMAP_ACTION({
       Emap_Composition &c = *local.composition;
       const Text units = TakeName(local);
       c.width = top[-3].number;
       c.height = top[-2].number;
       return PlaceInMeters(c.units, units, c.width, c.height, err);
     }), Ends::FrameRun},
    {"statement: DISPLAYSCALE number ':' number ';'",
     TAVIRON_EMAP_ACTION({ return Ratio(top[-3].number, top[-1].number, local.composition->displayScale, err); }),
     Ends::FrameRun},
    {"statement: BACKGROUND colour ';'", TAVIRON_EMAP_ACTION({
       local.composition->background = local.color;
       return ELEX_CONTINUE;
     }), Ends::FrameRun},
    {"statement: compannotationhead annotationitems '}'", kNone, Ends::FrameRun},
    {"statement: frame", kNone},
    {"compannotationhead: COMPANNOTATION ANNOTATION '{'",
     TAVIRON_EMAP_ACTION({ return OpenAnnotation(local, local.composition->annotation, err); })},
    {"frame: framehead frameitems '}'", kNone},
    {"framehead: FRAME '{'", TAVIRON_EMAP_ACTION({ return OpenFrame(local, err); })},
    {"frameitems:", kNone},
    {"frameitems: frameitems frameitem", kNone},
    {"frameitem: FRAMEID number ';'", TAVIRON_EMAP_ACTION({
       return FrameInteger(local, &Emap_Frame::id, top[-1].number, 0, 65535, "Frame id", err);
     }), Ends::LayerRun},
    {"frameitem: FRAMENAME name ';'", TAVIRON_EMAP_ACTION({ return CopyName(local.frame->name, TakeName(local), err); }),
     Ends::LayerRun},
    {"frameitem: frameannotationhead annotationitems '}'", kNone, Ends::LayerRun},
    {"frameitem: AT number number units ';'", TAVIRON_EMAP_ACTION({
       Emap_Frame &f = *local.frame;
       const Text units = TakeName(local);
       f.x = top[-3].number;
       f.y = top[-2].number;
       return PlaceInMeters(f.paperUnits, units, f.x, f.y, err);
     }), Ends::LayerRun},
    {"frameitem: SIZE number number units ';'", TAVIRON_EMAP_ACTION({
       Emap_Frame &f = *local.frame;
       const Text units = TakeName(local);
       f.width = top[-3].number;
       f.height = top[-2].number;
       return PlaceInMeters(f.paperUnits, units, f.width, f.height, err);
     }), Ends::LayerRun},
    {"frameitem: SCALE number ':' number ';'",
     TAVIRON_EMAP_ACTION({ return Ratio(top[-3].number, top[-1].number, local.frame->scale, err); }), Ends::LayerRun},
    {"frameitem: TRANSFORMATION '[' number number number number number number ']' ';'",
     TAVIRON_EMAP_ACTION({ return Transformation(local, top, err); }), Ends::LayerRun},
    {"frameitem: transformhead transforms '}' optionalsemicolon", TAVIRON_EMAP_ACTION({ return EndTransform(local, err); }),
     Ends::LayerRun},
    {"frameitem: ORIGIN number number units ';'", TAVIRON_EMAP_ACTION({
       local.frame->originX = top[-3].number;
       local.frame->originY = top[-2].number;
       return SetUnits(local.frame->mapUnits, TakeName(local), err);
     }), Ends::LayerRun},
    {"frameitem: CLIP number number units ';'", TAVIRON_EMAP_ACTION({
       local.frame->clipX = top[-3].number;
       local.frame->clipY = top[-2].number;
       return SetUnits(local.frame->mapUnits, TakeName(local), err);
     }), Ends::LayerRun},
    {"frameitem: RESCALEMETHOD ';'", TAVIRON_EMAP_ACTION({
       local.frame->rescaleMethod = EMAP_CHANGE_SCALE;
       return ELEX_CONTINUE;
     }), Ends::LayerRun},
    {"frameitem: RESCALEMETHOD CHANGESCALE ';'", TAVIRON_EMAP_ACTION({
       local.frame->rescaleMethod = EMAP_CHANGE_SCALE;
       return ELEX_CONTINUE;
     }), Ends::LayerRun},
    {"frameitem: RESCALEMETHOD CHANGEAREA ';'", TAVIRON_EMAP_ACTION({
       local.frame->rescaleMethod = EMAP_CHANGE_AREA;
       return ELEX_CONTINUE;
     }), Ends::LayerRun},
    {"frameitem: IMPORTGRAPHICS number ';'", TAVIRON_EMAP_ACTION({
       return FrameInteger(local, &Emap_Frame::importGraphics, top[-1].number, kInt32Low, kInt32High, "Import graphics",
                           err);
     }), Ends::LayerRun},
    {"frameitem: IMPORTTYPE number ';'", TAVIRON_EMAP_ACTION({
       return FrameInteger(local, &Emap_Frame::importType, top[-1].number, kInt32Low, kInt32High, "Import type", err);
     }), Ends::LayerRun},
    {"frameitem: layer", kNone},
    {"frameannotationhead: FRAMEANNOTATION ANNOTATION '{'",
     TAVIRON_EMAP_ACTION({ return OpenAnnotation(local, local.frame->annotation, err); })},
    {"transformhead: TRANSFORM '{'", TAVIRON_EMAP_ACTION({
       local.chain.reset();
       return ELEX_CONTINUE;
     })},
    {"optionalsemicolon:", kNone},
    {"optionalsemicolon: ';'", kNone},

    // Layer blocks.
    {"layer: truecolorhead truecoloritems '}'", kNone},
    {"layer: greyscalehead greyscaleitems '}'", kNone},
    {"layer: pseudocolorhead pseudocoloritems '}'", kNone},
    {"layer: annotationhead annotationitems '}'", kNone},
    {"layer: vectorhead vectoritems '}'", kNone},
    {"layer: terramodelhead terramodelitems '}'", TAVIRON_EMAP_ACTION({ return CloseTerraModel(local, err); })},
    {"truecolorhead: TRUECOLOR '{'", TAVIRON_EMAP_ACTION({ return OpenTrueColor(local, err); })},
    {"greyscalehead: GREYSCALE '{'", TAVIRON_EMAP_ACTION({ return OpenGreyScale(local, err); })},
    {"pseudocolorhead: PSEUDOCOLOR '{'", TAVIRON_EMAP_ACTION({ return OpenPseudoColor(local, err); })},
    {"annotationhead: ANNOTATION '{'", TAVIRON_EMAP_ACTION({ return OpenAnnotationLayer(local, err); })},
    {"vectorhead: VECTOR '{'", TAVIRON_EMAP_ACTION({ return OpenVector(local, err); })},
    {"terramodelhead: TERRAMODEL '{'", TAVIRON_EMAP_ACTION({ return OpenTerraModel(local, err); })},
    {"truecoloritems:", kNone},
    {"truecoloritems: truecoloritems truecoloritem", kNone},
    {"truecoloritem: LAYERNAMES name name name ';'", TAVIRON_EMAP_ACTION({
       const Text blue = TakeName(local), green = TakeName(local), red = TakeName(local);
       Emap_TrueColorLayer &layer = *local.trueColor;
       if (CopyName(nullptr, red, err) || CopyName(nullptr, green, err) || CopyName(nullptr, blue, err)) return ELEX_FAIL;
       CopyName(layer.redName, red, err);
       CopyName(layer.greenName, green, err);
       return CopyName(layer.blueName, blue, err);
     })},
    {"truecoloritem: sampling", kNone},
    {"truecoloritem: interpolation", kNone},
    {"truecoloritem: transparency", kNone},
    {"truecoloritem: lookuptableelements", kNone},
    {"greyscaleitems:", kNone},
    {"greyscaleitems: greyscaleitems greyscaleitem", kNone},
    {"greyscaleitem: layername", kNone},
    {"greyscaleitem: sampling", kNone},
    {"greyscaleitem: interpolation", kNone},
    {"greyscaleitem: transparency", kNone},
    {"greyscaleitem: lookuptableelements", kNone},
    {"pseudocoloritems:", kNone},
    {"pseudocoloritems: pseudocoloritems pseudocoloritem", kNone},
    {"pseudocoloritem: layername", kNone},
    {"pseudocoloritem: sampling", kNone},
    {"pseudocoloritem: interpolation", kNone},
    {"pseudocoloritem: lookuptableelements", kNone},
    {"annotationitems:", kNone},
    {"annotationitems: annotationitems annotationitem", kNone},
    {"annotationitem: layername", kNone},
    {"annotationitem: COORDTYPE STRING ';'", TAVIRON_EMAP_ACTION({ return CoordTypeText(local, top[-1].string, err); })},
    {"annotationitem: COORDTYPE number ';'", TAVIRON_EMAP_ACTION({ return CoordType(local, top[-1].number, err); })},
    {"vectoritems:", kNone},
    {"vectoritems: vectoritems vectoritem", kNone},
    {"vectoritem: layername", kNone},
    {"vectoritem: colour ';'", TAVIRON_EMAP_ACTION({
       local.vector->color = local.color;
       local.vector->styleSet = 1;
       return ELEX_CONTINUE;
     })},
    {"vectoritem: WIDTH number units ';'", TAVIRON_EMAP_ACTION({ return VectorWidth(local, top[-2].number, err); })},
    {"vectoritem: VECTORSYMBOLOGY name ';'", TAVIRON_EMAP_ACTION({ return VectorSymbology(local, err); })},
    {"terramodelitems:", kNone},
    {"terramodelitems: terramodelitems terramodelitem", kNone},
    {"terramodelitem: TMPROJECTNAME name ';'",
     TAVIRON_EMAP_ACTION({ return TerraModelText(local, &Emap_TerraModelLayer::projectName, err); })},
    {"terramodelitem: TMPALETTENAME name ';'",
     TAVIRON_EMAP_ACTION({ return TerraModelText(local, &Emap_TerraModelLayer::paletteName, err); })},
    {"terramodelitem: TMLAYERCOUNT number ';'", TAVIRON_EMAP_ACTION({ return TerraModelCount(local, top[-1].number, err); })},
    {"terramodelitem: TMLAYERNAME name ';'", TAVIRON_EMAP_ACTION({ return TerraModelLayerName(local, err); })},

    // Statements several blocks share; they fill the current record's parts.
    {"layername: LAYERNAME name ';'", TAVIRON_EMAP_ACTION({ return LayerName(local, TakeName(local), err); })},
    {"sampling: NEARESTNEIGHBOR ';'", TAVIRON_EMAP_ACTION({ return Sampling(local, EMAP_NEAREST_NEIGHBOR, err); })},
    {"sampling: BILINEAR ';'", TAVIRON_EMAP_ACTION({ return Sampling(local, EMAP_BILINEAR, err); })},
    {"sampling: CUBIC ';'", TAVIRON_EMAP_ACTION({ return Sampling(local, EMAP_CUBIC, err); })},
    {"interpolation: INTERPOLATION matrix ';'", kNone},
    {"transparency: TRANSPARENCY number ';'", TAVIRON_EMAP_ACTION({
       *local.transparent = top[-1].number == 1 ? 1 : 0;
       return ELEX_CONTINUE;
     })},
    {"lookuptableelements: LOOKUPTABLEELEMENTS number ';'", kNone},
    {"matrix: matrixhead matrixvalues ']'", TAVIRON_EMAP_ACTION({ return CloseMatrix(local, err); })},
    {"matrixhead: number '*' number ':' '['", TAVIRON_EMAP_ACTION({ return OpenMatrix(local, top, err); })},
    {"matrixvalues:", kNone},
    {"matrixvalues: matrixvalues number", TAVIRON_EMAP_ACTION({ return MatrixValue(local, top[0].number, err); })},
    {"colour: COLOR number number number", TAVIRON_EMAP_ACTION({ return Color(local, top, err); })},
    {"colour: COLOR STRING", kNone},

    // Transforms.
    {"transforms: transform", kNone},
    {"transforms: transforms transform", kNone},
    {"transform: IDENTITY ';'", TAVIRON_EMAP_ACTION({
       lower::CalleeReport inner;
       return Chain(local, exfr_XFormCreateUnity(), inner, "exfr_XFormCreateUnity", err);
     })},
    {"transform: AFFINE number comma number comma number comma number comma number comma number ';'",
     TAVIRON_EMAP_ACTION({
       lower::CalleeReport inner;
       _exfr_XForm *made = exfr_XFormCreateUsingCoeffs(top[-11].number, top[-9].number, top[-7].number, top[-5].number,
                                                       top[-3].number, top[-1].number, &inner);
       return Chain(local, made, inner, "exfr_XFormCreateUsingCoeffs", err);
     })},
    {"transform: POLYPAIR '{' termcount forward reverse '}'", TAVIRON_EMAP_ACTION({ return EndPolynomialPair(local, err); })},
    {"transform: PROJPAIR '{' input output '}'", TAVIRON_EMAP_ACTION({ return EndProjectionPair(local, err); })},
    {"comma:", kNone},
    {"comma: ','", kNone},
    {"termcount: TERMCOUNT number ';'", TAVIRON_EMAP_ACTION({ return TermCount(local, top[-1].number, err); })},
    {"forward: FORWARD coefficients ';'", TAVIRON_EMAP_ACTION({ return EndPolynomial(local, local.forward, err); })},
    {"reverse: REVERSE coefficients ';'", TAVIRON_EMAP_ACTION({ return EndPolynomial(local, local.reverse, err); })},
    {"coefficients:", TAVIRON_EMAP_ACTION({ return OpenCoefficients(local, err); })},
    {"coefficients: coefficients number", TAVIRON_EMAP_ACTION({ return Coefficient(local, top[0].number, err); })},
    {"input: inputhead projectionitems '}'", TAVIRON_EMAP_ACTION({ return EndProjection(local, local.input, err); })},
    {"output: outputhead projectionitems '}'", TAVIRON_EMAP_ACTION({ return EndProjection(local, local.output, err); })},
    {"inputhead: INPUT '{'", TAVIRON_EMAP_ACTION({ return OpenProjection(local, err); })},
    {"outputhead: OUTPUT '{'", TAVIRON_EMAP_ACTION({ return OpenProjection(local, err); })},
    {"projectionitems: projectionitem", kNone},
    {"projectionitems: projectionitems projectionitem", kNone},
    {"projectionitem: PROTYPE 'I' number ';'", TAVIRON_EMAP_ACTION({ return ProjectionNumber(local, top[-1].number, err); })},
    {"projectionitem: PROTYPE 'X' ';'", TAVIRON_EMAP_ACTION({
       local.proType = EPRJ_EXTERNAL;
       return ELEX_CONTINUE;
     })},
    {"projectionitem: PROTYPE STRING ';'", TAVIRON_EMAP_ACTION({ return ProjectionType(local, top[-1].string, err); })},
    {"projectionitem: PROTYPE UNKNOWN ';'", TAVIRON_EMAP_ACTION({ return ProjectionType(local, nullptr, err); })},
    {"projectionitem: PRONAME STRING ';'", TAVIRON_EMAP_ACTION({
       local.proName.reset(std::exchange(top[-1].string, nullptr));
       return ELEX_CONTINUE;
     })},
    {"projectionitem: ZONE number ';'", TAVIRON_EMAP_ACTION({
       if (!Whole(top[-1].number, kInt32Low, kInt32High, local.zone))
         return OutOfRange(err, "Zone", top[-1].number, kInt32Low, kInt32High);
       return ELEX_CONTINUE;
     })},
    {"projectionitem: SPHEROID STRING ';'", TAVIRON_EMAP_ACTION({
       local.spheroid.reset(std::exchange(top[-1].string, nullptr));
       return ELEX_CONTINUE;
     })},
    {"projectionitem: DATUM STRING ';'", TAVIRON_EMAP_ACTION({
       local.datum.reset(std::exchange(top[-1].string, nullptr));
       return ELEX_CONTINUE;
     })},
    {"projectionitem: parametercount parameters ';'", kNone},
    {"parametercount: PARAMETERS number", TAVIRON_EMAP_ACTION({ return ParameterCount(local, top[0].number, err); })},
    {"parameters:", kNone},
    {"parameters: parameters number", TAVIRON_EMAP_ACTION({ return Parameter(local, top[0].number, err); })},

    // Operands.
    {"number: INTEGER", kNone, Ends::Nothing, true},
    {"number: FLOAT", kNone, Ends::Nothing, true},
    {"number: '-' INTEGER", TAVIRON_EMAP_ACTION({
       value->number = -top[0].number;
       return ELEX_CONTINUE;
     }), Ends::Nothing, true},
    {"number: '-' FLOAT", TAVIRON_EMAP_ACTION({
       value->number = -top[0].number;
       return ELEX_CONTINUE;
     }), Ends::Nothing, true},
    {"name: NAME", TAVIRON_EMAP_ACTION({ return HoldName(local, top[0]); })},
    {"name: STRING", TAVIRON_EMAP_ACTION({ return HoldName(local, top[0]); })},
    {"units:", TAVIRON_EMAP_ACTION({
       local.names.emplace_back(nullptr);
       return ELEX_CONTINUE;
     })},
    {"units: name", kNone},
};

#undef TAVIRON_EMAP_ACTION

// Follows the table, so adding a rule needs no second edit; it also bounds the rule numbers
// ComposerAction accepts.
constexpr size_t kRuleCount = std::size(kRules);

// The parser wants the texts as an array of their own. Copying them out of kRules at compile time
// keeps both in the same order, so that text i and the action for number i + 1 belong to one rule.
constexpr std::array<const char *, kRuleCount> RuleTexts() {
  std::array<const char *, kRuleCount> texts{};
  for (size_t i = 0; i < kRuleCount; ++i) texts[i] = kRules[i].text;
  return texts;
}
constexpr std::array<const char *, kRuleCount> kRuleTexts = RuleTexts();

// The lexemes of the keywords; CENTIMETER, INCH, METER, MILLIMETER, NUMERATOR and DENOMINATOR
// stand in no rule: their words are reserved.
constexpr Elex_Keyword kKeywords[] = {
    {"affine", "AFFINE"},
    {"annotation", "ANNOTATION"},
    {"at", "AT"},
    {"location", "AT"},
    {"background", "BACKGROUND"},
    {"bilinear", "BILINEAR"},
    {"centimeter", "CENTIMETER"},
    {"cm", "CENTIMETER"},
    {"changearea", "CHANGEAREA"},
    {"changescale", "CHANGESCALE"},
    {"clip", "CLIP"},
    {"color", "COLOR"},
    {"compannotation", "COMPANNOTATION"},
    {"coordtype", "COORDTYPE"},
    {"cubic", "CUBIC"},
    {"datum", "DATUM"},
    {"denominator", "DENOMINATOR"},
    {"displayscale", "DISPLAYSCALE"},
    {"forward", "FORWARD"},
    {"frame", "FRAME"},
    {"frameannotation", "FRAMEANNOTATION"},
    {"id", "FRAMEID"},
    {"framename", "FRAMENAME"},
    {"greyscale", "GREYSCALE"},
    {"identity", "IDENTITY"},
    {"importgraphics", "IMPORTGRAPHICS"},
    {"importtype", "IMPORTTYPE"},
    {"inch", "INCH"},
    {"in", "INCH"},
    {"input", "INPUT"},
    {"interpolation", "INTERPOLATION"},
    {"layername", "LAYERNAME"},
    {"layernames", "LAYERNAMES"},
    {"lookuptableelements", "LOOKUPTABLEELEMENTS"},
    {"meter", "METER"},
    {"m", "METER"},
    {"millimeter", "MILLIMETER"},
    {"mm", "MILLIMETER"},
    {"nearestneighbor", "NEARESTNEIGHBOR"},
    {"numerator", "NUMERATOR"},
    {"origin", "ORIGIN"},
    {"output", "OUTPUT"},
    {"parameters", "PARAMETERS"},
    {"polypair", "POLYPAIR"},
    {"projpair", "PROJPAIR"},
    {"proname", "PRONAME"},
    {"protype", "PROTYPE"},
    {"pseudocolor", "PSEUDOCOLOR"},
    {"rescalemethod", "RESCALEMETHOD"},
    {"reverse", "REVERSE"},
    {"scale", "SCALE"},
    {"compsize", "SIZE"},
    {"size", "SIZE"},
    {"spheroid", "SPHEROID"},
    {"termcount", "TERMCOUNT"},
    {"terramodel", "TERRAMODEL"},
    {"tmprojectname", "TMPROJECTNAME"},
    {"tmpalettename", "TMPALETTENAME"},
    {"tmlayername", "TMLAYERNAME"},
    {"tmlayercount", "TMLAYERCOUNT"},
    {"transform", "TRANSFORM"},
    {"transformation", "TRANSFORMATION"},
    {"transparency", "TRANSPARENCY"},
    {"truecolor", "TRUECOLOR"},
    {"unknown", "UNKNOWN"},
    {"vector", "VECTOR"},
    {"vectorsymbology", "VECTORSYMBOLOGY"},
    {"width", "WIDTH"},
    {"zone", "ZONE"},
    {"i", "'I'"},
    {"x", "'X'"},
};

// The positions (counted back from the last symbol) of the token strings of each rule's right
// side, freed after its action when it did not take them.
struct StringTokens {
  // Offsets are 0 or negative. "projectionitem: PRONAME STRING ';'" has STRING at index 1 of 3
  // symbols, giving 1 - 3 + 1 = -1, the position its action reads as top[-1]; "name: NAME" gives
  // 0.
  std::array<std::vector<int32_t>, kRuleCount> offsets;
  StringTokens() {
    for (size_t r = 0; r < kRuleCount; ++r) {
      const std::string text = kRules[r].text;
      std::vector<std::string> symbols;
      // The first colon ends the left side. A quoted ':' further on, as in the SCALE rule, is a
      // symbol like the others.
      size_t at = text.find(':') + 1;
      while (at < text.size()) {
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        // For the last symbol find returns npos, and the minimum turns that into the end of the
        // text.
        const size_t end = std::min(text.find(' ', start), text.size());
        symbols.push_back(text.substr(start, end - start));
        at = end;
      }
      // Whole symbols are compared, so keyword tokens such as LAYERNAME or FRAMENAME are not
      // mistaken for NAME.
      for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i] == "STRING" || symbols[i] == "NAME")
          offsets[r].push_back(static_cast<int32_t>(i) - static_cast<int32_t>(symbols.size()) + 1);
    }
  }
};

int32_t ComposerAction(const Elex_Grammar *, void *data, int32_t number, Elex_Value *top, Elex_Value *value,
                       void **result, Eerr_ErrorReport **err) {
  // Built from the rule texts at the first reduction and shared by all parses after that; the
  // language makes this initialisation safe across threads.
  static const StringTokens kStrings;
  Local &local = *static_cast<Local *>(data);
  // Rule numbers start at 1, so 0 is outside the table as well.
  if (number < 1 || static_cast<size_t>(number) > kRuleCount) return ELEX_FAIL;
  const Rule &rule = kRules[number - 1];
  // The run is ended before the action and regardless of its outcome. Rules of the blocks
  // themselves, such as "statement: frame" and "frameitem: layer", carry no mark, which is what
  // lets consecutive blocks share a list.
  if (rule.ends == Ends::FrameRun) local.frameRun = false;
  if (rule.ends == Ends::LayerRun) local.layerRun = false;
  int32_t status = ELEX_CONTINUE;
  try {
    if (rule.action) status = rule.action(local, top, value, err);
  } catch (...) {
    // An action may throw, for instance when a vector cannot grow. The strings of the rule are
    // freed here too, and nulled so that nothing finds them again, before the exception goes on.
    for (int32_t offset : kStrings.offsets[static_cast<size_t>(number - 1)]) emsc_HeapFree(std::exchange(top[offset].string, nullptr));
    throw;
  }
  // An action that keeps a string nulls the token through std::exchange, so what is left to free
  // here is just what the action did not take.
  for (int32_t offset : kStrings.offsets[static_cast<size_t>(number - 1)]) emsc_HeapFree(std::exchange(top[offset].string, nullptr));
  // Prevents the left side from carrying on a string pointer that was taken or freed above.
  if (!rule.keepsValue) *value = Elex_Value{};
  // Number 1 is "file: statements", reduced when the whole text has been read. That rule must stay
  // first in kRules, or the composition would be handed over at another reduction.
  if (status == ELEX_CONTINUE && number == 1) {
    *result = local.composition.release();
    // Ownership has passed to the parser's result, so freeing the local data no longer touches the
    // composition.
    return ELEX_STOP;
  }
  return status;
}

// Ties the tables and the three callbacks together for elex_Parse. Both counts are computed from
// their arrays, so new rules and keywords are picked up without a change here.
const Elex_Grammar kGrammar = {kGrammarName,
                               kRuleTexts.data(),
                               static_cast<int32_t>(kRuleCount),
                               kKeywords,
                               static_cast<int32_t>(std::size(kKeywords)),
                               ComposerAction,
                               AllocLocalData,
                               FreeLocalData,
                               200,
                               1000};

// The position of the matrix being filled: the calling thread's.
struct FillPosition {
  // The place the next value goes to. The row equals the number of rows once a matrix is full.
  int32_t row = 0;
  int32_t column = 0;
};
// Two threads can each fill a matrix without disturbing the other, but two matrices filled in turn
// on one thread would share this position. The first value of a matrix must therefore come with
// restart set.
thread_local FillPosition tFill;

} // namespace

namespace taviron::emap {

const Elex_Grammar &ComposerGrammar() { return kGrammar; }

// The pointer returned is the composition ComposerAction released, and it belongs to the caller.
// When text is null the parser reads the named file.
Emap_Composition *ParseCompositionText(const char *fileName, const char *text, Eerr_ErrorReport **err) {
  return static_cast<Emap_Composition *>(
      elex_Parse(&kGrammar, nullptr, emsc_AddressOf_elex_Scanner(), text, fileName, nullptr, 0, err));
}

// Compares with the spellings used in files, not with token names: "cm" and "ID" are keywords,
// "FRAMEID" is not. The single letters i and x count too, as do the reserved words that stand in
// no rule.
bool IsComposerKeyword(const std::string &word) {
  for (const Elex_Keyword &keyword : kKeywords)
    if (strcasecmp(keyword.lexeme, word.c_str()) == 0) return true;
  return false;
}

} // namespace taviron::emap

// Stores one value and moves on along the row, then to the next row. In a 2 by 3 matrix the fourth
// value after a restart lands in row 1, column 0. It returns 0, or -1 with a report, and a refused
// value does not move the position.
extern "C" int32_t emap_MemberAdd(Egda_BaseData *matrix, double value, int32_t restart, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_MemberAdd";
  lower::Clear(err);
  // The value is written straight into the matrix as a double, so the element type and the element
  // size must both say so.
  if (!matrix || !matrix->origin || matrix->pixelType != EGDA_TYPE_F64 || matrix->elementSize != 8) {
    lower::Report(err, kReporter, 1, "Error No Interpolation Matrix");
    return -1;
  }
  // Done after the matrix has been checked, so a call refused for its matrix leaves the position
  // alone.
  if (restart) tFill = {};
  // After the last element the row equals matrix->rows, so one value too many is refused here. The
  // test also protects a smaller matrix from a position left by a larger one when restart was not
  // given.
  if (tFill.row < 0 || tFill.row >= matrix->rows || tFill.column < 0 || tFill.column >= matrix->columns) {
    lower::Report(err, kReporter, 2, "Error Matrix larger than expected");
    return -1;
  }
  lower::At<double>(*matrix, tFill.row, tFill.column) = value;
  // The column wraps to 0 at the end of a row; the row is not wrapped, which is how a full matrix
  // is recognised at the next call.
  if (++tFill.column >= matrix->columns) {
    tFill.column = 0;
    ++tFill.row;
  }
  return 0;
} TAVIRON_GUARD(err, -1)
