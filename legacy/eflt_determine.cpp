// Deciding the type of a file, from its name alone or by the filters' tests, with a score of how
// sure the decision is; the test of one file against one type; ordinary directories; and adding
// or cutting a type's extension.
#include <cstring>
#include <string>

#include "eflt_internal.h"
#include "efio.h"
#include "efnp.h"
#include "emsc.h"
#include "epmg.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace eflt = taviron::eflt;

namespace {

// Chooses a type for a path from a suggested type and a list, and scores the strength of the
// match. eflt_FileTypeDetermine reduces the path to its last component and passes it to one of
// three deciders: by name alone, by tests on the suggestion only, or by tests over the list. The
// deciders share the template and filter checks and walk the list through
// eflt_FileTypeSelectNextApparent. eflt_FileTest judges one type by itself; eflt_IsNormalDir
// relies on it, and eflt_AutoExtend relies on that in turn.
constexpr const char *kReporter = "eflt_FileTypeDetermine";

bool Matches(const char *templateName, const std::string &name) {
  return templateName && estr_WildCompareSensitive(templateName, name.c_str());
}

bool Readable(const char *path) {
  lower::CalleeReport inner;
  return efio_Access(path, 4, &inner) == 0;
}

// The filter's test of a type whose format fits; 0 without a filter.
bool FilteredTest(const Eflt_FileType *type, const char *path, int32_t isDirectory) {
  // The format is checked before the filter runs, so a filter for plain files is not asked about a
  // directory. An unfiltered type simply fails, which lets callers pass any type of the list.
  if (!type || !type->filter || !type->filter->funcs || !eflt::FormatFits(type, isDirectory)) return false;
  return type->filter->funcs->test(type->filter->index, path, type->templateName, type->longName, isDirectory) != 0;
}

// A type that the walk over the apparent types (templates matching the name) meets.
bool Apparent(const Eflt_FileType *type, const std::string &name) {
  // TestWithList also uses this rule to skip types its first walk has met, so the walk and the
  // skip must keep sharing it; otherwise types would be tested twice or not at all.
  return !eflt::IsCatchAll(type->templateName) && !type->pseudo && Matches(type->templateName, name);
}

// A null type starts at the head of the list; passing the previous result continues after it.
Eflt_FileType *NextApparent(const Eflt_FileTypeList *list, const Eflt_FileType *type, const std::string &name,
                            int32_t skipBuiltIn, int32_t skipPlugIn) {
  return eflt_FileTypeSelectNextApparent(list, type, name.c_str(), skipBuiltIn, skipPlugIn, nullptr);
}

Eflt_FileType *WithTemplate(const Eflt_FileTypeList *list, const char *templateName) {
  // This compares the template text itself, not a match: "*" finds only a type whose template is
  // literally "*". The first in list order wins.
  for (Eflt_FileType *type = list->first; type; type = type->next)
    if (type->templateName && std::strcmp(type->templateName, templateName) == 0) return type;
  return nullptr;
}

// The reference extension of a type: the template's text from its last "." when the template is
// given and that text is a plain extension, else the type's own extension. A suffix holding a "/"
// is no extension but a way into other folders (a name extended with that of "*.a/../../b" would
// leave its own folder): it is never taken.
std::string ReferenceExtension(const Eflt_FileType *type, const char *templateName) {
  const auto isExtension = [](const std::string &text) { return text.find('/') == std::string::npos; };
  if (templateName) {
    const std::string text = eflt::FromLastDot(templateName);
    // "*.img" gives ".img". "*" has no dot and "*.*" gives the wild ".*", so both fall through to
    // the type's own extension. "*.a/../../b" gives "./b", which is refused for its "/".
    if (!text.empty() && !estr_IsWild(text.c_str()) && isExtension(text)) return text;
  }
  const std::string extension = type && type->extension ? type->extension : "";
  return isExtension(extension) ? extension : std::string();
}

struct Decision {
  Eflt_FileType *type;
  int32_t score;
};

// Decides without looking at the file. A matching suggestion wins at once, then the preferred
// raster type, then the first apparent type of the list, then the lookups for wild names, and last
// a catch-all.
Decision ByName(const std::string &name, Eflt_FileType *suggested, const Eflt_FileTypeList *list) {
  int32_t score = EFLT_SCORE_NONE;
  if (suggested) {
    // A catch-all suggestion matches everything, so it is only held in reserve while the list is
    // searched for a more specific type.
    if (eflt::IsCatchAll(suggested->templateName))
      score = EFLT_SCORE_CATCH_ALL;
    else if (Matches(suggested->templateName, name))
      return {suggested, EFLT_SCORE_TEMPLATE};
    else
      score = suggested->pseudo ? EFLT_SCORE_KEPT_PSEUDO : EFLT_SCORE_KEPT;
  }
  if (list) {
    lower::CalleeReport inner;
    // The preferred raster type is tried before the list order, so it wins when several types
    // share a template that fits the name.
    char *raster = epmg_GetStringPreference("zav", "defaultraster", "TAVIRON Image", &inner);
    inner.Drop();
    Eflt_FileType *type = eflt_FileTypeSelectByLongName(list, raster ? raster : "TAVIRON Image", nullptr);
    emsc_HeapFree(raster);
    if (type && Matches(type->templateName, name)) return {type, EFLT_SCORE_TEMPLATE};
    if ((type = NextApparent(list, nullptr, name, 0, 0))) return {type, EFLT_SCORE_TEMPLATE};
    // The name may itself be a pattern, such as "*.img"; it is then also looked up as one before a
    // catch-all is considered.
    if (estr_IsWild(name.c_str())) {
      type = eflt_FileTypeFindByExample(list, name.c_str());
      if (!type) type = eflt_FileTypeSelectByTemplate(list, name.c_str(), nullptr);
      if (type) return {type, EFLT_SCORE_TEMPLATE};
    }
    if (score < EFLT_SCORE_CATCH_ALL) {
      type = WithTemplate(list, "*");
      if (!type) type = WithTemplate(list, "*.*");
      return {type, type ? EFLT_SCORE_CATCH_ALL : EFLT_SCORE_NONE};
    }
  }
  // Reached without a list, or when the suggestion's score is already at least that of a
  // catch-all.
  return {suggested, score};
}

// Only the suggestion can be chosen here. A filtered one must pass its test; an unfiltered one is
// refused for a directory but kept for a file even when its template does not match, with the
// lower certainty shown in the score.
Decision TestWithoutList(const char *path, const std::string &name, int32_t isDirectory, Eflt_FileType *suggested) {
  if (!suggested) return {nullptr, EFLT_SCORE_NONE};
  if (eflt_FileTypeIsFiltered(suggested))
    return FilteredTest(suggested, path, isDirectory) ? Decision{suggested, EFLT_SCORE_TESTED}
                                                      : Decision{nullptr, EFLT_SCORE_NONE};
  if (isDirectory) return {nullptr, EFLT_SCORE_NONE};
  return {suggested, Matches(suggested->templateName, name) ? EFLT_SCORE_TEMPLATE : EFLT_SCORE_KEPT};
}

Decision TestWithList(const char *path, const std::string &name, int32_t isDirectory, Eflt_FileType *suggested,
                      const Eflt_FileTypeList *list) {
  const bool fast = eflt::FastDirectoryScans();
  const bool filtered = eflt_FileTypeIsFiltered(suggested) != 0;
  // Set once the suggestion has failed its test, so that the steps below do not run the same test
  // again.
  bool refused = false;
  bool first = filtered;
  // With fast scans the suggestion goes first only if the name speaks for it, or if it is a
  // filtered pseudo type; a catch-all has to wait. Without fast scans any filtered suggestion is
  // tested first, whatever the name.
  if (fast)
    first = suggested && !eflt::IsCatchAll(suggested->templateName) &&
            (suggested->pseudo ? filtered : Matches(suggested->templateName, name));
  if (first) {
    if (FilteredTest(suggested, path, isDirectory)) return {suggested, EFLT_SCORE_TESTED};
    refused = true;
  }
  // The plug-in types whose templates match the name, in list order.
  for (Eflt_FileType *type = NextApparent(list, nullptr, name, 1, 0); type; type = NextApparent(list, type, name, 1, 0)) {
    // Equivalence is used rather than the pointer, since the suggestion may be a separate record
    // from the one in the list.
    const bool same = eflt_FileTypeEquiv(type, suggested) != 0;
    if (refused && same) continue;
    if (FilteredTest(type, path, isDirectory)) return {type, EFLT_SCORE_TESTED};
    if (same) refused = true;
  }
  if (fast) {
    // In a fast scan an unfiltered type whose template fits settles the matter here, which spares
    // the file the tests of all remaining plug-in types.
    if (Eflt_FileType *type = NextApparent(list, nullptr, name, 0, 1)) return {type, EFLT_SCORE_TEMPLATE};
    // The last chance for a filtered suggestion that was held back above, such as a catch-all: the
    // walk below leaves out anything equivalent to it.
    if (filtered && !refused && FilteredTest(suggested, path, isDirectory)) return {suggested, EFLT_SCORE_TESTED};
  }
  // The plug-in types the walk above did not meet.
  for (Eflt_FileType *type = list->first; type; type = type->next) {
    // Filtered pseudo and catch-all types get their turn here, because Apparent excludes them from
    // the first walk.
    if (!eflt_FileTypeIsFiltered(type) || eflt_FileTypeEquiv(type, suggested) || Apparent(type, name)) continue;
    if (FilteredTest(type, path, isDirectory)) return {type, EFLT_SCORE_TESTED};
  }
  const int32_t score = suggested && !filtered ? EFLT_SCORE_KEPT : EFLT_SCORE_NONE;
  if (Eflt_FileType *type = WithTemplate(list, "*")) return {type, EFLT_SCORE_CATCH_ALL};
  return {nullptr, score};
}

} // namespace

extern "C" {

int32_t eflt_FileTest(const Eflt_FileType *type, const char *path, const char *templateName,
                      int32_t isDirectory) try {
  if (!path) return 0;
  // A directory needs a type that is not for files only, while a file is refused only by a type
  // for directories. Hence a null type can be tested against files but not directories.
  if (isDirectory ? (!type || type->format == EFLT_FORMAT_FILE) : (type && type->format == EFLT_FORMAT_DIRECTORY))
    return 0;
  const char *given = templateName ? templateName : type ? type->templateName : nullptr;
  if (!given) return 0;
  std::string pattern = given;
  if (type && type->pseudo) {
    const std::string own = eflt::FromLastDot(type->templateName);
    const std::size_t dot = pattern.rfind('.');
    // The suffix of a pseudo type is not part of the file's name, so it is cut before matching:
    // for a type with template "*.foo", the pattern "lake*.foo" becomes "lake*" and fits
    // "lake_1.img". The filter further down still receives the uncut template.
    if (dot != std::string::npos && !own.empty() && pattern.compare(dot, std::string::npos, own) == 0)
      pattern.erase(dot);
  }
  if (!Matches(pattern.c_str(), eflt::NamePart(path)) || !Readable(path)) return 0;
  if (!type) return 1;
  // In a fast scan the name and readability are enough, except for pseudo types: their pattern has
  // lost its suffix and may be a bare "*", so the filter must decide.
  if (!type->pseudo && eflt::FastDirectoryScans()) return 1;
  if (!type->filter || !type->filter->funcs) return 0;
  return type->filter->funcs->test(type->filter->index, path, given, type->longName, isDirectory) ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

Eflt_FileType *eflt_FileTypeSelectNextApparent(const Eflt_FileTypeList *list, const Eflt_FileType *type,
                                               const char *name, int32_t skipBuiltIn, int32_t skipPlugIn,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Either argument alone is enough, since a given type supplies its own successor.
  if (!list && !type) {
    lower::Report(err, "eflt_FileTypeSelectNextApparent", 3265,
                  "NULL parameters passed to FileFilter select next apparent function");
    return nullptr;
  }
  const std::string text = name ? name : "";
  // The search begins after type, so feeding each result back in visits every match once, in list
  // order.
  for (Eflt_FileType *next = type ? type->next : list->first; next; next = next->next) {
    const bool filtered = eflt_FileTypeIsFiltered(next) != 0;
    if ((skipBuiltIn && !filtered) || (skipPlugIn && filtered)) continue;
    // A null name matches nothing, so the walk ends with null and no report.
    if (name && Apparent(next, text)) return next;
  }
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eflt_FileType *eflt_FileTypeDetermine(const char *path, int32_t test, int32_t isDirectory,
                                      Eflt_FileType *suggested, const Eflt_FileTypeList *list,
                                      int32_t *score, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!path || !*path) {
    eflt::ReportWith(err, kReporter, 2398, EERR_WARNING,
                     "Invalid attempt to determine the type of a NULL or empty file name.");
    return nullptr;
  }
  // Readability matters only when filters will open the file; a decision by name also works for a
  // file that does not exist yet.
  if (test && !Readable(path)) {
    eflt::ReportWith(err, kReporter, 2407, EERR_WARNING,
                     "Could not determine the type of file %s because it was unreadable", path);
    return nullptr;
  }
  std::string name;
  {
    lower::CalleeReport inner;
    char *last = efnp_FileNameGet(path, &inner);
    name = last ? last : eflt::NamePart(path);
    emsc_HeapFree(last);
  }
  const Decision decision = !test  ? ByName(name, suggested, list)
                            : list ? TestWithList(path, name, isDirectory, suggested, list)
                                   : TestWithoutList(path, name, isDirectory, suggested);
  // Written only once a decision is made: the refusals above leave the caller's score unchanged,
  // while a decision for no type still sets it.
  if (score) *score = decision.score;
  return decision.type;
} TAVIRON_GUARD(err, nullptr)

int32_t eflt_IsNormalDir(const Eflt_FileType *type, const char *path, const char *templateName) try {
  if (!path) return 0;
  lower::CalleeReport inner;
  if (!efio_IsDirectory(path, &inner)) return 0;
  // A directory that passes the type's test is a data set of that type and therefore not normal.
  // Without a type every directory is normal.
  return !type || eflt_FileTest(type, path, templateName, 1) == 0 ? 1 : 0;
} TAVIRON_GUARD_QUIET(0)

char *eflt_AutoExtend(const Eflt_FileType *type, const char *name, const char *templateName,
                      Eerr_ErrorReport **err) try {
  lower::Clear(err);
  const char *text = name ? name : "";
  std::string suffix;
  if (*text) {
    // The null template makes the type's own template decide whether the directory is normal, not
    // the one passed by the caller.
    if (eflt_IsNormalDir(type, text, nullptr)) {
      if (text[std::strlen(text) - 1] != '/') suffix.push_back('/');
    } else if (const std::string part = eflt::NamePart(text);
               // A name ending in "/" has no file part to extend (".." after it would be its parent).
               !part.empty() && part.find('.') == std::string::npos && (!type || !type->pseudo)) {
      // With the template "*.img", "lake" becomes "lake.img", while "lake.v2" stays as it is
      // because it already has a dot.
      suffix = ReferenceExtension(type, templateName);
    }
  }
  // The result is a newly made string even when no suffix is added.
  return estr_Sprintf(nullptr, "%s%s", err, text, suffix.c_str());
} TAVIRON_GUARD(err, nullptr)

int32_t eflt_DeExtend(const Eflt_FileType *type, char *path, const char *templateName) try {
  if (!path) return 0;
  // The last dot may lie in a folder name: for "maps.d/lake" the tail is ".d/lake". It cannot
  // equal the reference, which never holds a "/", so the path stays whole.
  char *dot = std::strrchr(path, '.');
  if (!dot) return 0;
  // A pseudo type gets an empty reference, which no tail starting with a dot can equal, so its
  // names are never cut.
  const std::string reference = type && type->pseudo ? std::string() : ReferenceExtension(type, templateName);
  if (!efnp_FileNameEquals(dot, reference.c_str())) return 0;
  *dot = '\0';
  return 1;
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
