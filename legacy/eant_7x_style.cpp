// Legacy style library files (".sty"), the colour scheme and colours of a legacy annotation file,
// and the line, fill and text styles derived for each legacy element.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "eant_7x.h"
#include "eant_7x_internal.h"
#include "eant_style.h"
#include "efio.h"
#include "emsc.h"
#include "internal.h"
#include "ownership.h"
#include "regular_file.h"

namespace lower = taviron::lower;
using namespace taviron::eant7x;

namespace {

// Fields of the style library file's records.
constexpr int32_t kTitleSize = 14;
// The header's 16-bit fields follow its 14-byte title: the version at bytes 14 and 15, then the
// two style counts at 16 and 18.
constexpr int32_t kVersion = 14, kTextCount = 16, kLineCount = 18;
// The first record of a text style and of a line style share this layout: 32 bytes of name, 80 of
// description, and the flag right behind them at 32 + 80 = 112.
constexpr int32_t kNameSize = 32, kDescOffset = 32, kDescSize = 80, kUsedFlag = 112;
// Offsets in the second record of a text style. The fields are four bytes wide; dx and dy are read
// as integers, the others as floats.
constexpr int32_t kSlant = 0, kChSpace = 4, kChExt = 8, kLnSpace = 12, kDx = 16, kDy = 20, kOutline = 24;
constexpr int32_t kFontSize = 128;
// Offsets in the second record of a line style. kWidths stands for two floats, at 4 and 8, which
// is why the first mark starts at 12.
constexpr int32_t kPasses = 0, kWidths = 4, kMark1 = 12, kSpace1 = 16, kMark2 = 20, kSpace2 = 24;
// What one text style and one line style occupy in the file. StyleLibReader::Run skips by these
// sizes, so they must match the number of records that TextStyle and LineStyle read.
constexpr int64_t kTextRecordsBytes = 3 * EANT_7X_RECORD_SIZE, kLineRecordsBytes = 2 * EANT_7X_RECORD_SIZE;

// Fields of an element record's data area (the record from offset 16).
constexpr int32_t Data(int32_t offset) { return offset - EANT_7X_DATA_OFFSET; }

// A pair of font file names: the one built from a legacy record and the one stored in the new
// style instead.
struct FontEntry {
  const char *legacy, *used;
};
// Names are compared whole, extension and case included. A font without an entry keeps its own
// name, so the table needs only the fonts that change.
constexpr FontEntry kFonts[] = {{"baskervl.otl", "baskerv.otl"}, {"brodway.otl", "broadway.otl"},
                                {"peigmed.otl", "galaxy.otl"},   {"pmtutor.otl", "roman.otl"},
                                {"romana.otl", "roman.otl"},     {"sanserif.otl", "sans.otl"},
                                {"serif.otl", "roman.otl"},      {"serifi.otl", "romani.otl"},
                                {"tromani.otl", "romani.otl"},   {"vptutor.otl", "roman.otl"}};

using Record = unsigned char[EANT_7X_RECORD_SIZE];

// One whole record at the file's position; a short read is a failure.
bool ReadRecord(FILE *file, Record &record, Eerr_ErrorReport **err) {
  // efio_ReadSeq returns the number of bytes read, so a file that ends inside a record fails here
  // just as a read error does.
  return efio_ReadSeq(file, record, EANT_7X_RECORD_SIZE, err) == EANT_7X_RECORD_SIZE;
}

// A counted string's text; null when empty (a base reference without a library name is local).
const char *Text(const Eant_CharStr &string) { return string.count > 0 && string.data && *string.data ? string.data : nullptr; }

// A string field into a counted string; codes: the conversion's, then the counted string's.
bool SetString(const unsigned char *field, int32_t size, Eant_CharStr &target, int32_t convertCode,
               int32_t createCode, const char *createCallee, const char *reporter, Eerr_ErrorReport **err) {
  // The conversion allocates a C string from the fixed-size field and the counted string is then
  // made from it. The two steps report under separate codes, and createCallee lets the caller say
  // which string was being made.
  lower::CalleeReport inner;
  char *text = eant_Convert7String2C(reinterpret_cast<const char *>(field), size, &inner);
  if (!text) {
    lower::ReportCallee(err, inner, reporter, convertCode, "eant_Convert7String2C");
    return false;
  }
  const bool made = eant_CharStrCreate(text, &target, &inner) != nullptr;
  // The converted text is freed before the result is looked at, so the success and the failure
  // path both release it.
  emsc_HeapFree(text);
  if (!made) lower::ReportChained(err, inner, reporter, createCode, "Error returned from %s", createCallee);
  return made;
}

// Appends ".otl" before looking in the table: "serif" becomes "serif.otl" and maps to "roman.otl",
// while a name without an entry, say "abc", comes back as "abc.otl". The string work can throw
// std::bad_alloc, which TextStyle catches because it still holds a C allocation then.
std::string MappedFont(const char *legacy) {
  std::string name = std::string(legacy) + ".otl";
  for (const FontEntry &entry : kFonts)
    if (name == entry.legacy) return entry.used;
  return name;
}

// The reading of one style library file into a library and the state's tables.
class StyleLibReader {
public:
  // The reader owns neither the file nor the library. The two lookup tables in state must already
  // have room for the counts later given to Run, since the style methods write to them by index
  // without a check.
  StyleLibReader(FILE *file, Eant_7xAntFileInfo &state, Eant_StyleLibrary *library, Eerr_ErrorReport **err)
      : file_(file), state_(state), library_(library), err_(err) {}

  bool Run(int32_t textCount, int32_t lineCount) {
    for (int32_t i = 0; i < std::max(textCount, lineCount); ++i) {
      // Past the end of the shorter list its records are still in the file. Skipping them keeps
      // the next read at the start of a style; without the skip, the other list would be read from
      // the wrong records.
      if (i < textCount ? !TextStyle(i) : !Skip(kTextRecordsBytes, 31)) return false;
      if (i < lineCount ? !LineStyle(i) : !Skip(kLineRecordsBytes, 42)) return false;
    }
    return true;
  }

private:
  static constexpr const char *kReporter = "eant_7xAntStyleLibTo8";

  // Reports the failure held in inner_ and returns false, so a check can end in "|| Fail(...)".
  // Functions that return a number append ", -1" to turn the same call into their failure value.
  bool Fail(int32_t code, const char *callee) {
    lower::ReportCallee(err_, inner_, kReporter, code, callee);
    return false;
  }
  bool Read(Record &record, int32_t code) { return ReadRecord(file_, record, &inner_) || Fail(code, "efio_ReadSeq"); }
  // Moves from the current position, so it is right only when the file stands at the start of the
  // records to be skipped.
  bool Skip(int64_t bytes, int32_t code) {
    return efio_Seek(file_, bytes, SEEK_CUR, &inner_) >= 0 || Fail(code, "efio_Seek");
  }

  // Builds one text style from three records: name and description, then the numbers, then the
  // font name. Its fill style goes into the library on the way, because the text style refers to
  // it by number. A failure after that point leaves the fill style in the library.
  bool TextStyle(int32_t i) {
    // The holder frees the style on every early return below, until release() gives it up once the
    // library has taken it.
    lower::Owned<Eant_TextStyle, eant_TextStyleFree> style(eant_TextStyleCreate(&inner_));
    if (!style) return Fail(9, "eant_TextStyleCreate");
    Record record;
    if (!Read(record, 10) ||
        !SetString(record, kNameSize, style->styleName, 11, 12, "eant_CharStrCreate for text styleName", kReporter,
                   err_) ||
        !SetString(record + kDescOffset, kDescSize, style->description, 13, 14,
                   "eant_CharStrCreate for text style description", kReporter, err_) ||
        !Read(record, 15))
      return false;
    // The file holds the slant in degrees and the style wants radians: 45 becomes about 0.785.
    style->textSlant = Field<float>(record, kSlant) * std::numbers::pi / 180.0;
    style->textChSpace = Field<float>(record, kChSpace);
    style->textLnSpace = Field<float>(record, kLnSpace);
    style->textChExt = Field<float>(record, kChExt);
    const int32_t dx = Field<int32_t>(record, kDx), dy = Field<int32_t>(record, kDy);
    // The shadow is on only when both offsets are non-zero: 3 and 3 turn it on, 3 and 0 leave it
    // off. The offsets are stored and marked in the mask either way.
    style->shadow = dx != 0 && dy != 0 ? 1 : 0;
    style->textShadow.dx = dx;
    style->textShadow.dy = dy;
    style->mask |= EANT_TEXTSTYLE_SLANT | EANT_TEXTSTYLE_CHSPACE | EANT_TEXTSTYLE_LNSPACE | EANT_TEXTSTYLE_CHEXT |
                   EANT_TEXTSTYLE_SHADOW | EANT_TEXTSTYLE_SHADOWDX | EANT_TEXTSTYLE_SHADOWDY;
    // A negative number means FillStyle has already reported its failure, so a second report here
    // would be wrong.
    const int32_t fill = FillStyle(Field<float>(record, kOutline));
    if (fill < 0) return false;
    style->fillStyle = fill;
    style->mask |= EANT_TEXTSTYLE_FILLSTYLE;
    if (!Read(record, 26)) return false;
    char *font = eant_Convert7String2C(reinterpret_cast<const char *>(record), kFontSize, &inner_);
    if (!font) return Fail(27, "eant_Convert7String2C");
    std::string mapped;
    // The font text is a C allocation that no holder frees, so an exception from the string work
    // is caught here to release it. Letting it pass on to the function's outer guard would leak
    // the text.
    try {
      mapped = MappedFont(font);
    } catch (const std::bad_alloc &) {
      emsc_HeapFree(font);
      lower::Report(err_, kReporter, 28, "Error allocating fontname string");
      return false;
    }
    emsc_HeapFree(font);
    if (!eant_CharStrCreate(mapped.c_str(), &style->fontName, &inner_)) return Fail(29, "eant_CharStrCreate for font name");
    style->mask |= EANT_TEXTSTYLE_FONTNAME;
    const int32_t number = eant_TextStyleAddToLibrary(style.get(), library_, 1, &inner_);
    // Success is judged by the report and not by the number. Until this check passes, the holder
    // still owns the style and frees it on return.
    if (inner_) return Fail(30, "eant_TextStyleAddToLibrary");
    style.release();
    // The table is indexed from 0 in file order, while elements count their styles from 1: the
    // first text style of the file is stored in entry 0 and is found by an element with style
    // number 1.
    state_.textStyleLookUp.data[i] = number;
    return true;
  }

  // "Text fill style": filled, traced by "Text outline style" when the outline has a width.
  int32_t FillStyle(float outline) {
    lower::Owned<Eant_FillStyle, eant_FillStyleFree> fill(eant_FillStyleCreate(&inner_));
    // The comma makes the call to Fail come first and then yields -1, so the report and the
    // failure value fit in one statement.
    if (!fill) return Fail(16, "eant_FillStyleCreate"), -1;
    if (!eant_CharStrCreate("Text fill style", &fill->styleName, &inner_))
      return Fail(17, "eant_CharStrCreate for text fill styleName"), -1;
    fill->fill = 1;
    fill->trace = 0;
    fill->mask |= EANT_FILL_FILL | EANT_FILL_TRACE;
    // A width of zero means no outline: no line style is made and trace stays 0. Otherwise the
    // line style must be in the library before the fill style, because traceStyle holds its
    // number.
    if (outline != 0) {
      lower::Owned<Eant_LineStyle, eant_LineStyleFree> line(eant_LineStyleCreate(&inner_));
      if (!line) return Fail(18, "eant_LineStyleCreate"), -1;
      if (!eant_CharStrCreate("Text outline style", &line->styleName, &inner_))
        return Fail(19, "eant_CharStrCreate for text outline styleName"), -1;
      if (!eant_LineCompositionCreate(1, &line->overLines, &inner_)) return Fail(20, "eant_LineCompositionCreate"), -1;
      line->overLines.data[0].width = outline;
      if (!eevg_LinePatternCreate(1, &line->linePattern, &inner_)) return Fail(21, "eevg_LinePatternCreate"), -1;
      // One mark of 1.0 followed by no space gives an unbroken line.
      line->linePattern.data[0].lineMark = 1.0;
      line->linePattern.data[0].lineSpace = 0.0;
      line->mask |= EANT_LINE_OVERLINES | EANT_LINE_LINEPATTERN;
      const int32_t number = eant_LineStyleAddToLibrary(line.get(), library_, 1, &inner_);
      if (inner_) return Fail(22, "eant_LineStyleAddToLibrary"), -1;
      // The library holds the line style from here on, so the holder lets go before the use count
      // is stepped. If that step fails, the style must not be freed a second time.
      line.release();
      eant_LineStyleIncrementUseCount(library_, number, &inner_);
      if (inner_) return Fail(23, "eant_LineStyleIncrementUseCount"), -1;
      // Only now, with a valid number in hand, is the fill changed from untraced to traced, and
      // the mask extended by the trace style.
      fill->trace = 1;
      fill->traceStyle = number;
      fill->mask |= EANT_FILL_TRACESTYLE;
    }
    const int32_t number = eant_FillStyleAddToLibrary(fill.get(), library_, 1, &inner_);
    if (inner_) return Fail(24, "eant_FillStyleAddToLibrary"), -1;
    fill.release();
    // The count is stepped for the text style that is about to refer to this fill.
    eant_FillStyleIncrementUseCount(library_, number, &inner_);
    if (inner_) return Fail(25, "eant_FillStyleIncrementUseCount"), -1;
    return number;
  }

  // Builds one line style from two records: name and description, then the widths and the dash
  // pattern. Its library number goes into the lookup table under the same index.
  bool LineStyle(int32_t i) {
    lower::Owned<Eant_LineStyle, eant_LineStyleFree> style(eant_LineStyleCreate(&inner_));
    if (!style) return Fail(32, "eant_LineStyleCreate");
    Record record;
    if (!Read(record, 33) ||
        !SetString(record, kNameSize, style->styleName, 34, 35, "eant_CharStrCreate for line styleName", kReporter,
                   err_) ||
        !SetString(record + kDescOffset, kDescSize, style->description, 36, 37,
                   "eant_CharStrCreate for line style description", kReporter, err_) ||
        !Read(record, 38))
      return false;
    // Two widths are stored: a style draws one or two lines.
    const int32_t passes = Field<int32_t>(record, kPasses);
    // Checked before the count is used for the allocation and for the offsets below: a count of 3
    // would give an offset of 4 + 4 * 2 = 12, which is already the first mark and not a width.
    if (passes != 1 && passes != 2) {
      lower::Report(err_, kReporter, 44, "Invalid npasses %d", passes);
      return false;
    }
    if (!eant_LineCompositionCreate(passes, &style->overLines, &inner_)) return Fail(39, "eant_LineCompositionCreate");
    for (int32_t k = 0; k < passes; ++k)
      style->overLines.data[k].width = Field<float>(record, kWidths + 4 * (passes - 1 - k));
    // The pattern has two mark and space pairs whatever the number of passes, as the record stores
    // both.
    if (!eevg_LinePatternCreate(2, &style->linePattern, &inner_)) return Fail(40, "eevg_LinePatternCreate");
    style->linePattern.data[0] = {Field<float>(record, kMark1), Field<float>(record, kSpace1)};
    style->linePattern.data[1] = {Field<float>(record, kMark2), Field<float>(record, kSpace2)};
    style->mask |= EANT_LINE_OVERLINES | EANT_LINE_LINEPATTERN;
    const int32_t number = eant_LineStyleAddToLibrary(style.get(), library_, 1, &inner_);
    if (inner_) return Fail(41, "eant_LineStyleAddToLibrary");
    style.release();
    state_.lineStyleLookUp.data[i] = number;
    return true;
  }

  // Borrowed: the caller closes the file, on failure too. The reader only moves its position
  // forward.
  FILE *file_;
  Eant_7xAntFileInfo &state_;
  Eant_StyleLibrary *library_;
  Eerr_ErrorReport **err_;
  // One report serves the calls of all steps. Reading ends at the first failure, so no later step
  // starts with an earlier failure still in it.
  lower::CalleeReport inner_;
};

// Prints a string field, false (reported with code) when it cannot be made.
bool PrintField(const unsigned char *field, int32_t size, const char *format, int32_t code, const char *reporter,
                Eerr_ErrorReport **err) {
  // The format must hold exactly one %s, which takes the converted text. Nothing is printed when
  // the conversion fails.
  lower::CalleeReport inner;
  char *text = eant_Convert7String2C(reinterpret_cast<const char *>(field), size, &inner);
  if (!text) {
    lower::ReportCallee(err, inner, reporter, code, "eant_Convert7String2C");
    return false;
  }
  efio_Printf(format, text);
  emsc_HeapFree(text);
  return true;
}

// The checks every element style conversion starts with; false after the report.
bool CheckElementInput(const Eant_7xAntFileInfo *state, const Eant_AnnotationInfo *info,
                       const Eant_StyleLibrary *base, const unsigned char *data, const char *reporter,
                       Eerr_ErrorReport **err) {
  // These checks use codes 1 to 4, so the conversions that call them number their own failures
  // from 5.
  if (!state) {
    lower::Report(err, reporter, 1, "Invalid input 7x ANT file info");
    return false;
  }
  if (!info) {
    lower::Report(err, reporter, 2, "Invalid input annotation info");
    return false;
  }
  if (!base) {
    lower::Report(err, reporter, 3, "Invalid input style library for base styles");
    return false;
  }
  if (!data) {
    lower::Report(err, reporter, 4, "Invalid input 7x data record");
    return false;
  }
  return true;
}

// A colour of three 16-bit values at offset of the data area; -1 with the report under code.
int32_t ColorAt(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, const unsigned char *data, int32_t offset,
                int32_t implane, int32_t code, const char *what, const char *reporter, Eerr_ErrorReport **err) {
  // Three values are read whatever the implane. For an indexed colour, eant_7xColorTo8 uses just
  // the first of them.
  int16_t values[3];
  // The offset is counted from the start of the record but data points at its data area, so Data()
  // takes the difference off first.
  Fields(data, Data(offset), values);
  lower::CalleeReport inner;
  const int32_t color = eant_7xColorTo8(state, info, values, implane, &inner);
  if (color < 0) lower::ReportChained(err, inner, reporter, code, "Error returned from eant_7xColorTo8 for %s", what);
  return color;
}

// A line style of one line (width, colour) drawn solid, added with a use count step.
int32_t SolidLine(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, double width, int32_t color,
                  int32_t setCode, const char *what, const char *reporter, Eerr_ErrorReport **err) {
  // Failures are reported under setCode, setCode + 1 and setCode + 2, so a caller must keep three
  // codes free: the text outline passes 14 and takes 14 to 16, and the next step starts at 17.
  lower::CalleeReport inner;
  // The key list must end with EANT_KEY_END. The overline key is followed by index, width and
  // colour, the pattern key by index, mark and space; the 1.0 and 0.0 there are what makes the
  // line solid.
  Eant_LineStyle *line =
      eant_LineStyleSetValues(info->initToolkitData, info->styleLib, nullptr, &inner, EANT_KEY_STYLEUNITS,
                              state->lineUnits, static_cast<const char *>(nullptr), EANT_KEY_OVERLINE, 0, width, color,
                              EANT_KEY_LINEPATTERN, 0, 1.0, 0.0, EANT_KEY_END);
  if (!line) {
    lower::ReportChained(err, inner, reporter, setCode, "Error returned from eant_LineStyleSetValues for %s", what);
    return -1;
  }
  const int32_t number = eant_LineStyleAddToLibrary(line, info->styleLib, 1, &inner);
  if (inner) {
    // The line was not taken by the library, so it is freed here. After a successful add it
    // belongs to the library, and the failure path of the use count below leaves it alone.
    eant_LineStyleFree(&line);
    lower::ReportChained(err, inner, reporter, setCode + 1, "Error returned from eant_LineStyleAddToLibrary for %s", what);
    return -1;
  }
  eant_LineStyleIncrementUseCount(info->styleLib, number, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, setCode + 2, "Error returned from eant_LineStyleIncrementUseCount for %s",
                         what);
    return -1;
  }
  return number;
}

// A fill style of fill (in colour) and trace, added with a use count step.
int32_t FillOf(Eant_AnnotationInfo *info, int32_t fill, int32_t color, int32_t trace, int32_t traceStyle,
               int32_t setCode, const char *setCallee, int32_t addCode, const char *addCallee,
               const char *incrementCallee, const char *reporter, Eerr_ErrorReport **err) {
  // The failure codes are setCode, addCode and addCode + 1. A fill without an outline passes trace
  // 0 and traceStyle -1.
  lower::CalleeReport inner;
  Eant_FillStyle *style = eant_FillStyleSetValues(info->initToolkitData, info->styleLib, nullptr, &inner,
                                                  EANT_KEY_FILL, fill, color, EANT_KEY_TRACE, trace, traceStyle,
                                                  EANT_KEY_END);
  if (!style) {
    lower::ReportChained(err, inner, reporter, setCode, "Error returned from %s", setCallee);
    return -1;
  }
  const int32_t number = eant_FillStyleAddToLibrary(style, info->styleLib, 1, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, addCode, "Error returned from %s", addCallee);
    // As in SolidLine, the style is freed only when the library did not take it.
    eant_FillStyleFree(&style);
    return -1;
  }
  eant_FillStyleIncrementUseCount(info->styleLib, number, &inner);
  if (inner) {
    lower::ReportChained(err, inner, reporter, addCode + 1, "Error returned from %s", incrementCallee);
    return -1;
  }
  return number;
}

} // namespace

extern "C" {

// Reads the header, sizes the two lookup tables from its counts and lets StyleLibReader fill them
// along with the library. Returns the library given, or a new one that then belongs to the caller.
// When a given library meets a failure, the styles added so far stay in it. The tables left in
// state are what eant_7xLineStyleTo8 and eant_7xTextStyleTo8 use later to turn legacy style
// numbers into numbers of this library.
Eant_StyleLibrary *eant_7xAntStyleLibTo8(const char *name, Eant_7xAntFileInfo *state, Eant_StyleLibrary *library,
                                         Eerr_ErrorReport **err) try {
  static const char *reporter = "eant_7xAntStyleLibTo8";
  lower::Clear(err);
  if (!name) {
    lower::Report(err, reporter, 1, "Invalid input 7.x style library name");
    return nullptr;
  }
  lower::CalleeReport inner;
  Eant_StyleLibrary *made = nullptr;
  // made stays null when the caller passed a library, so the holder below never frees one that
  // belongs to the caller.
  if (!library && !(library = made = eant_StyleLibraryCreate(&inner))) {
    lower::ReportCallee(err, inner, reporter, 2, "eant_StyleLibraryCreate");
    return nullptr;
  }
  // A library made here and the open file go again on every failure (a thrown one included).
  lower::Owned<Eant_StyleLibrary, eant_StyleLibraryFree> held(made);
  // Closes the file on any way out that did not close it already. No report is asked for here,
  // since the failure that led to this exit has its own.
  struct OpenFile {
    FILE *file = nullptr;
    ~OpenFile() {
      if (file) efio_Close(file, nullptr);
    }
  } open;
  // A reference to the member and not a copy: assigning the opened file through it is what makes
  // the destructor above responsible for it.
  FILE *&file = open.file;
  auto failed = []() -> Eant_StyleLibrary * { return nullptr; };
  const std::size_t length = std::strlen(name);
  // An extension cannot be longer than the name it comes from. The two extra bytes leave room for
  // the terminator and keep the buffer non-empty for an empty name.
  std::vector<char> extension(length + 2);
  if (efio_FileNameParse(name, &inner, EFIO_PART_EXTENSION, extension.data(), static_cast<int32_t>(extension.size())) !=
      0) {
    lower::ReportChained(err, inner, reporter, 3, "Error returned from efio_FileNameParse for %s", name);
    return failed();
  }
  // "old" is opened as "old.sty"; a name that already has an extension is used as it stands.
  const std::string path = extension[0] == '\0' ? std::string(name) + ".sty" : std::string(name);
  if (!(file = lower::OpenRegularInput(path.c_str(), "r", &inner))) {
    lower::ReportChained(err, inner, reporter, 6, "Error returned from efio_Open for %s", path.c_str());
    return failed();
  }
  Record header;
  if (!ReadRecord(file, header, &inner)) {
    lower::ReportChained(err, inner, reporter, 7, "Error returned from efio_ReadSeq for header");
    return failed();
  }
  // Without a file state the tables are the reader's own, dropped afterwards.
  Eant_7xAntFileInfo local{};
  Eant_7xAntFileInfo &target = state ? *state : local;
  // Frees only the arrays of the reader's own state. Tables made in a state passed in stay with
  // the caller, who needs them after this call.
  struct LocalTables {
    Eant_7xAntFileInfo &state;
    ~LocalTables() {
      emsc_HeapFree(state.lineStyleLookUp.data);
      emsc_HeapFree(state.textStyleLookUp.data);
    }
  } dropLocal{local};
  // The counts size the tables and also bound the reading, so each index written by the reader
  // lies within its table.
  const int32_t textCount = Field<int16_t>(header, kTextCount), lineCount = Field<int16_t>(header, kLineCount);
  eant_StyleNumArrayCreate(&target.lineStyleLookUp, lineCount, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 7, "eant_StyleNumArrayCreate for lineStyleLookUp");
    return failed();
  }
  eant_StyleNumArrayCreate(&target.textStyleLookUp, textCount, &inner);
  if (inner) {
    lower::ReportCallee(err, inner, reporter, 8, "eant_StyleNumArrayCreate for textStyleLookUp");
    return failed();
  }
  // The reader has already put its failure into err, so nothing is added here.
  if (!StyleLibReader(file, target, library, err).Run(textCount, lineCount)) return failed();
  // The pointer is cleared before the close, so the destructor of OpenFile cannot close the file a
  // second time, even when this close fails.
  const int32_t closed = efio_Close(std::exchange(file, nullptr), &inner);
  if (closed != 0) {
    lower::ReportCallee(err, inner, reporter, 43, "efio_Close");
    return failed();
  }
  // Released only after the close succeeded: until then a library made here is freed with every
  // failure.
  held.release();
  return library;
} TAVIRON_GUARD(err, nullptr)

void eant_7xAntStyleLibRead(const char *name, Eerr_ErrorReport **err) try {
  // Prints a style library without building any styles. It walks the same groups of records as
  // StyleLibReader::Run and shows the values as stored, so the slant appears in degrees and the
  // widths in file order.
  static const char *reporter = "eant_7xAntStyleLibRead";
  lower::Clear(err);
  if (!name) {
    lower::Report(err, reporter, 1, "Error returned from efio_Open for %s", "(null)");
    return;
  }
  // Only a dot in the file's own name marks an extension: a folder may hold dots too.
  const char *slash = std::strrchr(name, '/');
  // "lib.d/old" has its dot in the folder only and is opened as "lib.d/old.sty", while
  // "lib.d/old.sty" stays as it is.
  const std::string path = std::strchr(slash ? slash + 1 : name, '.') ? std::string(name) : std::string(name) + ".sty";
  lower::CalleeReport inner;
  FILE *file = lower::OpenRegularInput(path.c_str(), "r", &inner);
  if (!file) {
    lower::ReportChained(err, inner, reporter, 1, "Error returned from efio_Open for %s", path.c_str());
    return;
  }
  // The reading is a lambda so that each early return inside it still reaches the close below. Its
  // err parameter hides the outer one and receives the local failure report.
  auto body = [&](Eerr_ErrorReport **err) {
    Record record;
    if (!ReadRecord(file, record, &inner)) return lower::ReportCallee(err, inner, reporter, 2, "efio_ReadSeq");
    efio_Printf("     Style library contents:\n");
    if (!PrintField(record, kTitleSize, "          titlearea - %s\n", 3, reporter, err)) return;
    const int32_t textCount = Field<int16_t>(record, kTextCount), lineCount = Field<int16_t>(record, kLineCount);
    efio_Printf("          version - %d\n", Field<int16_t>(record, kVersion));
    efio_Printf("          ntxtstyles - %d\n", textCount);
    efio_Printf("          nlinstyles - %d\n", lineCount);
    for (int32_t i = 0; i < std::max(textCount, lineCount); ++i) {
      efio_Printf("\n");
      // All five records of an index are read even when one list has ended, which keeps the
      // position right without a seek. Records 0 to 2 belong to the text style, 3 and 4 to the
      // line style.
      Record records[5];
      for (Record &r : records)
        if (!ReadRecord(file, r, &inner)) return lower::ReportCallee(err, inner, reporter, 4, "efio_ReadSeq");
      if (i < textCount) {
        if (!PrintField(records[0], kNameSize, "text style name - %s\n", 5, reporter, err) ||
            !PrintField(records[0] + kDescOffset, kDescSize, "descarea - %s\n", 6, reporter, err))
          return;
        efio_Printf("usedflag - %d\n", Field<int16_t>(records[0], kUsedFlag));
        efio_Printf("txtslant - %g\n", Field<float>(records[1], kSlant));
        efio_Printf("txtchspace - %g\n", Field<float>(records[1], kChSpace));
        efio_Printf("txtchext - %g\n", Field<float>(records[1], kChExt));
        efio_Printf("txtlnspace - %g\n", Field<float>(records[1], kLnSpace));
        efio_Printf("txtdx - %d\n", Field<int32_t>(records[1], kDx));
        efio_Printf("txtdy - %d\n", Field<int32_t>(records[1], kDy));
        efio_Printf("txtoutline - %g\n", Field<float>(records[1], kOutline));
        if (!PrintField(records[2], kFontSize, "fontname - %s\n", 7, reporter, err)) return;
      }
      if (i < lineCount) {
        if (!PrintField(records[3], kNameSize, "line style name - %s\n", 8, reporter, err) ||
            !PrintField(records[3] + kDescOffset, kDescSize, "descarea - %s\n", 9, reporter, err))
          return;
        efio_Printf("usedflag - %d\n", Field<int16_t>(records[3], kUsedFlag));
        efio_Printf("npasses - %d\n", Field<int32_t>(records[4], kPasses));
        efio_Printf("linewidth - %f, %f\n", Field<float>(records[4], kWidths), Field<float>(records[4], kWidths + 4));
        efio_Printf("linemark1 - %f\n", Field<float>(records[4], kMark1));
        efio_Printf("linespace1 - %f\n", Field<float>(records[4], kSpace1));
        efio_Printf("linemark2 - %f\n", Field<float>(records[4], kMark2));
        efio_Printf("linespace2 - %f\n", Field<float>(records[4], kSpace2));
      }
    }
  };
  lower::CalleeReport failure;
  body(&failure);
  // An error on closing is reported only when the reading went well; otherwise the earlier failure
  // is the one the caller gets.
  if (efio_Close(file, &inner) != 0 && !failure) lower::ReportCallee(err, inner, reporter, 10, "efio_Close");
  lower::PassOn(err, failure);
} TAVIRON_GUARD_VOID(err)

void eant_7xColorSchemeTo8(Eant_7xAntFileInfo *state, const Eant_7xAntRecord *record, Eerr_ErrorReport **err) try {
  // Copies the data bytes of one record into the colour table, one component at a time: 256 values
  // for component 0, then 256 for component 1, then 256 for component 2. The cursor lives in state
  // and carries on from record to record, so the records must be passed in file order.
  static const char *reporter = "eant_7xColorSchemeTo8";
  lower::Clear(err);
  // A cursor outside the table (the entry 0 to 255, the component from 0) is no state of a file:
  // it would fill cells out of the table.
  if (!state || state->colorIndex < 0 || state->colorIndex > 255 || state->colorComponent < 0)
    return lower::Report(err, reporter, 1, "Invalid input 7.x annotation info");
  if (!record) return lower::Report(err, reporter, 2, "Invalid input 7.x color scheme record");
  // Once 3 * 256 = 768 bytes have been stored, the component stands at 3 and the rest of this
  // record, and any later one, is ignored.
  for (int32_t i = EANT_7X_DATA_OFFSET; i < EANT_7X_RECORD_SIZE && state->colorComponent < 3; ++i) {
    state->colorTable[state->colorIndex][state->colorComponent] = record->bytes[i];
    // After entry 255 the cursor returns to entry 0 of the next component: the byte after [255][0]
    // goes to [0][1]. A record may end anywhere in a component, as the cursor keeps the place.
    if (++state->colorIndex > 255) {
      state->colorIndex = 0;
      ++state->colorComponent;
    }
  }
} TAVIRON_GUARD_VOID(err)

int32_t eant_7xColorTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, const int16_t *values, int32_t implane,
                        Eerr_ErrorReport **err) try {
  // Resolves a legacy colour to RGB, adds it to the style library of info and steps its use count.
  // Returns the number in that library, or -1 after a report. The state is required for direct
  // colours too, although only indexed ones read its table.
  static const char *reporter = "eant_7xColorTo8";
  lower::Clear(err);
  if (!state) return lower::Report(err, reporter, 1, "Invalid input 7x ANT file info"), -1;
  if (!info) return lower::Report(err, reporter, 2, "Invalid input annotation info"), -1;
  if (!values) return lower::Report(err, reporter, 3, "Invalid input 7x color"), -1;
  // Both sources, table entries and 16-bit values, are widened to one integer type, so a single
  // call can take either.
  int32_t rgb[3];
  // Only values[0] counts here: with values 7, 0, 0 the colour is row 7 of the table. The table
  // must therefore have been filled by eant_7xColorSchemeTo8 before elements are converted.
  if (implane == EANT_7X_IMPLANE_INDEXED) {
    // The colour table holds 256 entries.
    if (values[0] < 0 || values[0] > 255) return lower::Report(err, reporter, 8, "Invalid color index %d", values[0]), -1;
    std::copy_n(state->colorTable[values[0]], 3, rgb);
  } else if (implane == EANT_7X_IMPLANE_DIRECT) {
    std::copy_n(values, 3, rgb);
  } else {
    return lower::Report(err, reporter, 4, "Invalid implane value %d", implane), -1;
  }
  lower::CalleeReport inner;
  Eant_Color *color = eant_ColorSetValues(info->initToolkitData, info->styleLib, nullptr, &inner, EANT_KEY_RGB, rgb[0],
                                          rgb[1], rgb[2], EANT_KEY_END);
  if (!color) return lower::ReportCallee(err, inner, reporter, 5, "eant_ColorSetValues"), -1;
  const int32_t number = eant_ColorAddToLibrary(color, info->styleLib, 1, &inner);
  if (inner) {
    // The library did not take the colour, so it is freed here; after a successful add it must not
    // be.
    eant_ColorFree(&color);
    return lower::ReportCallee(err, inner, reporter, 6, "eant_ColorAddToLibrary"), -1;
  }
  eant_ColorIncrementUseCount(info->styleLib, number, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 7, "eant_ColorIncrementUseCount"), -1;
  return number;
} TAVIRON_GUARD(err, -1)

int32_t eant_7xLineStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, Eant_StyleLibrary *base,
                            int32_t implane, const unsigned char *data, Eerr_ErrorReport **err) try {
  // Makes an element's line style: the legacy number leads through the lookup table to a style in
  // base, whose evaluated form gives the line widths, and the element supplies the colours. The
  // result goes into the style library of info and names the base style as its parent. base must
  // be the library the lookup table was filled for, or the numbers point at other styles.
  static const char *reporter = "eant_7xLineStyleTo8";
  lower::Clear(err);
  if (!CheckElementInput(state, info, base, data, reporter, err)) return -1;
  const int32_t legacy = Field<int16_t>(data, Data(EANT_7X_LINE_STYLENUM));
  // A table that counts entries it has no array for is no table.
  if (!state->lineStyleLookUp.data || legacy < 1 || legacy > state->lineStyleLookUp.count)
    return lower::Report(err, reporter, 5, "Invalid lineStyleLookUp table"), -1;
  // Legacy numbers start at 1, so number 1 is entry 0. The check above admits 1 up to and
  // including count.
  const int32_t baseNumber = state->lineStyleLookUp.data[legacy - 1];
  lower::CalleeReport inner;
  const Eant_LineStyle *found = eant_LineStyleLookupInLibrary(base, baseNumber, &inner);
  if (!found) return lower::ReportCallee(err, inner, reporter, 6, "eant_LineStyleLookupInLibrary"), -1;
  // The evaluated style is a separate object owned here, while found stays the property of base
  // and is not freed.
  lower::Owned<Eant_LineStyle, eant_LineStyleFree> evaluated(
      eant_LineStyleEvaluate(info->initToolkitData, base, found, 1, nullptr, nullptr, &inner));
  if (!evaluated) return lower::ReportCallee(err, inner, reporter, 7, "eant_LineStyleEvaluate"), -1;
  // The base style is named by library, style name and number. Text() gives null for a base
  // without a file name, which marks the reference as local.
  lower::Owned<Eant_LineStyle, eant_LineStyleFree> style(eant_LineStyleSetValues(
      info->initToolkitData, info->styleLib, nullptr, &inner, EANT_KEY_BASESTYLE, Text(base->fileNodeName),
      Text(found->styleName), baseNumber, EANT_KEY_STYLEUNITS, state->lineUnits, static_cast<const char *>(nullptr),
      EANT_KEY_END));
  if (!style) return lower::ReportCallee(err, inner, reporter, 8, "eant_LineStyleSetValues"), -1;
  const int32_t lines = evaluated->overLines.count;
  // The new style needs lines of its own because it sets their colours. The widths are copied over
  // from the evaluated base, since these lines replace the inherited ones.
  if (!eant_LineCompositionCreate(lines, &style->overLines, &inner))
    return lower::ReportCallee(err, inner, reporter, 9, "eant_LineCompositionCreate"), -1;
  for (int32_t k = 0; k < lines; ++k) style->overLines.data[k].width = evaluated->overLines.data[k].width;
  // Two lines: the background colour below, the foreground above; any other count: the foreground.
  if (lines == 2) {
    const int32_t background = ColorAt(state, info, data, EANT_7X_LINE_BG, implane, 10, "background color", reporter, err);
    if (background < 0) return -1;
    style->overLines.data[0].color = background;
  }
  // A style without lines needs no colour, so none is added to the library for it.
  if (lines > 0) {
    const int32_t foreground = ColorAt(state, info, data, EANT_7X_VALBUF, implane, 11, "foreground color", reporter, err);
    if (foreground < 0) return -1;
    for (int32_t k = lines == 2 ? 1 : 0; k < lines; ++k) style->overLines.data[k].color = foreground;
  }
  style->mask |= EANT_LINE_OVERLINES;
  const int32_t number = eant_LineStyleAddToLibrary(style.get(), info->styleLib, 1, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 12, "eant_LineStyleAddToLibrary"), -1;
  // The library holds the style now. The use count is stepped after the release, so a failure
  // there does not free it twice.
  style.release();
  eant_LineStyleIncrementUseCount(info->styleLib, number, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 13, "eant_LineStyleIncrementUseCount"), -1;
  return number;
} TAVIRON_GUARD(err, -1)

int32_t eant_7xFillStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, int32_t implane, int32_t filled,
                            const unsigned char *data, Eerr_ErrorReport **err) try {
  // Makes a fill style in one of two forms: a filled element is painted in its foreground colour
  // with no outline, an unfilled one has only an outline. The state may be null for an unfilled
  // element; for a filled one the colour conversion then fails.
  static const char *reporter = "eant_7xFillStyleTo8";
  lower::Clear(err);
  if (!info) return lower::Report(err, reporter, 1, "Invalid input annotation info"), -1;
  if (!info->styleLib) return lower::Report(err, reporter, 2, "Invalid style library in annotation info"), -1;
  if (!data) return lower::Report(err, reporter, 3, "Invalid input 7x data record"), -1;
  // These are the values for an unfilled element; the filled branch replaces all four.
  int32_t fill = 0, color = 0, trace = 1, traceStyle = 0;
  if (filled) {
    lower::CalleeReport inner;
    int16_t values[3];
    Fields(data, Data(EANT_7X_VALBUF), values);
    if ((color = eant_7xColorTo8(state, info, values, implane, &inner)) < 0)
      return lower::ReportCallee(err, inner, reporter, 4, "eant_7xColorTo8"), -1;
    fill = 1;
    trace = 0;
    traceStyle = -1;
  } else {
    // The outline takes the element's line style; without one it is style 0.
    lower::CalleeReport dropped;
    // The library that the style numbers refer to is preferred; without one the lookup is made in
    // the library of info itself.
    Eant_StyleLibrary *base = state && state->baseLibrary ? state->baseLibrary : info->styleLib;
    // A failure gives -1, which std::max turns into style 0. Its report goes to the local dropped
    // and not to err, so the caller sees a success.
    traceStyle = std::max(0, eant_7xLineStyleTo8(state, info, base, implane, data, &dropped));
  }
  return FillOf(info, fill, color, trace, traceStyle, 6, "eant_FillStyleSetValues", 7, "eant_FillStyleAddToLibrary",
                "eant_FillStyleIncrementUseCount", reporter, err);
} TAVIRON_GUARD(err, -1)

int32_t eant_7xTextStyleTo8(Eant_7xAntFileInfo *state, Eant_AnnotationInfo *info, Eant_StyleLibrary *base,
                            int32_t implane, const unsigned char *data, Eerr_ErrorReport **err) try {
  // Builds a text style from the parts its base style asks for: an outline line if the base fill
  // is traced, then the fill, a shadow fill if the base has a shadow, and an underline if the
  // element has one. Each part is added to the library of info first, because the text style
  // refers to it by number. Parts already added stay there when a later step fails.
  static const char *reporter = "eant_7xTextStyleTo8";
  lower::Clear(err);
  if (!CheckElementInput(state, info, base, data, reporter, err)) return -1;
  const int32_t legacy = Field<int16_t>(data, Data(EANT_7X_TX_STYLENUM));
  if (!state->textStyleLookUp.data || legacy < 1 || legacy > state->textStyleLookUp.count)
    return lower::Report(err, reporter, 5, "Invalid textStyleLookUp table"), -1;
  const int32_t baseNumber = state->textStyleLookUp.data[legacy - 1];
  Eint_InitToolkitData *toolkit = info->initToolkitData;
  lower::CalleeReport inner;
  const Eant_TextStyle *found = eant_TextStyleLookupInLibrary(base, baseNumber, &inner);
  if (!found) return lower::ReportCallee(err, inner, reporter, 6, "eant_TextStyleLookupInLibrary"), -1;
  lower::Owned<Eant_TextStyle, eant_TextStyleFree> baseText(
      eant_TextStyleEvaluate(toolkit, base, found, 1, nullptr, nullptr, &inner));
  if (!baseText) return lower::ReportCallee(err, inner, reporter, 7, "eant_TextStyleEvaluate"), -1;
  // The fill number comes from the evaluated base text style and is valid only in base, so it is
  // looked up there and not in the library of info.
  const Eant_FillStyle *foundFill = eant_FillStyleLookupInLibrary(base, baseText->fillStyle, &inner);
  if (!foundFill)
    return lower::ReportChained(err, inner, reporter, 8,
                                "Error returned from eant_FillStyleLookupInLibrary for baseFillStyle"),
           -1;
  lower::Owned<Eant_FillStyle, eant_FillStyleFree> baseFill(
      eant_FillStyleEvaluate(toolkit, base, foundFill, 1, nullptr, nullptr, &inner));
  if (!baseFill) return lower::ReportCallee(err, inner, reporter, 9, "eant_FillStyleEvaluate"), -1;
  const int32_t foreground = ColorAt(state, info, data, EANT_7X_VALBUF, implane, 10, "foreground color", reporter, err);
  if (foreground < 0) return -1;
  // Remains -1 when the base fill is not traced, and is then passed on to FillOf as no trace
  // style.
  int32_t outline = -1;
  if (baseFill->trace == 1) {
    const int32_t color = ColorAt(state, info, data, EANT_7X_BG_VALUES, implane, 11, "outline color", reporter, err);
    if (color < 0) return -1;
    // Stays zero when the base fill names no trace style, or names one without lines; the outline
    // is then still made, with that width.
    double width = 0.0;
    if (baseFill->traceStyle >= 0) {
      const Eant_LineStyle *line = eant_LineStyleLookupInLibrary(base, baseFill->traceStyle, &inner);
      if (!line)
        return lower::ReportChained(err, inner, reporter, 12,
                                    "Error returned from eant_LineStyleLookupInLibrary for baseLineStyle"),
               -1;
      lower::Owned<Eant_LineStyle, eant_LineStyleFree> evaluated(
          eant_LineStyleEvaluate(toolkit, base, line, 1, nullptr, nullptr, &inner));
      if (!evaluated)
        return lower::ReportChained(err, inner, reporter, 13,
                                    "Error returned from eant_LineStyleEvaluate for baseLineStyle"),
               -1;
      // Only the width of the first line is used. An outline made by StyleLibReader::FillStyle has
      // just that one, with the width from the file.
      if (evaluated->overLines.count > 0) width = evaluated->overLines.data[0].width;
    }
    if ((outline = SolidLine(state, info, width, color, 14, "outline", reporter, err)) < 0) return -1;
  }
  // The letters are filled with the foreground. Whether they are outlined follows the base fill,
  // with the outline made above in the element's own colour.
  const int32_t fill = FillOf(info, 1, foreground, baseFill->trace, outline, 17, "eant_FillStyleSetValues", 18,
                              "eant_FillStyleAddToLibrary for fillStyle",
                              "eant_FillStyleIncrementUseCount for fillStyle", reporter, err);
  if (fill < 0) return -1;
  int32_t shadow = -1;
  if (baseText->shadow == 1) {
    // The shadow takes its colour from the same field as the outline, so a text with both shows
    // them in one colour. Its fill is never traced.
    const int32_t color = ColorAt(state, info, data, EANT_7X_BG_VALUES, implane, 20, "shadow color", reporter, err);
    if (color < 0) return -1;
    shadow = FillOf(info, 1, color, 0, -1, 21, "eant_FillStyleSetValues for shadow style", 22,
                    "eant_FillStyleAddToLibrary for shadow style", "eant_FillStyleIncrementUseCount for shadow style",
                    reporter, err);
    if (shadow < 0) return -1;
  }
  // -1 says there is no underline: the style below then gets the flag 0 and the style number -1.
  int32_t underline = -1;
  // The underline comes from the element itself and not from its base style. A width of zero or
  // less means none; otherwise a solid line of that width is made in the foreground colour.
  const float underWidth = Field<float>(data, Data(EANT_7X_UNDER_WIDTH));
  if (underWidth > 0 &&
      (underline = SolidLine(state, info, underWidth, foreground, 24, "underlineStyle", reporter, err)) < 0)
    return -1;
  // Slant, spacing, font and shadow offsets are not set here; they are left to the base style
  // named by the first key. The parts made above are passed by number, with -1 for a missing
  // shadow or underline.
  Eant_TextStyle *style = eant_TextStyleSetValues(
      toolkit, info->styleLib, nullptr, &inner, EANT_KEY_BASESTYLE, Text(base->fileNodeName), Text(found->styleName),
      baseNumber, EANT_KEY_TEXTUNITS, state->lineUnits, static_cast<const char *>(nullptr), EANT_KEY_TEXTFILL, fill,
      EANT_KEY_UNDERLINE, underline >= 0 ? 1 : 0, 0.0, EANT_KEY_UNDERLINESTYLE, underline, EANT_KEY_SHADOWSTYLE, shadow,
      EANT_KEY_END);
  if (!style) return lower::ReportCallee(err, inner, reporter, 27, "eant_TextStyleSetValues"), -1;
  const int32_t number = eant_TextStyleAddToLibrary(style, info->styleLib, 1, &inner);
  if (inner) {
    // No holder guards this pointer, so it is freed by hand when the library did not take it.
    eant_TextStyleFree(&style);
    return lower::ReportCallee(err, inner, reporter, 28, "eant_TextStyleAddToLibrary"), -1;
  }
  eant_TextStyleIncrementUseCount(info->styleLib, number, &inner);
  if (inner) return lower::ReportCallee(err, inner, reporter, 29, "eant_TextStyleIncrementUseCount"), -1;
  return number;
} TAVIRON_GUARD(err, -1)

} // extern "C"
