// The string of a text element: its record, the meta strings that name database fields, their
// evaluation through the current DBI data, and the 8-bit or 16-bit byte form it is stored in.
#include <algorithm>
#include <cstring>
#include <string>

#include "eant_elementforms_internal.h"
#include "eant_info.h"
#include "internal.h"
#include "efio.h"
#include "emsc.h"
#include "estr.h"

namespace lower = taviron::lower;
using namespace taviron::eant;

namespace {

constexpr char16_t kOpen = static_cast<char16_t>(EANT_FIELD_OPEN);
constexpr char16_t kClose = static_cast<char16_t>(EANT_FIELD_CLOSE);
constexpr char16_t kEscape = u'\\';

// The text as 8-bit text for a message (units above 255 shown as "?").
std::string Narrow(const char16_t *text) {
  // The conversion can give null, and a std::string must not be built from a null pointer, so a
  // failed conversion becomes an empty text in the message instead.
  char *narrow = estr_Unicode2Ascii(text);
  std::string result = narrow ? narrow : "";
  emsc_HeapFree(narrow);
  return result;
}

// Frees a whole list and empties its head.
void FreeList(Eant_MetaStringData *&head) {
  // The next pointer is read before the node is freed. The head is a reference and ends as null,
  // so freeing the same list twice does nothing the second time.
  while (head) {
    Eant_MetaStringData *next = head->next;
    emsc_HeapFree(head->string);
    emsc_HeapFree(head);
    head = next;
  }
}

// The count includes the closing 0 unit, so an empty text with count 1 still counts as a string;
// only a zero count or a null pointer means there is none.
bool HasString(const Eant_TextData *data) { return data->string.count > 0 && data->string.data; }

// The checks of the source that the getters share: 0 for local text, else the code's report.
bool CheckLocal(const Eant_TextData *data, const char *reporter, int32_t code, const char *otherMessage,
                Eerr_ErrorReport **err) {
  // Uses two neighbouring codes: the one passed in for descriptor data and the next one for an
  // unknown source. Callers must keep both free in their own numbering.
  if (data->source == EANT_LOCAL) return true;
  if (data->source == EANT_DESCRIPTORDATA)
    lower::Report(err, reporter, code, "Non-local text data not yet supported");
  else
    lower::Report(err, reporter, code + 1, "%s", otherMessage);
  return false;
}

// The checks of the string getters: local text holding a string (codes 1 to 4).
bool CheckLocalString(const Eant_TextData *data, const char *reporter, Eerr_ErrorReport **err) {
  // With 2 passed to CheckLocal, codes 2 and 3 are taken there, which is why the missing string is
  // 4 and the getters number their own failures from 5.
  lower::Clear(err);
  if (!data) {
    lower::Report(err, reporter, 1, "Invalid input textData");
    return false;
  }
  if (!CheckLocal(data, reporter, 2, "Invalid data source", err)) return false;
  if (!HasString(data)) {
    lower::Report(err, reporter, 4, "Local text string does not exist");
    return false;
  }
  return true;
}

} // namespace

namespace taviron::eant {

// Replaces the stored byte form, in place, by terminated 16-bit units, the reverse of
// eant_TextDataPrepareOutput. On entry string.count is in bytes, on success in units including the
// closing 0. It must run once per record: "Hi" widened has count 3, and a second run on a
// little-endian machine would take its first three bytes 48 00 69 as 8-bit text and keep only "H".
// A null record or missing string is left alone and counts as success.
bool TextDataWidenOnRead(Eant_TextData *data, const char *reporter, int32_t code, Eerr_ErrorReport **err) {
  if (!data || data->string.count <= 0 || !data->string.data) return true;
  const auto *bytes = reinterpret_cast<const unsigned char *>(data->string.data);
  const auto count = static_cast<std::size_t>(data->string.count);
  std::size_t length = 0;
  char16_t *wide = nullptr;
  // Two leading 0 bytes can mark the 16-bit form because 8-bit text ends at its first 0 byte, so
  // no text with content starts that way. An empty 8-bit text is a single 0 byte and goes to the
  // other branch.
  if (count > 2 && bytes[0] == 0 && bytes[1] == 0) {
    // The 16-bit form: a 0 unit, the units, a 0 unit. A count that is odd or lacks the closing
    // unit would read past the stored bytes.
    if (count % 2 != 0 || count < 4 || bytes[count - 2] != 0 || bytes[count - 1] != 0) {
      lower::Report(err, reporter, code, "Invalid 16-bit text string of %d bytes in Eant_TextData",
                    data->string.count);
      return false;
    }
    const std::size_t units = count / 2;
    // Each unit is put together from its low and high byte, so the result depends neither on the
    // byte order of the machine nor on the alignment of the buffer.
    const auto unit = [&](std::size_t i) {
      return static_cast<char16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8));
    };
    while (1 + length < units && unit(1 + length) != 0) ++length;
    // Example: the 8 bytes 00 00 41 00 A9 03 00 00 are 4 units. The scan starts after the leading
    // 0 unit, finds 0x0041 and 0x03A9 and stops at the closing unit, so length is 2 and the new
    // count is 3.
    wide = static_cast<char16_t *>(emsc_HeapMalloc((length + 1) * sizeof(char16_t)));
    if (!wide) {
      lower::Report(err, reporter, code, "Unable to allocate text");
      return false;
    }
    for (std::size_t i = 0; i < length; ++i) wide[i] = unit(1 + i);
  } else {
    // The 8-bit form: Latin-1 bytes widened by zero extension.
    while (length < count && bytes[length] != 0) ++length;
    wide = static_cast<char16_t *>(emsc_HeapMalloc((length + 1) * sizeof(char16_t)));
    if (!wide) {
      lower::Report(err, reporter, code, "Unable to allocate text");
      return false;
    }
    for (std::size_t i = 0; i < length; ++i) wide[i] = bytes[i];
  }
  wide[length] = 0;
  // The old buffer is freed only now because bytes still points into it during the copy. Both
  // failure paths return before this step and leave the record as it was.
  emsc_HeapFree(data->string.data);
  data->string.data = wide;
  data->string.count = static_cast<int32_t>(length + 1);
  return true;
}

} // namespace taviron::eant

extern "C" {

// ---- Meta strings ----

Eant_MetaStringData *eant_MetaStringDataCreate(int32_t type, const char16_t *text, Eant_MetaStringData *list,
                                               Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Empty text is no error: the list comes back unchanged and nothing is reported. The parser
  // relies on this to skip empty runs, such as the one between two adjoining fields.
  if (!text || !*text) return list;
  // The next pointer is not set in this function. The list walks depend on emsc_HeapMalloc
  // returning zeroed memory, so that a new node ends its list.
  auto *node = static_cast<Eant_MetaStringData *>(emsc_HeapMalloc(sizeof(Eant_MetaStringData)));
  char16_t *copy = node ? estr_UnicodeStrDup(text) : nullptr;
  // Covers both failures, since copy is also null when the node could not be allocated. The
  // caller's list is returned untouched, so it is not lost.
  if (!copy) {
    emsc_HeapFree(node);
    lower::Report(err, "eant_MetaStringDataCreate", 1, "Error allocating Meta String Data");
    return list;
  }
  node->type = type;
  node->string = copy;
  // No column is known yet; eant_MetaStringDataBuildString fills it in when it evaluates the field
  // against a database.
  node->column = -1;
  return eant_MetaStringDataAddToList(list, node, nullptr);
} TAVIRON_GUARD(err, list)

Eant_MetaStringData *eant_MetaStringDataAddToList(Eant_MetaStringData *list, Eant_MetaStringData *node,
                                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The result is the head to keep: for an empty list that is the node itself, so a caller that
  // ignores the return value would lose it.
  if (!list) return node;
  if (!node) return list;
  Eant_MetaStringData *last = list;
  while (last->next) last = last->next;
  // The node's own next pointer is kept, so a whole chain can be appended at once. It must not
  // lead back into this list, or the walks would never end.
  last->next = node;
  return list;
} TAVIRON_GUARD(err, list)

void eant_MetaStringDataFree(Eant_MetaStringData *node) try {
  if (!node) return;
  FreeList(node->next);
} TAVIRON_GUARD_QUIET_VOID

Eant_MetaStringData *eant_MetaStringParse(const char16_t *text, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_MetaStringParse";
  lower::Clear(err);
  if (!text) {
    lower::Report(err, reporter, 1, "Invalid input string");
    return nullptr;
  }
  const std::size_t length = static_cast<std::size_t>(estr_UnicodeStrLen(text));
  // The size is in bytes and gives length + 1 units. Each input unit adds at most one unit to a
  // run, so even a text that is one single literal fits with its closing 0.
  auto *buffer = static_cast<char16_t *>(emsc_HeapMalloc(2 * length + 2));
  if (!buffer) {
    lower::Report(err, reporter, 2, "Unable to allocate text");
    return nullptr;
  }
  // The state says whether the run being collected is literal text or a field name, and whether a
  // backslash has just been read. Example: "No ", an opening delimiter, "ID", a closing delimiter
  // and "!" give a literal "No ", a field "ID" and a literal "!".
  enum class State { Text, TextEscape, Field, FieldEscape } state = State::Text;
  Eant_MetaStringData *list = nullptr, *last = nullptr;
  std::size_t used = 0;
  lower::CalleeReport inner;
  // Makes a node of the run collected so far (none for an empty run) and starts a new run. The
  // node goes after the last one kept here: a text of many fields is not walked once per field.
  const auto flush = [&](int32_t type) {
    buffer[used] = 0;
    used = 0;
    Eant_MetaStringData *node = eant_MetaStringDataCreate(type, buffer, nullptr, &inner);
    // The first node becomes the head of the list, later ones are linked behind the last; in both
    // cases the node is then the new last one.
    if (node) (last ? last->next : list) = node, last = node;
    // Success is judged by the report and not by the node, because an empty run gives a null node
    // without having failed.
    return !inner;
  };
  const char *failure = nullptr;
  int32_t code = 0;
  // The loop has no end condition because the closing 0 unit must pass through the switch as well:
  // there the last literal is flushed or an open field is found. The break at the bottom follows.
  for (std::size_t i = 0;; ++i) {
    const char16_t unit = text[i];
    bool ok = true;
    switch (state) {
    case State::Text:
      if (unit == 0) {
        ok = flush(EANT_METASTRING_LITERAL);
      } else if (unit == kOpen) {
        ok = flush(EANT_METASTRING_LITERAL);
        state = State::Field;
      } else if (unit == kEscape) {
        // The backslash itself is not stored. Whatever unit comes next is taken as plain text, so
        // an escaped delimiter or an escaped backslash ends up in the literal.
        state = State::TextEscape;
      } else if (unit == kClose) {
        failure = "Unmatched field delimiter in string \"%s\"";
        code = 3;
      } else {
        buffer[used++] = unit;
      }
      break;
    case State::TextEscape:
      // A backslash at the very end has nothing to escape and is dropped: "ab\" gives the literal
      // "ab" and no error.
      if (unit == 0) {
        ok = flush(EANT_METASTRING_LITERAL);
      } else {
        buffer[used++] = unit;
        state = State::Text;
      }
      break;
    case State::Field:
      if (unit == 0) {
        failure = "Unmatched field delimiter in string \"%s\"";
        code = 3;
      } else if (unit == kEscape) {
        state = State::FieldEscape;
      } else if (unit == kOpen) {
        failure = "Invalid nesting of field delimiters in string \"%s\"";
        code = 4;
      } else if (unit == kClose) {
        // A field with no name between its delimiters makes an empty run, so it leaves no node and
        // disappears from the evaluated text.
        ok = flush(EANT_METASTRING_FIELD);
        state = State::Text;
      } else {
        buffer[used++] = unit;
      }
      break;
    case State::FieldEscape:
      if (unit == 0) {
        failure = "Unmatched field delimiter in string \"%s\"";
        code = 3;
      } else {
        buffer[used++] = unit;
        state = State::Field;
      }
      break;
    }
    if (!ok) {
      emsc_HeapFree(buffer);
      // A failed parse hands back no partial list. Since an empty text also gives null, callers
      // must look at the report to tell the two apart.
      FreeList(list);
      lower::ReportCallee(err, inner, reporter, 5, "eant_MetaStringDataCreate");
      return nullptr;
    }
    if (failure) {
      emsc_HeapFree(buffer);
      FreeList(list);
      // The failure text is itself the format, so each message assigned in the switch has to hold
      // exactly one %s for the input string.
      lower::Report(err, reporter, code, failure, Narrow(text).c_str());
      return nullptr;
    }
    if (unit == 0) break;
  }
  emsc_HeapFree(buffer);
  return list;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_MetaStringDataCheckForSmartData(const Eant_MetaStringData *list, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A null list is reported as an error and not answered as "no fields"; the return value 0 alone
  // does not tell them apart.
  if (!list) {
    lower::Report(err, "eant_MetaStringDataCheckForSmartData", 1, "Invalid input Eant_MetaStringData");
    return 0;
  }
  for (; list; list = list->next)
    if (list->type == EANT_METASTRING_FIELD) return 1;
  return 0;
} TAVIRON_GUARD(err, 0)

char16_t *eant_MetaStringDataBuildString(Eant_MetaStringData *list, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_MetaStringDataBuildString";
  lower::Clear(err);
  if (!list) {
    lower::Report(err, reporter, 1, "Invalid input meta string data");
    return nullptr;
  }
  // The pieces are gathered first and copied into the result once: a text of many fields is not
  // copied again for each of them.
  std::u16string gathered;
  const Eant_DBIData *dbi = eant_DBIData();
  // Both callbacks are needed, one to find the column of a name and one to read its value. With
  // either missing, fields are shown by name.
  const bool bound = dbi && dbi->attributeStringCallback && dbi->columnNumberCallback;
  for (Eant_MetaStringData *node = list; node; node = node->next) {
    if (node->type == EANT_METASTRING_LITERAL) {
      if (node->string) gathered += node->string;
      continue;
    }
    // An unknown type ends the whole evaluation; the pieces gathered so far are discarded and not
    // returned as a shortened text.
    if (node->type != EANT_METASTRING_FIELD) {
      lower::Report(err, reporter, 2, "Invalid meta string data type");
      return nullptr;
    }
    // The database callbacks work with 8-bit names, so the field name is narrowed before the
    // lookup.
    char *narrow = estr_Unicode2Ascii(node->string);
    if (!narrow) {
      lower::Report(err, reporter, 3, "Unable to create newstring");
      return nullptr;
    }
    const std::string name = narrow;
    emsc_HeapFree(narrow);
    // Zeroed and limited to 255 bytes plus the closing 0, which bounds how much one field can add
    // to the result.
    char value[256] = {};
    if (bound) {
      lower::CalleeReport inner;
      // The column is looked up again on each evaluation and stored in the node, which is why the
      // list is not const. The row is likewise read at this moment, so a changed currentRow shows
      // in the next result.
      node->column = dbi->columnNumberCallback(dbi->data, name.c_str(), &inner);
      if (inner) {
        lower::ReportChained(err, inner, reporter, 4, "Error getting column number for field \"%s\"", name.c_str());
        return nullptr;
      }
      if (!dbi->attributeStringCallback(dbi->data, dbi->currentRow, node->column, value, sizeof value)) {
        lower::Report(err, reporter, 5, "Unable to read data from row %d, field \"%s\"", dbi->currentRow,
                      name.c_str());
        return nullptr;
      }
      // The callback need not terminate what it wrote.
      value[sizeof value - 1] = 0;
    } else {
      // Without a database the field shows its name between the 8-bit forms of the delimiters.
      std::string shown = "\xAB" + name + "\xBB";
      // Keeps the last byte of value as the closing 0. A name of 253 bytes just fits with its two
      // delimiters; one of 254 makes 256 bytes and loses its closing delimiter.
      if (shown.size() > sizeof value - 1) shown.resize(sizeof value - 1);
      std::memcpy(value, shown.data(), shown.size());
    }
    const lower::HeapPtr<char16_t> wide(estr_Ascii2Unicode(value));
    if (!wide) {
      lower::Report(err, reporter, 3, "Unable to create newstring");
      return nullptr;
    }
    gathered += wide.get();
  }
  // The result belongs to the caller. If no piece added any text, it is an empty string of one 0
  // unit and not null, so null stands for failure.
  auto *result = static_cast<char16_t *>(emsc_HeapMalloc((gathered.size() + 1) * sizeof(char16_t)));
  if (!result) {
    lower::Report(err, reporter, 3, "Unable to create newstring");
    return nullptr;
  }
  std::copy(gathered.begin(), gathered.end(), result);
  result[gathered.size()] = 0;
  return result;
} TAVIRON_GUARD(err, nullptr)

// ---- Text data ----

Eant_TextData *eant_TextDataCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *data = static_cast<Eant_TextData *>(emsc_HeapMalloc(sizeof(Eant_TextData)));
  if (!data) lower::Report(err, "eant_TextDataCreate", 1, "Error allocating Text Data");
  return data;
} TAVIRON_GUARD(err, nullptr)

void eant_TextDataFree(Eant_TextData **data) try {
  if (!data || !*data) return;
  // The record owns its string and its meta list, so both go before the record itself. The
  // caller's pointer is then cleared, which makes a repeated call harmless.
  emsc_HeapFree((*data)->string.data);
  FreeList((*data)->metaStringList);
  emsc_HeapFree(*data);
  *data = nullptr;
} TAVIRON_GUARD_QUIET_VOID

Eant_TextData *eant_TextDataCopy(const Eant_TextData *source, Eant_TextData *target, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataCopy";
  lower::Clear(err);
  if (!source) {
    lower::Report(err, reporter, 1, "Invalid input Eant_TextData");
    return target;
  }
  if (!CheckLocal(source, reporter, 2, "Invalid text data source", err)) return target;
  lower::CalleeReport inner;
  // Remembers whether the target was created by this call. The fail helper frees only such a
  // record; a target passed in belongs to the caller and is returned even after an error.
  Eant_TextData *made = nullptr;
  if (!target && !(target = made = eant_TextDataCreate(&inner))) {
    lower::PassOn(err, inner);
    return nullptr;
  }
  const auto fail = [&](int32_t code, const char *callee) -> Eant_TextData * {
    lower::ReportCallee(err, inner, reporter, code, callee);
    if (!made) return target;
    eant_TextDataFree(&made);
    return nullptr;
  };
  if (!eant_UnicodeStrCopy(&source->string, &target->string, &inner)) return fail(4, "eant_UnicodeStrCopy");
  target->source = source->source;
  // The old list was parsed from the string just replaced, so it is dropped whether or not a new
  // one follows.
  FreeList(target->metaStringList);
  // The list is built anew from the copied string instead of being cloned. A source without a list
  // gives a copy without one, so text that was set unparsed is not parsed here, where it might
  // fail.
  if (source->metaStringList && HasString(target)) {
    target->metaStringList = eant_MetaStringParse(target->string.data, &inner);
    if (inner) return fail(5, "eant_MetaStringParse");
  }
  return target;
} TAVIRON_GUARD(err, nullptr)

void eant_TextDataPrint(const Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataPrint";
  lower::Clear(err);
  if (!data) return lower::Report(err, reporter, 1, "Invalid input Eant_TextData");
  if (!CheckLocal(data, reporter, 2, "Invalid text data source", err)) return;
  efio_Printf("Text:\n");
} TAVIRON_GUARD_VOID(err)

void eant_TextDataSetupString(Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataSetupString";
  lower::Clear(err);
  if (!data) return lower::Report(err, reporter, 1, "Invalid input textData");
  // Descriptor data has no local string to parse and is passed over without an error, unlike an
  // unknown source.
  if (data->source == EANT_DESCRIPTORDATA) return;
  if (data->source != EANT_LOCAL) return lower::Report(err, reporter, 2, "Invalid text data source");
  // The old list goes before the string is checked, so a failure below leaves no list that belongs
  // to earlier text.
  FreeList(data->metaStringList);
  if (!HasString(data)) return lower::Report(err, reporter, 3, "Local text string does not exist");
  lower::CalleeReport inner;
  data->metaStringList = eant_MetaStringParse(data->string.data, &inner);
  if (inner)
    lower::ReportChained(err, inner, reporter, 4, "Error returned from eant_MetaStringParse; invalid meta string \"%s\"",
                         Narrow(data->string.data).c_str());
} TAVIRON_GUARD_VOID(err)

void eant_TextDataSetWithParseFlag(Eant_TextData *data, int32_t source, const char16_t *text, int32_t parseFlag,
                                   Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataSetWithParseFlag";
  lower::Clear(err);
  if (!data) return lower::Report(err, reporter, 1, "Invalid input textData");
  if (source == EANT_DESCRIPTORDATA) return lower::Report(err, reporter, 2, "Non-local text data not yet supported");
  // The source is checked before anything in the record changes, so a rejected call leaves the old
  // string in place.
  if (source != EANT_LOCAL) return lower::Report(err, reporter, 3, "Invalid data source");
  lower::CalleeReport inner;
  if (!eant_UnicodeStrCreate(text, &data->string, &inner))
    return lower::ReportCallee(err, inner, reporter, 4, "eant_UnicodeStrCreate");
  data->source = EANT_LOCAL;
  if (parseFlag != 1) return;
  // The new string is already stored at this point. If it does not parse, the error is reported
  // but the string stays, with no meta list beside it.
  eant_TextDataSetupString(data, &inner);
  if (inner) lower::ReportCallee(err, inner, reporter, 5, "eant_TextDataSetupString");
} TAVIRON_GUARD_VOID(err)

void eant_TextDataSet(Eant_TextData *data, int32_t source, const char16_t *text, Eerr_ErrorReport **err) try {
  eant_TextDataSetWithParseFlag(data, source, text, 1, err);
} TAVIRON_GUARD_VOID(err)

char16_t *eant_TextDataGet(const Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataGet";
  if (!CheckLocalString(data, reporter, err)) return nullptr;
  // This is the text as it was set, with its field delimiters and backslashes. The copy belongs to
  // the caller.
  char16_t *copy = estr_UnicodeStrDup(data->string.data);
  if (!copy) lower::Report(err, reporter, 5, "Error duplicating local text string");
  return copy;
} TAVIRON_GUARD(err, nullptr)

char16_t *eant_TextDataEvaluatedGet(const Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataEvaluatedGet";
  if (!CheckLocalString(data, reporter, err)) return nullptr;
  const Eant_DBIData *dbi = eant_DBIData();
  // The callbacks are tested here too, so without a database the caller gets the raw string,
  // escapes included, and not the name form that eant_MetaStringDataBuildString would make.
  if (data->metaStringList && dbi && dbi->attributeStringCallback && dbi->columnNumberCallback) {
    lower::CalleeReport inner;
    char16_t *evaluated = eant_MetaStringDataBuildString(data->metaStringList, &inner);
    if (!evaluated) lower::ReportCallee(err, inner, reporter, 6, "eant_MetaStringDataBuildString");
    return evaluated;
  }
  char16_t *copy = estr_UnicodeStrDup(data->string.data);
  if (!copy) lower::Report(err, reporter, 5, "Error duplicating local text string");
  return copy;
} TAVIRON_GUARD(err, nullptr)

int32_t eant_TextDataCheckForSmartData(Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataCheckForSmartData";
  lower::Clear(err);
  if (!data) {
    lower::Report(err, reporter, 1, "Invalid input textData");
    return 0;
  }
  if (data->source == EANT_DESCRIPTORDATA) return 0;
  if (data->source != EANT_LOCAL) {
    lower::Report(err, reporter, 2, "Invalid text data source");
    return 0;
  }
  lower::CalleeReport inner;
  // The list is built on first need, so text set without parsing is parsed here. That changes the
  // record, hence the parameter is not const.
  if (!data->metaStringList) {
    eant_TextDataSetupString(data, &inner);
    if (inner) {
      lower::ReportCallee(err, inner, reporter, 3, "eant_TextDataSetupString");
      return 0;
    }
  }
  const int32_t found = eant_MetaStringDataCheckForSmartData(data->metaStringList, &inner);
  if (inner) lower::PassOn(err, inner);
  return found;
} TAVIRON_GUARD(err, 0)

Eant_TextData *eant_TextDataPrepareOutput(const Eant_TextData *data, Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_TextDataPrepareOutput";
  lower::Clear(err);
  if (!data) {
    lower::Report(err, reporter, 1, "Invalid input textData");
    return nullptr;
  }
  // The source and the string only: the writer has no use for a parsed list (and a string set
  // without parsing need not parse).
  lower::CalleeReport inner;
  Eant_TextData *copy = eant_TextDataCreate(&inner);
  // The string is copied first so that the caller's record stays in its 16-bit form; only the copy
  // is turned into bytes.
  if (!copy || !eant_UnicodeStrCopy(&data->string, &copy->string, &inner)) {
    eant_TextDataFree(&copy);
    lower::ReportChained(err, inner, reporter, 2, "Unable to allocate new Eant_TextData");
    return nullptr;
  }
  copy->source = data->source;
  // A record without a string is written as an empty one: a single 0 byte with count 1.
  const char16_t *units = HasString(copy) ? copy->string.data : u"";
  const std::size_t length = static_cast<std::size_t>(estr_UnicodeStrLen(units));
  bool wide = false;
  // One unit above 0xFF is enough to store the whole text in the 16-bit form, since the two forms
  // cannot be mixed in one string.
  for (std::size_t i = 0; i < length && !wide; ++i) wide = units[i] > 0xFF;
  // The 16-bit form needs two bytes per unit plus two for each of the 0 units around them, the
  // 8-bit form one byte per unit plus a closing 0. Two units take 3 bytes if both fit in 8 bits,
  // otherwise 8.
  const std::size_t bytes = wide ? 2 * length + 4 : length + 1;
  auto *stored = static_cast<unsigned char *>(emsc_HeapMalloc(bytes));
  if (!stored) {
    eant_TextDataFree(&copy);
    lower::Report(err, reporter, 2, "Unable to allocate new Eant_TextData");
    return nullptr;
  }
  if (wide) {
    // A 0 unit first, then the units little-endian, then the closing 0 unit (zeroed already).
    for (std::size_t i = 0; i < length; ++i) {
      stored[2 + 2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
      stored[3 + 2 * i] = static_cast<unsigned char>(units[i] >> 8);
    }
  } else {
    for (std::size_t i = 0; i < length; ++i) stored[i] = static_cast<unsigned char>(units[i]);
  }
  // units points into this buffer, so it can be freed only after the bytes are written.
  emsc_HeapFree(copy->string.data);
  // From here on the pointer type no longer describes the content: data holds bytes and count is a
  // number of bytes. The record is meant for writing and must not go to the functions that read
  // 16-bit text; eant_TextDataFree still releases it.
  copy->string.data = reinterpret_cast<char16_t *>(stored);
  copy->string.count = static_cast<int32_t>(bytes);
  return copy;
} TAVIRON_GUARD(err, nullptr)

} // extern "C"
