// The plot-file header: its designs in the toolkit record, its stored form in a plot file and
// the header for output into a plain file.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <utility>

#include "ecvt.h"
#include "emap.h"
#include "emap_plotheader_internal.h"
#include "emsc.h"
#include "internal.h"
#include "record.h"

namespace {

namespace lower = taviron::lower;
namespace record = taviron::record;

// The dictionary lookups and the type of a new entry use this design name, while the two names
// below lead to the entry itself. The path is ":" followed by the node name, so the two must
// change together, or a header written as a child of ":" would not be found again at the path.
constexpr const char *kDesignName = "Emap_PlotFileHeader";
constexpr const char *kNodeName = "PlotFileHeader";
constexpr const char *kNodePath = ":PlotFileHeader";
constexpr const char *kNotInitialized = "Toolkit has not been initialized";

constexpr record::Item kScreenItems[] = {
    TAVIRON_ITEM(Emap_ScreenInfo, size, EMIF_TYPE_F64),
    TAVIRON_ITEM(Emap_ScreenInfo, angle, EMIF_FIXED_ARRAY + EMIF_TYPE_F64)};
constexpr record::Design kScreen = record::DesignOf<Emap_ScreenInfo>("Emap_ScreenInfo", kScreenItems);

constexpr record::Item kSamplesItems[] = {
    TAVIRON_ITEM(Emap_ResponseSamples, layerResponse, EMIF_COUNTED_ARRAY + EMIF_TYPE_S32)};
constexpr record::Design kSamples =
    record::DesignOf<Emap_ResponseSamples>("Emap_ResponseSamples", kSamplesItems);

constexpr const char *kColorTypes[] = {"EMAP_ADDITIVE", "EMAP_SUBTRACTIVE"};
constexpr const char *kBooleans[] = {"EMSC_FALSE", "EMSC_TRUE"};
constexpr const char *kPixelTypes[] = {"u1", "u2", "u4", "u8", "s8"};

#define HEADER_ITEM(field, type) TAVIRON_ITEM(Emap_PlotFileHeader, field, type)
constexpr record::Item kHeaderItems[] = {
    HEADER_ITEM(color, EMIF_TYPE_U32),
    HEADER_ITEM(colorType, EMIF_TYPE_ENUM).Enum(kColorTypes),
    HEADER_ITEM(mediaWidth, EMIF_TYPE_F64),
    HEADER_ITEM(mediaHeight, EMIF_TYPE_F64),
    HEADER_ITEM(mapWidth, EMIF_TYPE_U32),
    HEADER_ITEM(mapHeight, EMIF_TYPE_U32),
    HEADER_ITEM(unitType, EMIF_TYPE_STRING),
    HEADER_ITEM(pageOffsetX, EMIF_TYPE_U32),
    HEADER_ITEM(pageOffsetY, EMIF_TYPE_U32),
    HEADER_ITEM(dotsDensityWidth, EMIF_TYPE_F64),
    HEADER_ITEM(dotsDensityHeight, EMIF_TYPE_F64),
    HEADER_ITEM(dotsUnitType, EMIF_TYPE_STRING),
    HEADER_ITEM(errorDiffusion, EMIF_TYPE_ENUM).Enum(kBooleans),
    HEADER_ITEM(screenInfo, EMIF_TYPE_OBJECT).Nested(kScreen),
    HEADER_ITEM(totalWidthDots, EMIF_TYPE_U32),
    HEADER_ITEM(totalHeightDots, EMIF_TYPE_U32),
    HEADER_ITEM(mirror, EMIF_TYPE_ENUM).Enum(kBooleans),
    HEADER_ITEM(pixelType, EMIF_TYPE_ENUM).Enum(kPixelTypes),
    HEADER_ITEM(responseSamples, EMIF_COUNTED_ARRAY + EMIF_TYPE_OBJECT).Nested(kSamples),
    HEADER_ITEM(postScriptLevel, EMIF_TYPE_U16),
    HEADER_ITEM(postScriptVersion, EMIF_TYPE_F64),
    HEADER_ITEM(numOfCopies, EMIF_TYPE_U16),
    HEADER_ITEM(intensLevels, EMIF_TYPE_U16),
    HEADER_ITEM(controlD, EMIF_TYPE_ENUM).Enum(kBooleans),
    HEADER_ITEM(model, EMIF_TYPE_ENUM), // any printer-model code
};
#undef HEADER_ITEM
constexpr record::Design kHeader = record::DesignOf<Emap_PlotFileHeader>(kDesignName, kHeaderItems);
// A field added to or changed in the struct needs the same change in kHeaderItems. Without this
// check the two could drift apart unnoticed until a header was read, written or freed.
static_assert(kHeader.Matches(), "Emap_PlotFileHeader does not match its design");

// The header design of the toolkit record the file was opened with; null when there is none.
const Emif_Design *DesignOf(const Ehfa_File *file) {
  // The toolkit record keeps a pointer to a holder, and the holder keeps the design, hence the
  // double step below. Read and write report a null result as an uninitialized toolkit.
  if (!file || !file->init || !file->init->plotFileHeader) return nullptr;
  return static_cast<const Emif_Design *>(*file->init->plotFileHeader);
}

// Exchanges the header's page width and height while it lives, when the page is turned: wider
// than the printable width, which bounds it unless it is 0.
class TurnedPage {
public:
  // The header must not be null, as its fields are read here. With totalWidthDots 1000, a map of
  // 1500 by 800 is turned to 800 by 1500; a map exactly 1000 wide stays as it is.
  explicit TurnedPage(Emap_PlotFileHeader *header)
      : header_(header->totalWidthDots != 0 && header->totalWidthDots < header->mapWidth ? header : nullptr) {
    Turn();
  }
  // Swapping again restores the caller's header on whichever return ends the scope, failures
  // included.
  ~TurnedPage() { Turn(); }
  TurnedPage(const TurnedPage &) = delete;
  TurnedPage &operator=(const TurnedPage &) = delete;

private:
  void Turn() {
    // The choice made in the constructor is kept in header_ and not tested again: once turned to
    // 800 by 1500, the page is no longer wider than 1000, and a fresh test would leave it turned.
    if (header_) std::swap(header_->mapWidth, header_->mapHeight);
  }
  // Null when the page is not turned, which makes both swaps do nothing. The header belongs to the
  // caller.
  Emap_PlotFileHeader *header_;
};

} // namespace

extern "C" {

void emap_Init(Eint_InitToolkitData *toolkit, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_init";
  lower::Clear(err);
  if (!toolkit) {
    lower::Report(err, kReporter, 1, kNotInitialized);
    return;
  }
  // A second call keeps the design already in place, so pointers handed out by DesignOf are not
  // replaced.
  if (toolkit->plotFileHeader) return;
  using DesignPtr = lower::Owned<Emif_Design, emif_DesignDestroy>;
  lower::CalleeReport inner;
  // The nested designs come first because the header's items refer to them. Each step runs only if
  // the one before succeeded, so testing the last is enough, and inner still holds the report of
  // the step that failed. Only the header design is released from its owner and outlives this
  // call.
  DesignPtr screen(record::Define(kScreen, nullptr, &inner));
  DesignPtr samples(screen ? record::Define(kSamples, nullptr, &inner) : nullptr);
  DesignPtr header(samples ? record::Define(kHeader, nullptr, &inner) : nullptr);
  if (!header) {
    lower::ReportChained(err, inner, kReporter, 2, "Cannot define the plot-file header");
    return;
  }
  // The holder is allocated while header still owns the design, so running out of memory here
  // destroys the design instead of leaking it.
  auto *holder = static_cast<void **>(emsc_HeapMalloc(sizeof(void *)));
  if (!holder) {
    lower::Report(err, kReporter, 3, "Out of memory");
    return;
  }
  *holder = header.release();
  toolkit->plotFileHeader = holder;
} TAVIRON_GUARD_VOID(err)

Emap_PlotFileHeader *emap_PlotFileHeaderCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *header = static_cast<Emap_PlotFileHeader *>(emsc_HeapMalloc(sizeof(Emap_PlotFileHeader)));
  if (!header) lower::Report(err, "emap_PlotFileHeaderCreate", 1, "Out of memory");
  return header;
} TAVIRON_GUARD(err, nullptr)

void emap_PlotFileHeaderDelete(Emap_PlotFileHeader *header, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!header) return;
  // The contents go before the block that points to them. They are found through the items of
  // kHeader, so a field that owns memory must be listed there to be freed. The built-in design is
  // used, which lets a header be deleted without an initialized toolkit.
  record::FreeContents(kHeader, header);
  emsc_HeapFree(header);
} TAVIRON_GUARD_VOID(err)

Emap_PlotFileHeader *emap_PlotFileHeaderRead(Ehfa_File *file, Emap_PlotFileHeader *header,
                                             Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_PlotFileHeaderRead";
  constexpr const char *kCannotRead = "Can't read plotheader for plot file";
  lower::Clear(err);
  const Emif_Design *design = DesignOf(file);
  if (!design) {
    lower::Report(err, kReporter, 1, kNotInitialized);
    return nullptr;
  }
  lower::CalleeReport inner;
  // The design is added only when the file's dictionary lacks it. The lookup gets no report to
  // fill, since a missing design is an ordinary case here.
  if (!emif_FindDesignByName(file->dictionary, kDesignName, nullptr) &&
      !emif_AddDesignToDictionary(file->dictionary, design, &inner)) {
    lower::ReportChained(err, inner, kReporter, 1, kCannotRead);
    return nullptr;
  }
  // Owns a header only when the caller passed none. A failed read then deletes the one made here,
  // but never the caller's.
  lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete> made(
      header ? nullptr : emap_PlotFileHeaderCreate(nullptr));
  Emap_PlotFileHeader *target = header ? header : made.get();
  if (!target) {
    lower::Report(err, kReporter, 1, "Out of memory");
    return nullptr;
  }
  if (!ehfa_ObjectRead(file, kNodePath, kNodeName, EHFA_PATH_PEEK, target, design, &inner)) {
    lower::ReportChained(err, inner, kReporter, 1, kCannotRead);
    return nullptr;
  }
  // Hands a header made here over to the caller; when the caller supplied its own, there is
  // nothing to release.
  made.release();
  return target;
} TAVIRON_GUARD(err, nullptr)

int32_t emap_PlotFileHeaderWrite(const char *, Ehfa_File *file, Emap_PlotFileHeader *header,
                                 int32_t overwrite, Eerr_ErrorReport **err) try {
  constexpr const char *kReporter = "emap_plotfileheaderwrite";
  constexpr const char *kCannotWrite = "Error writing plot file header";
  lower::Clear(err);
  const Emif_Design *design = DesignOf(file);
  if (!design) {
    lower::Report(err, kReporter, 1, kNotInitialized);
    return 0;
  }
  if (!header) {
    lower::Report(err, kReporter, 2, "%s: no header", kCannotWrite);
    return 0;
  }
  // Must follow the null test and precede both writes: the stored header carries the turned sizes,
  // and the caller's gets its own back on return.
  TurnedPage page(header);
  // The file holds a header when it holds its entry, whether or not that entry still reads: a
  // second one beside it would never be read.
  lower::CalleeReport inner;
  const bool stored = ehfa_EntryPeek(file, EHFA_PATH_PEEK, kNodePath, &inner) != nullptr;
  // A null entry without a report means the file has no header yet. With a report the search
  // itself failed, and taking that for absence could add a second header.
  if (inner) {
    lower::ReportChained(err, inner, kReporter, 2, kCannotWrite);
    return 0;
  }
  if (stored) {
    // This return sets no report, so a caller tells a header left untouched from a failed write by
    // looking at err.
    if (!overwrite) return 0;
    if (!ehfa_ObjectWrite(file, kNodePath, nullptr, nullptr, EHFA_OVERWRITE, header, design, &inner)) {
      lower::ReportChained(err, inner, kReporter, 2, kCannotWrite);
      return 0;
    }
    return 1;
  }
  if (!ehfa_ObjectWrite(file, ":", kNodeName, kDesignName, EHFA_CHILD, header, design, &inner)) {
    lower::ReportChained(err, inner, kReporter, 3, kCannotWrite);
    return 0;
  }
  // A dictionary that already has the design, for instance from an earlier read of this file, does
  // not get it twice.
  if (!emif_FindDesignByName(file->dictionary, kDesignName, nullptr) &&
      !emif_AddDesignToDictionary(file->dictionary, design, &inner)) {
    lower::ReportChained(err, inner, kReporter, 4, kCannotWrite);
    return 0;
  }
  return 1;
} TAVIRON_GUARD(err, 0)

Emap_PlotFileHeader *emap_PlotFileHeaderForFile(const char *colorName, const char *units, double dotsPerUnit,
                                                double width, double height, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A page counts whole dots in 32 bits (0: unbounded) at a resolution of some dots per unit of
  // units the converter knows; anything else describes no page.
  auto dots = [](double value) { return value >= 0 && value <= static_cast<double>(UINT32_MAX); };
  // For example, 3000 dots at 300 per inch make 10 inches, which the converter turns into 0.254
  // metres. A zero resolution is refused below before these quotients are used.
  const double media[2] = {width / dotsPerUnit, height / dotsPerUnit};
  double metres[2] = {media[0], media[1]};
  // For 300 dots per inch, 300 metres converted into inches give about 11811, which is the number
  // of dots in a metre.
  double density = dotsPerUnit; // dots per unit, as a length in metres into units: dots per metre
  lower::CalleeReport inner;
  // The tests run from left to right and stop at the first failure, so the converter never sees a
  // bad size or resolution. Writing !(x > 0) rather than x <= 0 also refuses NaN.
  if (!dots(width) || !dots(height) || !(dotsPerUnit > 0) || !std::isfinite(dotsPerUnit) ||
      ecvt_UnitsConvertByName(media, units, metres, "meters", 2, &inner) != 0 || inner ||
      ecvt_UnitsConvertByName(&dotsPerUnit, "meters", &density, units, 1, &inner) != 0 || inner ||
      // a resolution whose density in dots per metre leaves the doubles describes no page either
      !(density > 0) || !std::isfinite(density) || !std::isfinite(metres[0]) || !std::isfinite(metres[1])) {
    lower::ReportChained(err, inner, "emap_PlotFileHeaderForFile", 2, "A page of %g by %g dots at %g dots per %s",
                         width, height, dotsPerUnit, units ? units : "(no units)");
    return nullptr;
  }
  // Each early return below deletes the header together with whatever has been attached to it so
  // far.
  lower::Owned<Emap_PlotFileHeader, emap_PlotFileHeaderDelete> header(emap_PlotFileHeaderCreate(nullptr));
  if (!header) {
    lower::Report(err, "emap_PlotFileHeaderForFile", 1, "Out of memory");
    return nullptr;
  }
  header->mediaWidth = metres[0];
  header->mediaHeight = metres[1];
  header->dotsDensityWidth = header->dotsDensityHeight = density;
  // Fractions of a dot are cut off: 2549.7 becomes 2549. The range test above ensures that the
  // value fits in 32 bits.
  header->totalWidthDots = static_cast<uint32_t>(static_cast<int64_t>(width));
  header->totalHeightDots = static_cast<uint32_t>(static_cast<int64_t>(height));
  // Case does not matter in the name. A null or different name gives 0, and with it no response
  // samples.
  header->color = colorName && strcasecmp(colorName, "rgb") == 0     ? EMAP_RED | EMAP_GREEN | EMAP_BLUE
                  : colorName && strcasecmp(colorName, "black") == 0 ? EMAP_BLACK
                                                                     : 0;
  if (const int32_t slots = taviron::emap::ResponseSlots(header->color); slots > 0) {
    header->responseSamples.data =
        static_cast<Emap_ResponseSamples *>(emsc_HeapMalloc(sizeof(Emap_ResponseSamples) * slots));
    if (!header->responseSamples.data) {
      lower::Report(err, "emap_PlotFileHeaderForFile", 1, "Out of memory");
      return nullptr;
    }
    // Set only once the array exists, so that deleting the header after a failed allocation does
    // not meet a count without data.
    header->responseSamples.count = slots;
  }
  // Both units are metres whatever units the caller gave, because the media size and the density
  // were converted above.
  if (!emif_EmifStringFromString(&header->unitType, "meters") ||
      !emif_EmifStringFromString(&header->dotsUnitType, "meters")) {
    lower::Report(err, "emap_PlotFileHeaderForFile", 1, "Out of memory");
    return nullptr;
  }
  // From here on the values are fixed and do not depend on the arguments. The map's width and
  // height are not set in this function.
  header->screenInfo = {60.0, {45.0, 105.0, 75.0, 90.0}};
  header->errorDiffusion = 0;
  header->colorType = EMAP_ADDITIVE;
  header->intensLevels = 256;
  header->controlD = 1;
  header->model = 999;
  // Counting from 0, this is the place of "u8" in kPixelTypes.
  header->pixelType = 3;
  return header.release();
} TAVIRON_GUARD(err, nullptr)

double emap_Convert2Inches(double value, const char *units, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Starting from the input means that a conversion that fails without writing a result returns
  // the value unconverted, with err set.
  double inches = value;
  lower::CalleeReport inner;
  // Either a nonzero result or a report counts as failure. The converter's own report is not
  // passed on; the caller gets only the general message.
  if (ecvt_UnitsConvertByName(&value, units, &inches, "inches", 1, &inner) != 0 || inner)
    lower::Report(err, "emap_Convert2Inches", 1, "Error Convert to Inches");
  return inches;
} TAVIRON_GUARD(err, 0.0)

} // extern "C"
