// Type lists: type records, specifications such as "info(*.info)", types made from a bare
// template, selections, copies, and the field getters applications show types with.
#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "eflt_internal.h"
#include "efnp.h"
#include "emsc.h"
#include "epmg.h"
#include "estr.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace eflt = taviron::eflt;

namespace {

// A specification taken apart: the filter name and the items within its parentheses.
struct Specification {
  // The text before the first "(", without spaces around it. Load takes it first as a filter
  // title, then as the long name of the types it makes.
  std::string name;
  // Empty only when the text has no "(" at all. "info()" gives one empty item, which Load treats
  // as a named template and not as "all types".
  std::vector<std::string> items;
};

// Reads "name(item, item, ...)". Spaces are dropped between the parentheses but inside a nested
// group; "," ends an item; ")" or the end ends the list; a backslash takes the next character
// as it is; "(" starts a group copied whole, up to its matching ")". Names and items grow with
// the text: nothing limits their length or number.
Specification Parse(const char *text) {
  Specification spec;
  const char *p = text;
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  const char *open = std::strchr(p, '(');
  // Without a "(" the name runs to the end of the text, so the trimming below works the same way
  // for both forms.
  const char *end = open ? open : p + std::strlen(p);
  while (end > p && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  spec.name.assign(p, end);
  if (!open) return spec;
  std::string item;
  // Splits the list in one pass. For "x(*.(a b),c)" the nested group is copied with its space, the
  // comma stores "*.(a b)", and the final ")" leaves "c" for the push after the loop.
  for (p = open + 1;;) {
    const char c = *p;
    if (c == '\0' || c == ')') break;
    ++p;
    if (c == ' ') continue;
    if (c == ',') {
      spec.items.push_back(std::move(item));
      // A moved-from string holds an unspecified value, so it is emptied before the next item is
      // collected.
      item.clear();
    } else if (c == '\\') {
      // A backslash at the very end has nothing to take. Stopping here keeps p from stepping past
      // the terminator, and the item read so far is still stored.
      if (*p == '\0') break;
      item += *p++;
    } else if (c == '(') {
      item += c;
      // The depth starts at 1 for the "(" just copied, and the group ends when its matching ")"
      // brings it to 0. Commas inside are plain characters here.
      for (int depth = 1; *p && depth > 0;) {
        char g = *p++;
        // The backslash is dropped and the character after it is copied without being counted, so
        // an escaped parenthesis does not open or close a group.
        if (g == '\\') {
          if (*p == '\0') break;
          item += *p++;
          continue;
        }
        if (g == '(') ++depth;
        if (g == ')') --depth;
        item += g;
      }
    } else {
      item += c;
    }
  }
  // The last item has no comma after it, so it is stored here, even when it is empty.
  spec.items.push_back(std::move(item));
  return spec;
}

// Selector 2 keeps the types that have the property and 3 those that lack it. Other values do not
// filter; the callers here pass 1 for that.
bool Selected(int32_t selector, int32_t value) {
  if (selector == 2) return value != 0;
  if (selector == 3) return value == 0;
  return true;
}

// The three tests are joined, so a type must satisfy each selector. Visibility is first reduced to
// "is it a user type", which makes selector 2 mean user types only.
bool Passes(const Eflt_FileType *type, int32_t visibility, int32_t creatable, int32_t pseudo) {
  return Selected(visibility, type->visibility == EFLT_VISIBILITY_USER) && Selected(creatable, type->creatable) &&
         Selected(pseudo, type->pseudo);
}

// The types a specification gives, as a chain (null when none or out of memory).
Eflt_FileType *Load(const Specification &spec, void *userData, int32_t visibility, int32_t creatable,
                    int32_t pseudo) {
  Eflt_FileType *first = nullptr;
  Eflt_FileType **tail = &first;
  // Appends through the tail pointer, so the chain keeps the order of the calls. A null type, from
  // a failed copy, is skipped and the rest still load.
  auto add = [&](Eflt_FileType *type) {
    if (!type) return;
    // This replaces the value CopyType brought over from the registry's own record.
    type->userData = userData;
    *tail = type;
    tail = &type->next;
  };
  {
    // Held while the filter's types are walked, since ForgetFilters frees them under the same
    // lock. The lock is recursive because FindFilter takes it again. The inner block releases it
    // before types are made from templates.
    std::lock_guard<std::recursive_mutex> hold(eflt::RegistryLock());
    if (Eflt_Filter *filter = eflt::FindFilter(spec.name.c_str())) {
      for (const Eflt_FileType *type = filter->types; type; type = type->next) {
        bool take = false;
        // The selectors matter only when no items are named. An item picks its type by exact
        // template text, whatever its visibility or flags.
        if (spec.items.empty()) {
          take = Passes(type, visibility, creatable, pseudo);
        } else {
          // The filter's table is the outer loop, so the result follows the table's order and not
          // the order of the items, and a type named twice is copied once.
          for (const std::string &item : spec.items)
            if (type->templateName && item == type->templateName) take = true;
        }
        // The caller owns the copies and may free them; the registry keeps its own records.
        if (take) add(eflt::CopyType(type));
      }
      // Once a filter has the name, its answer is final. Even an empty result does not fall
      // through to the making of types from bare templates.
      return first;
    }
  }
  // No filter has this name, so it becomes a long name: "Images(*.img,*.tif)" gives two types
  // called "Images", one for each template. Without items there is nothing to make, and the
  // selectors play no part.
  for (const std::string &item : spec.items) {
    Eflt_FileType *type =
        eflt_FileTypeCreateFromTemplate(spec.name.c_str(), item.c_str(), 0, nullptr, nullptr, userData);
    // Types made from a template carry the unfiltered filter. Here the default one replaces it,
    // whose table reports file modes as supported.
    if (type) type->filter = eflt::DefaultFilter();
    add(type);
  }
  return first;
}

// The place of the last wild-card character of text, or null.
const char *LastWild(const char *text) {
  const char *last = nullptr;
  for (const char *p = text; *p; ++p)
    if (*p == '*' || *p == '?') last = p;
  return last;
}

// The icon names served by plug-ins when default templates are not made.
struct Served {
  // The icon is the search key, the filter is the title that must be found, and the specification
  // is what Load then reads. Its item has to equal the plug-in's template text exactly.
  const char *icon, *filter, *specification;
};
constexpr Served kServed[] = {{"arcinfo", "coverage", "coverage(*.arcinfo)"},
                              {"grid", "raster", "raster(*.grid)"},
                              {"info", "info", "info(*.info)"}};

// Gives a single plug-in type for an icon in the table, or null, in which case
// eflt_FileTypeCreateFromTemplate goes on to make an ordinary type.
Eflt_FileType *ServedType(const std::string &icon) {
  for (const Served &served : kServed) {
    if (icon != served.icon) continue;
    lower::CalleeReport inner;
    const bool made = epmg_GetBooleanPreference("filepref", "create_default_template", 1, &inner) != 0;
    // The filter must exist before Load is called. Otherwise Load would fall back to
    // eflt_FileTypeCreateFromTemplate with "raster" and "*.grid", which derives the icon "grid"
    // and comes back here without end.
    if (made || !eflt::FindFilter(served.filter)) return nullptr;
    Eflt_FileType *chain = Load(Parse(served.specification), nullptr, 2, 1, 1);
    if (!chain) return nullptr;
    // Several types may share the template, and only the first is wanted. eflt_FileTypeFree
    // releases a whole chain, so it is given the rest before the link is cut.
    eflt_FileTypeFree(chain->next);
    chain->next = nullptr;
    return chain;
  }
  return nullptr;
}

// The getters' null report.
template <class T> T Null(Eerr_ErrorReport **err, const char *reporter, int32_t code, const char *message, T value) {
  // The message goes through "%s" so that a percent sign in it is not read as a format.
  lower::Report(err, reporter, code, "%s", message);
  return value;
}

// The array of one field of every type of the list.
int32_t FieldArray(const Eflt_FileTypeList *list, char ***array, Eerr_ErrorReport **err, const char *reporter,
                   int32_t code, const char *message, char *Eflt_FileType::*field) {
  lower::Clear(err);
  // Set before the first possible failure, so the caller does not see a stale pointer when 0 is
  // returned.
  if (array) *array = nullptr;
  const int32_t count = eflt_FileTypeListCount(list);
  // A null list counts as -1 and an empty one as 0; both end in the same report.
  if (count <= 0 || !array) return Null(err, reporter, code, message, 0);
  // The extra slot is the null end mark at which eflt_FileFreeStringArray stops. It is not written
  // below, so the code needs emsc_HeapMalloc to give zeroed memory.
  auto **strings = static_cast<char **>(emsc_HeapMalloc(sizeof(char *) * (static_cast<std::size_t>(count) + 1)));
  if (!strings) throw std::bad_alloc();
  int32_t i = 0;
  for (const Eflt_FileType *type = list->first; type; type = type->next, ++i) {
    // A field the type lacks is the empty text: every entry up to the count is a string.
    if (!(strings[i] = estr_Duplicate(type->*field ? type->*field : ""))) {
      // The failed copy has just stored null at strings[i], which serves as the end mark, so
      // exactly the strings made so far are freed along with the array.
      eflt_FileFreeStringArray(strings);
      throw std::bad_alloc();
    }
  }
  *array = strings;
  return count;
}

// A heap copy of a field for the caller; a field the type lacks gives null, a copy the heap
// cannot make is out of memory.
char *CopyField(const char *text) {
  char *copy = estr_Duplicate(text);
  if (text && !copy) throw std::bad_alloc();
  return copy;
}

// Compares with efnp_FileNameEquals and gives the first match in list order. The type found still
// belongs to the list.
const Eflt_FileType *SelectBy(const Eflt_FileTypeList *list, const char *value, char *Eflt_FileType::*field) {
  for (const Eflt_FileType *type = list->first; type; type = type->next)
    if (efnp_FileNameEquals(type->*field, value)) return type;
  return nullptr;
}

} // namespace

namespace taviron::eflt {

// Copies the four texts; a null argument leaves a null field. The link, filter, user data, format,
// visibility and creatable flag are not set here, so callers that leave them alone need the block
// to start as zeros.
Eflt_FileType *NewType(const char *longName, const char *templateName, int32_t pseudo, const char *iconName,
                       const char *extension) {
  auto *type = static_cast<Eflt_FileType *>(emsc_HeapMalloc(sizeof(Eflt_FileType)));
  if (!type) return nullptr;
  type->longName = estr_Duplicate(longName);
  type->templateName = estr_Duplicate(templateName);
  type->iconName = estr_Duplicate(iconName);
  type->extension = estr_Duplicate(extension);
  type->pseudo = pseudo;
  // A null field means failure only where the argument was given. All four copies are tried before
  // this test, so FreeType finds each pointer either made or null.
  if ((longName && !type->longName) || (templateName && !type->templateName) || (iconName && !type->iconName) ||
      (extension && !type->extension)) {
    FreeType(type);
    return nullptr;
  }
  return type;
}

// The texts are copied, but the filter and the user data are shared pointers. The link is left
// out, so the copy stands alone and does not lead into the source's chain.
Eflt_FileType *CopyType(const Eflt_FileType *type) {
  Eflt_FileType *copy = NewType(type->longName, type->templateName, type->pseudo, type->iconName, type->extension);
  if (!copy) return nullptr;
  copy->filter = type->filter;
  copy->userData = type->userData;
  copy->format = type->format;
  copy->visibility = type->visibility;
  copy->creatable = type->creatable;
  return copy;
}

// Releases one record and its texts. It does not follow the link, and the filter and user data are
// left alone because the type does not own them.
void FreeType(Eflt_FileType *type) {
  if (!type) return;
  emsc_HeapFree(type->longName);
  emsc_HeapFree(type->templateName);
  emsc_HeapFree(type->iconName);
  emsc_HeapFree(type->extension);
  emsc_HeapFree(type);
}

// Only the exact texts "*" and "*.*" count; "*.*.img" does not, nor does a null template.
bool IsCatchAll(const char *templateName) {
  return templateName && (std::strcmp(templateName, "*") == 0 || std::strcmp(templateName, "*.*") == 0);
}

// A type whose format is neither of the two constants fits neither files nor directories.
bool FormatFits(const Eflt_FileType *type, int32_t isDirectory) {
  return isDirectory ? type->format == EFLT_FORMAT_DIRECTORY : type->format == EFLT_FORMAT_FILE;
}

// The dot is part of the result: "*.tar.gz" gives ".gz". Null text or text without a dot gives an
// empty string.
std::string FromLastDot(const char *text) {
  const char *dot = text ? std::strrchr(text, '.') : nullptr;
  return dot ? std::string(dot) : std::string();
}

// "/a/b.img" gives "b.img", "/a/" gives an empty string, and text without a slash comes back
// whole.
std::string NamePart(const char *path) {
  const char *slash = path ? std::strrchr(path, '/') : nullptr;
  return slash ? std::string(slash + 1) : std::string(path ? path : "");
}

} // namespace taviron::eflt

extern "C" {

char *eflt_FileGetTitle(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<char *>(err, "eflt_FileGetTitle", 2072, "Null parameter passed to FileFilter get icon name function",
                        nullptr);
  // A plug-in type shows the title of its filter instance. For the built-in filters the long name
  // is used, so "default" and "unfiltered" are not shown as titles.
  return CopyField(eflt_FileTypeIsFiltered(type) ? type->filter->title : type->longName);
} TAVIRON_GUARD(err, nullptr)

void *eflt_FileGetUserData(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<void *>(err, "eflt_FileGetUserData", 2973, "Null parameter passed to FileFilter get user data function",
                        nullptr);
  // The application's own pointer is handed back, unlike the text getters, which return heap
  // copies.
  return type->userData;
} TAVIRON_GUARD(err, nullptr)

char *eflt_FileGetTemplate(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<char *>(err, "eflt_FileGetTemplate", 2989,
                        "Null parameter passed to FileFilter get template data function", nullptr);
  return CopyField(type->templateName);
} TAVIRON_GUARD(err, nullptr)

char *eflt_FileGetLongName(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<char *>(err, "eflt_FileGetLongName", 3149, "Null parameter passed to FileFilter get long name function",
                        nullptr);
  return CopyField(type->longName);
} TAVIRON_GUARD(err, nullptr)

char *eflt_FileGetIconName(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<char *>(err, "eflt_FileGetIconName", 3165, "Null parameter passed to FileFilter get icon name function",
                        nullptr);
  return CopyField(type->iconName);
} TAVIRON_GUARD(err, nullptr)

char *eflt_FileGetExtension(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null<char *>(err, "eflt_FileGetExtension", 3181, "Null parameter passed to FileFilter get icon name function",
                        nullptr);
  return CopyField(type->extension);
} TAVIRON_GUARD(err, nullptr)

int32_t eflt_FileGetTemplateIsPseudo(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null(err, "eflt_FileGetTemplateIsPseudo", 3197,
                "Null parameter passed to FileFilter template is pseudo function", 0);
  return type->pseudo;
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileGetIsCreatable(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null(err, "eflt_FileGetIsCreatable", 3213, "Null parameter passed to FileFilter file is creatable function",
                0);
  return type->creatable;
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileGetFormat(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null type gives 2 here and in eflt_FileGetVisibility, while the two flag getters give 0.
  if (!type) return Null(err, "eflt_FileGetFormat", 3421, "Null parameter passed to FileFilter get format function", 2);
  return type->format;
} TAVIRON_GUARD(err, 2)

int32_t eflt_FileGetVisibility(const Eflt_FileType *type, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!type)
    return Null(err, "eflt_FileGetVisibility", 3437, "Null parameter passed to FileFilter get visibility function", 2);
  return type->visibility;
} TAVIRON_GUARD(err, 2)

Eflt_FileType *eflt_FileTypeSelectByTemplate(const Eflt_FileTypeList *list, const char *templateName,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || !templateName)
    return Null<Eflt_FileType *>(err, "eflt_FileTypeSelectByTemplate", 3314,
                                 "NULL parameter passed to FileFilter select by template function", nullptr);
  // The list is const to this function, but the type returned can be changed. It is still linked
  // in the list, so freeing it by itself would leave the list with a dangling link.
  return const_cast<Eflt_FileType *>(SelectBy(list, templateName, &Eflt_FileType::templateName));
} TAVIRON_GUARD(err, nullptr)

Eflt_FileType *eflt_FileTypeSelectByLongName(const Eflt_FileTypeList *list, const char *longName,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list)
    return Null<Eflt_FileType *>(err, "eflt_FileTypeSelectByLongName", 3341,
                                 "NULL parameter passed to FileFilter select by long Name function", nullptr);
  // A null long name is allowed here and finds the first type without one, through the pointer
  // comparison. Otherwise the match is exact, including case.
  for (Eflt_FileType *type = list->first; type; type = type->next)
    if (type->longName == longName || (type->longName && longName && std::strcmp(type->longName, longName) == 0))
      return type;
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

Eflt_FileType *eflt_FileTypeSelectByIconName(const Eflt_FileTypeList *list, const char *iconName,
                                             Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || !iconName)
    return Null<Eflt_FileType *>(err, "eflt_FileTypeSelectByIconName", 3368,
                                 "NULL parameter passed to FileFilter select by Icon Name function", nullptr);
  return const_cast<Eflt_FileType *>(SelectBy(list, iconName, &Eflt_FileType::iconName));
} TAVIRON_GUARD(err, nullptr)

Eflt_FileType *eflt_FileTypeSelectByExtension(const Eflt_FileTypeList *list, const char *extension,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list || !extension)
    return Null<Eflt_FileType *>(err, "eflt_FileTypeSelectByExtension", 3395,
                                 "NULL parameter passed to FileFilter select by extension function", nullptr);
  return const_cast<Eflt_FileType *>(SelectBy(list, extension, &Eflt_FileType::extension));
} TAVIRON_GUARD(err, nullptr)

Eflt_FileType *eflt_FileTypeSelectNextCreatable(const Eflt_FileTypeList *list, const Eflt_FileType *type,
                                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!list && !type)
    return Null<Eflt_FileType *>(err, "eflt_FileTypeSelectNextCreatable", 3230,
                                 "NULL parameters passed to FileFilter select next creatable function", nullptr);
  // The search starts after the given type, so a loop can pass null first and then each result in
  // turn. When a type is given, the list is not looked at.
  for (Eflt_FileType *next = type ? type->next : list->first; next; next = next->next)
    if (next->creatable) return next;
  return nullptr;
} TAVIRON_GUARD(err, nullptr)

int32_t eflt_FileGetTemplateArray(const Eflt_FileTypeList *list, char ***array, Eerr_ErrorReport **err) try {
  return FieldArray(list, array, err, "eflt_FileGetTemplateArray", 3010,
                    "Null or empty list passed to FileFilter get template array function", &Eflt_FileType::templateName);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileGetLongNameArray(const Eflt_FileTypeList *list, char ***array, Eerr_ErrorReport **err) try {
  return FieldArray(list, array, err, "eflt_FileGetLongNameArray", 3046,
                    "Null or empty list passed to FileFilter get longName array function", &Eflt_FileType::longName);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileGetIconNameArray(const Eflt_FileTypeList *list, char ***array, Eerr_ErrorReport **err) try {
  return FieldArray(list, array, err, "eflt_FileGetIconNameArray", 3082,
                    "Null or empty list passed to FileFilter get iconName array function", &Eflt_FileType::iconName);
} TAVIRON_GUARD(err, 0)

int32_t eflt_FileGetExtensionArray(const Eflt_FileTypeList *list, char ***array, Eerr_ErrorReport **err) try {
  return FieldArray(list, array, err, "eflt_FileGetExtensionArray", 3118,
                    "Null or empty list passed to FileFilter get extension array function", &Eflt_FileType::extension);
} TAVIRON_GUARD(err, 0)

void eflt_FileFreeStringArray(char **array) try {
  if (!array) return;
  // The null entry ends the array, so no count is needed. An array built elsewhere must end the
  // same way.
  for (char **p = array; *p; ++p) emsc_HeapFree(*p);
  emsc_HeapFree(array);
} TAVIRON_GUARD_QUIET_VOID

Eflt_FileTypeList *eflt_FileTypeLoadEx(Eflt_FileTypeList *list, const char *specification, void *userData,
                                       int32_t visibilitySelector, int32_t creatableSelector,
                                       int32_t pseudoSelector) try {
  // A null specification leaves this null, so the call then just makes an empty list or returns
  // the given one unchanged.
  Eflt_FileType *types = nullptr;
  if (specification) {
    types = Load(Parse(specification), userData, visibilitySelector, creatableSelector, pseudoSelector);
  }
  if (!list) {
    list = static_cast<Eflt_FileTypeList *>(emsc_HeapMalloc(sizeof(Eflt_FileTypeList)));
    if (!list) {
      // The types were loaded before the list was allocated and nothing else holds them yet, so
      // they are released here.
      eflt_FileTypeFree(types);
      return nullptr;
    }
  }
  // New types go after those already in the list. For a list made just above, the walk relies on
  // its first pointer being zero.
  Eflt_FileType **tail = &list->first;
  while (*tail) tail = &(*tail)->next;
  *tail = types;
  return list;
} TAVIRON_GUARD_QUIET(list)

Eflt_FileTypeList *eflt_FileTypeLoad(Eflt_FileTypeList *list, const char *specification, void *userData,
                                     int32_t creatableOnly) try {
  // Asks for user-visible types, pseudo or not, and with creatableOnly set for creatable ones
  // alone. As in Load, this narrows only a specification that names a filter without items.
  return eflt_FileTypeLoadEx(list, specification, userData, 2, creatableOnly ? 2 : 1, 1);
} TAVIRON_GUARD_QUIET(list)

Eflt_FileType *eflt_FileTypeCreateFromTemplate(const char *longName, const char *templateName, int32_t pseudo,
                                               const char *iconName, const char *extension, void *userData) try {
  std::string ext, icon = iconName ? iconName : "";
  // Keeps a null icon name apart from an empty one: only null lets the icon be derived from the
  // extension.
  bool hasIcon = iconName != nullptr;
  if (extension) {
    ext = extension;
  } else {
    ext = eflt::FromLastDot(templateName);
    // An extension with a wild card is no use as a suffix: "*.*" gives ".*" and "*.im?" gives
    // ".im?", and both are emptied.
    if (estr_IsWild(ext.c_str())) ext.clear();
    if (ext.empty()) {
      // Without an extension from the template the icon becomes empty too, even when the caller
      // gave one.
      icon.clear();
      hasIcon = true;
    }
  }
  if (!ext.empty()) {
    // The icon is the extension without its dot, so ".img" gives "img".
    if (!hasIcon) icon = ext[0] == '.' ? ext.substr(1) : ext;
    // A plug-in type takes the place of the one asked for, with the long name, template and flags
    // of the plug-in's table.
    if (Eflt_FileType *served = ServedType(icon)) return served;
  }
  if (templateName) {
    if (const char *wild = LastWild(templateName)) {
      // The text after the last wild card wins when it is longer. "*.tar.gz" has ".gz" so far, 3
      // characters against the 7 of ".tar.gz", so the extension becomes ".tar.gz". The icon was
      // settled earlier and stays "gz". "*_dem" has no dot, yet gets "_dem" this way.
      if (std::strlen(wild + 1) > ext.size()) ext = wild + 1;
    }
  }
  Eflt_FileType *type = eflt::NewType(longName, templateName, pseudo, icon.c_str(), ext.c_str());
  if (!type) return nullptr;
  // The same rule ConvertTypes uses for a plug-in table that has no creatable column.
  type->creatable = efnp_FileNameEquals(templateName, "*.img") ? 1 : 0;
  // Marks the type as having no plug-in, so eflt_FileTypeIsFiltered gives 0 for it.
  type->filter = eflt::UnfilteredFilter();
  type->userData = userData;
  return type;
} TAVIRON_GUARD_QUIET(nullptr)

Eflt_FileType *eflt_FileTypeDup(const Eflt_FileType *type) try {
  // Copies this one type, not the types linked after it.
  return type ? eflt::CopyType(type) : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Eflt_FileTypeList *eflt_FileTypeListDup(const Eflt_FileTypeList *list) try {
  if (!list) return nullptr;
  auto *copy = static_cast<Eflt_FileTypeList *>(emsc_HeapMalloc(sizeof(Eflt_FileTypeList)));
  if (!copy) return nullptr;
  Eflt_FileType **tail = &copy->first;
  for (const Eflt_FileType *type = list->first; type; type = type->next) {
    // A failed copy stores null at the tail, so the partial chain is properly ended and can be
    // freed with the list.
    if (!(*tail = eflt::CopyType(type))) {
      eflt_FileTypeListFree(copy);
      return nullptr;
    }
    tail = &(*tail)->next;
  }
  return copy;
} TAVIRON_GUARD_QUIET(nullptr)

void eflt_FileTypeFree(Eflt_FileType *type) try {
  while (type) {
    // Read before the record is freed, since the link lies inside it.
    Eflt_FileType *next = type->next;
    eflt::FreeType(type);
    type = next;
  }
} TAVIRON_GUARD_QUIET_VOID

void eflt_FileTypeListFree(Eflt_FileTypeList *list) try {
  if (!list) return;
  // The list owns its types, so pointers obtained from the select functions or
  // eflt_FileGetFirstType are dead after this.
  eflt_FileTypeFree(list->first);
  emsc_HeapFree(list);
} TAVIRON_GUARD_QUIET_VOID

Eflt_FileTypeList *eflt_FileTypeAppendToList(Eflt_FileTypeList *list, Eflt_FileType *type) try {
  if (!list) {
    // A null list is replaced by a new one, so the caller has to keep the returned pointer.
    list = static_cast<Eflt_FileTypeList *>(emsc_HeapMalloc(sizeof(Eflt_FileTypeList)));
    if (!list) return nullptr;
  }
  // A type the list holds already (or a chain that leads into it) stays where it is: appended, it
  // would close the chain on itself.
  std::unordered_set<const Eflt_FileType *> held;
  Eflt_FileType **tail = &list->first;
  for (; *tail; tail = &(*tail)->next) held.insert(*tail);
  // Each link of the new chain is checked, not just its head. With A and B in the list, appending
  // C that leads to B would make B point back to C, so the list is returned unchanged.
  for (const Eflt_FileType *at = type; at; at = at->next)
    if (held.count(at)) return list;
  *tail = type;
  return list;
} TAVIRON_GUARD_QUIET(list)

int32_t eflt_FileTypeListCount(const Eflt_FileTypeList *list) try {
  // Null gives -1, which keeps it apart from an empty list, whose count is 0.
  if (!list) return -1;
  int32_t count = 0;
  for (const Eflt_FileType *type = list->first; type; type = type->next) ++count;
  return count;
} TAVIRON_GUARD_QUIET(-1)

Eflt_FileType *eflt_FileGetFirstType(const Eflt_FileTypeList *list) try {
  return list ? list->first : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

Eflt_FileType *eflt_FileGetNextType(const Eflt_FileType *type) try {
  return type ? type->next : nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

int32_t eflt_FileTypeEquiv(const Eflt_FileType *a, const Eflt_FileType *b) try {
  // Two null types are equivalent; a null and a real type are not.
  if (!a || !b) return !a && !b ? 1 : 0;
  // The kind decides what is compared: the template for types without a plug-in, the long name for
  // plug-in types. A type of one kind does not equal one of the other.
  const int32_t filtered = eflt_FileTypeIsFiltered(a);
  if (filtered != eflt_FileTypeIsFiltered(b)) return 0;
  if (!filtered) return efnp_FileNameEquals(a->templateName, b->templateName) ? 1 : 0;
  // The pointer comparison also makes two missing long names equal. The filters themselves are not
  // compared, so types of different plug-ins with the same long name are equivalent.
  return a->longName == b->longName || (a->longName && b->longName && std::strcmp(a->longName, b->longName) == 0);
} TAVIRON_GUARD_QUIET(0)

Eflt_FileType *eflt_FileTypeFindByExample(const Eflt_FileTypeList *list, const char *name) try {
  if (!list) return nullptr;
  // Catch-all templates are passed over, since one early in the list would match before a more
  // specific type: with "*" and "*.img", the name "a.img" finds the second. If only catch-alls
  // would match, the result is null.
  for (Eflt_FileType *type = list->first; type; type = type->next)
    if (!eflt::IsCatchAll(type->templateName) && estr_WildCompareSensitive(type->templateName, name)) return type;
  return nullptr;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
