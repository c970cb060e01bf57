// What the units of the package share: the file-context checks, writing a named child, the
// definition of a record's designs, warnings, and the shape test of polynomials.
#include <cstdarg>

#include "eant_box_internal.h"
#include "eant_designs_internal.h"
#include "eant_package_internal.h"
#include "internal.h"

namespace taviron::eant {

// The tests run from the outside in, because each one reads through the pointer checked before it.
// Codes 1 to 3 tell the caller which link failed; err is not cleared here.
Eant_InitData *CheckFileIO(const Eant_FileIO *fileIO, const char *reporter, Eerr_ErrorReport **err) {
  if (!fileIO || !fileIO->file) {
    lower::Report(err, reporter, 1, "Invalid input fileIO");
    return nullptr;
  }
  if (!fileIO->file->init) {
    lower::Report(err, reporter, 2, "%s", kToolkitNotInitialized);
    return nullptr;
  }
  Eant_InitData *data = PackageData(fileIO->file->init);
  if (!data) lower::Report(err, reporter, 3, "%s", kPackageNotInitialized);
  return data;
}

// Both ends of the range are accepted. A version above EANT_ANNOTATION_VERSION is refused, as its
// layout is not known to this code; the caller picks the report code to fit its own numbering.
bool KnownVersion(int32_t version, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (version >= 0 && version <= EANT_ANNOTATION_VERSION) return true;
  lower::Report(err, reporter, code, "Invalid annotation layer version number %ld", static_cast<long>(version));
  return false;
}

Ehfa_Entry *WriteChild(Ehfa_File *file, const char *name, const char *type, const void *record,
                       const Emif_Design *design, Eerr_ErrorReport **err) {
  lower::CalleeReport inner;
  // A false answer means either that no such child exists or that the lookup failed; inner tells
  // the two apart. An existing child is sought and overwritten in place, so no second entry of
  // that name is made.
  if (ehfa_EntryPeek(file, EHFA_CHILD_NAMED, name, &inner)) {
    if (!ehfa_EntrySeek(file, EHFA_CHILD_NAMED, name, err)) return nullptr;
    return ehfa_ObjectWrite(file, nullptr, nullptr, type, EHFA_OVERWRITE, record, design, err);
  }
  if (inner) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  return ehfa_ObjectWrite(file, nullptr, name, type, EHFA_CHILD, record, design, err);
}

// Step numbers, counted from 1, serve as report codes. The first failure stops the loop, and
// designs defined before it stay in the dictionary. An empty list returns null without a report.
Emif_Design *DefineDesigns(Emif_Dictionary *dictionary, const char *reporter, std::initializer_list<DesignStep> steps,
                           Eerr_ErrorReport **err) {
  lower::Clear(err);
  Emif_Design *defined = nullptr;
  int32_t code = 0;
  for (const DesignStep &step : steps) {
    ++code;
    lower::CalleeReport inner;
    defined = record::Define(*step.design, dictionary, &inner);
    if (!defined) {
      if (step.namesDesign)
        lower::ReportChained(err, inner, reporter, code, "Error returned from emif_DefineObject for %s",
                             step.design->name);
      else
        lower::ReportCallee(err, inner, reporter, code, "emif_DefineObject");
      return nullptr;
    }
  }
  return defined;
}

// Callers may read a 2 by 2 linear part and two constants as doubles once this returns true.
bool IsAffine(const Efga_Polynomial *polynomial) {
  if (!polynomial || polynomial->order != 1) return false;
  const Egda_BaseData *linear = polynomial->coefficients, *constants = polynomial->constants;
  return linear && constants && linear->rows == 2 && linear->columns == 2 && constants->rows == 2 &&
         constants->columns >= 1 && linear->pixelType == EGDA_TYPE_F64 && constants->pixelType == EGDA_TYPE_F64 &&
         linear->origin && constants->origin;
}

void ReportWarning(Eerr_ErrorReport **err, lower::CalleeReport &inner, const char *reporter, int32_t code,
                   const char *format, ...) {
  // Release hands the callee's report to this function, so it must be deleted when the caller
  // wants no report; otherwise it joins the chain with what err already held.
  Eerr_ErrorReport *below = inner.Release();
  if (!err) {
    eerr_DeleteErrorReportEx(&below);
    return;
  }
  va_list ap;
  va_start(ap, format);
  *err = eerr_CreateErrorReportV(reporter, code, EERR_WARNING, lower::JoinChains(below, *err), format, ap);
  va_end(ap);
}

} // namespace taviron::eant
