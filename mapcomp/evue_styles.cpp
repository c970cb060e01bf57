// Overlay styles: a colour, line, fill or text style or a symbol of the annotation model flattened
// into one viewer command, which answers with the number the viewer gave it. Each command is a
// row (layer and the two leading names) and a table of the record's fields, with what goes in
// a field when the record lacks that part.
#include <array>
#include <cstring>
#include <optional>

#include "eant_style.h"
#include "eant_symbol.h"
#include "evue.h"
#include "evue_layout_internal.h"
#include "guard.h"
#include "internal.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;
using evue::Command;
using evue::I;
using evue::Layout;
using evue::RecordField;
using evue::RecordInt;
using evue::RecordReal;
using evue::RecordText;
using evue::RI;
using evue::Sender;
using evue::TF;
using evue::Value;
using Source = std::optional<Value>;

namespace {

// The two leading names of a command start 50 bytes apart, at 12 and 62, and the record's own
// fields start another 50 bytes on, at 112. A change of the name size has to keep to these
// offsets, since they are written out as plain numbers.
constexpr int32_t kNameSize = EVUE_OVR_NAME_SIZE, kNameMost = EVUE_OVR_NAME_MOST;
// Units, file node and style names of the style records: at most 31 characters.
constexpr int32_t kShortMost = 31;

// Builds the row shared by the five commands. The indexes 0, 1 and 2 match the order in which
// Register lists its values: layer, name, description. The last argument is the offset in the
// reply at which the new number is read, so the four numbers of a row have to be changed together
// with the field table that belongs to it.
constexpr Layout Style(const char *function, int32_t opcode, int32_t length, int32_t number) {
  return {function, opcode, Sender::Query, length,
          {I(8, 0), TF(12, 1, kNameSize, kNameMost), TF(62, 2, kNameSize, kNameMost)}, {RI(number)}};
}
// The number comes back right behind the last field sent. Here the opacity at 128 takes 8 bytes,
// so the number is at 136 and ends at 140, and the length is 144, the next multiple of 8.
constexpr Layout kColor = Style("evue_CreateOVRColor", 1086, 144, 136);
// The last field is an integer at 456, so the number follows at 460 and the command ends at 464,
// already a multiple of 8.
constexpr Layout kLineStyle = Style("evue_CreateOVRLineStyle", 1087, 464, 460);
// The last field at 316 puts the number at 320. It ends at 324, and the length is carried up to
// 328.
constexpr Layout kFillStyle = Style("evue_CreateOVRFillStyle", 1088, 328, 320);
constexpr Layout kTextStyle = Style("evue_CreateOVRTextStyle", 1089, 240, 236);
// This table holds no real values, and its length is 188, the plain end of the number at 184, with
// nothing added to reach a multiple of 8.
constexpr Layout kSymbolStyle = Style("evue_CreateOVRSymbolStyle", 1090, 188, 184);

// Hands out the record's own pointer without copying the characters, so the record must stay alive
// and unchanged while the command is filled. The result is null when the string has no data.
const char *Text(const Eant_CharStr &s) { return s.data; }
// A name that is there and fits.
bool Fits(const Eant_CharStr &s) { return s.data && std::strlen(s.data) <= static_cast<std::size_t>(kShortMost); }
// Missing units count as not fitting, so a refusal check needs no null test of its own before the
// field tables read through the pointer. The coordinate system value is not looked at.
bool Fits(const Eant_CoordDefinition *units) { return units && Fits(units->units); }
// Both names must be there and be at most 31 characters long; a name of 32 characters fails. The
// style's number is not tested.
bool Fits(const Eant_Style *style) { return style && Fits(style->fileNodeName) && Fits(style->name); }

// ---- Colour
constexpr std::array<RecordField<Eant_Color>, 4> kColorFields{{
    RecordInt<Eant_Color>(112, [](const Eant_Color &c) -> Source { return Value(c.red); }),
    RecordInt<Eant_Color>(116, [](const Eant_Color &c) -> Source { return Value(c.green); }),
    RecordInt<Eant_Color>(120, [](const Eant_Color &c) -> Source { return Value(c.blue); }),
    RecordReal<Eant_Color>(128, [](const Eant_Color &c) -> Source { return Value(c.opacity); }),
}};

// ---- Line style
using L = Eant_LineStyle;
// Gives null for an index past the end or an array without data, which sends the field to its
// fallback. The index is not tested for being negative; the callers pass 0 and 1, so lines after
// the second are not sent.
const Eant_LineDescription *Line(const L &s, int32_t i) {
  return s.overLines.data && s.overLines.count > i ? &s.overLines.data[i] : nullptr;
}
// Same rule as Line, for the pattern. A style without any segment is sent as one mark of 1.0 with
// a space of 0.0, followed by a second pair of zeros.
const Eevg_LinePatternSegment *Segment(const L &s, int32_t i) {
  return s.linePattern.data && s.linePattern.count > i ? &s.linePattern.data[i] : nullptr;
}
// LineStyleRefusal turns away a line symbol that lacks its style, so once the fields are being
// written a null here means that there is no line symbol at all.
const Eant_Style *LineSymbolStyle(const L &s) { return s.lineSymbol ? s.lineSymbol->symbol : nullptr; }
// Each row gives the offset, the reader and, for numbers that may be missing, the fallback used
// when the reader returns nullopt. With one line in the style, the second line's width at 168
// becomes 0.0 and its colour at 176 becomes -1. The styleUnits rows read through the pointer
// untested, so LineStyleRefusal must have passed first. The text fields are packed without gaps:
// 380 plus 33 is 413, and 413 plus 35 is 448, where the symbol number starts.
constexpr std::array<RecordField<L>, 34> kLineFields{{
    RecordInt<L>(112, [](const L &s) -> Source { return Value(s.styleUnits->coordSys); }),
    RecordText<L>(116, 36, kShortMost, [](const L &s) -> Source { return Value(Text(s.styleUnits->units)); }),
    RecordReal<L>(152, [](const L &s) -> Source { return Line(s, 0) ? Source(Value(Line(s, 0)->width)) : std::nullopt; }, 0.0),
    RecordInt<L>(160, [](const L &s) -> Source { return Line(s, 0) ? Source(Value(Line(s, 0)->color)) : std::nullopt; }, -1),
    RecordReal<L>(168, [](const L &s) -> Source { return Line(s, 1) ? Source(Value(Line(s, 1)->width)) : std::nullopt; }, 0.0),
    RecordInt<L>(176, [](const L &s) -> Source { return Line(s, 1) ? Source(Value(Line(s, 1)->color)) : std::nullopt; }, -1),
    RecordReal<L>(184, [](const L &s) -> Source { return Segment(s, 0) ? Source(Value(Segment(s, 0)->lineMark)) : std::nullopt; }, 1.0),
    RecordReal<L>(192, [](const L &s) -> Source { return Segment(s, 0) ? Source(Value(Segment(s, 0)->lineSpace)) : std::nullopt; }, 0.0),
    RecordReal<L>(200, [](const L &s) -> Source { return Segment(s, 1) ? Source(Value(Segment(s, 1)->lineMark)) : std::nullopt; }, 0.0),
    RecordReal<L>(208, [](const L &s) -> Source { return Segment(s, 1) ? Source(Value(Segment(s, 1)->lineSpace)) : std::nullopt; }, 0.0),
    RecordInt<L>(216, [](const L &s) -> Source { return Value(s.lineJoin); }),
    RecordInt<L>(220, [](const L &s) -> Source { return Value(s.markEnd); }),
    RecordInt<L>(224, [](const L &s) -> Source { return Value(s.startLineEnd); }),
    RecordInt<L>(228, [](const L &s) -> Source { return Value(s.endLineEnd); }),
    RecordReal<L>(232, [](const L &s) -> Source { return s.arrowEnd ? Source(Value(s.arrowEnd->baseAngle)) : std::nullopt; }, 0.0),
    RecordReal<L>(240, [](const L &s) -> Source { return s.arrowEnd ? Source(Value(s.arrowEnd->tipAngle)) : std::nullopt; }, 0.0),
    RecordReal<L>(248, [](const L &s) -> Source { return s.arrowEnd ? Source(Value(s.arrowEnd->length)) : std::nullopt; }, 0.0),
    RecordInt<L>(256, [](const L &s) -> Source { return s.arrowEnd ? Source(Value(s.arrowEnd->filled)) : std::nullopt; }, 0),
    RecordInt<L>(260, [](const L &s) -> Source { return s.arrowEnd ? Source(Value(s.arrowEnd->stick)) : std::nullopt; }, 0),
    RecordInt<L>(264, [](const L &s) -> Source { return Value(s.displayLine); }),
    RecordInt<L>(268, [](const L &s) -> Source { return Value(s.useSymbol); }),
    RecordInt<L>(272, [](const L &s) -> Source { return s.lineSymbol && s.lineSymbol->scaleUnits ? Source(Value(s.lineSymbol->scaleUnits->coordSys)) : std::nullopt; }, 4),
    RecordText<L>(276, 36, kShortMost, [](const L &s) -> Source { return s.lineSymbol && s.lineSymbol->scaleUnits ? Source(Value(Text(s.lineSymbol->scaleUnits->units))) : std::nullopt; }),
    RecordInt<L>(312, [](const L &s) -> Source { return s.lineSymbol && s.lineSymbol->positionUnits ? Source(Value(s.lineSymbol->positionUnits->coordSys)) : std::nullopt; }, 4),
    RecordText<L>(316, 36, kShortMost, [](const L &s) -> Source { return s.lineSymbol && s.lineSymbol->positionUnits ? Source(Value(Text(s.lineSymbol->positionUnits->units))) : std::nullopt; }),
    RecordReal<L>(352, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->scale)) : std::nullopt; }, 0.0),
    RecordReal<L>(360, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->spacing)) : std::nullopt; }, 0.0),
    RecordReal<L>(368, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->offset)) : std::nullopt; }, 0.0),
    RecordInt<L>(376, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->effect)) : std::nullopt; }, 0),
    RecordText<L>(380, 33, kShortMost, [](const L &s) -> Source { return LineSymbolStyle(s) ? Source(Value(Text(LineSymbolStyle(s)->fileNodeName))) : std::nullopt; }),
    RecordText<L>(413, 35, kShortMost, [](const L &s) -> Source { return LineSymbolStyle(s) ? Source(Value(Text(LineSymbolStyle(s)->name))) : std::nullopt; }),
    RecordInt<L>(448, [](const L &s) -> Source { return LineSymbolStyle(s) ? Source(Value(LineSymbolStyle(s)->number)) : std::nullopt; }, -1),
    RecordInt<L>(452, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->colorOverrideFlag)) : std::nullopt; }, 0),
    RecordInt<L>(456, [](const L &s) -> Source { return s.lineSymbol ? Source(Value(s.lineSymbol->overrideColor)) : std::nullopt; }, -1),
}};

// The refusal code of a line style, 0 when it can be sent.
int32_t LineStyleRefusal(const L *s) {
  // The value of startLineEnd or endLineEnd that needs the arrowEnd record.
  constexpr int32_t kArrowEnd = 3;
  // Has to come first: the tests below read through s, and the field table reads styleUnits
  // without a test.
  if (!s || !Fits(s->styleUnits)) return 1;
  // A style whose displayLine is not 1 may come without lines; it is then sent with width 0.0 and
  // colour -1.
  if (s->displayLine == 1 && !Line(*s, 0)) return 2;
  // One arrow end is enough to need the arrow data. With other line ends a missing arrowEnd is
  // accepted and its five fields are sent as zeros.
  if (!s->arrowEnd && (s->startLineEnd == kArrowEnd || s->endLineEnd == kArrowEnd)) return 3;
  // Both units are required as soon as there is a line symbol, whatever useSymbol says. The
  // fallback coordinate system 4 in the table therefore applies to a style without a line symbol.
  if (s->lineSymbol && !(Fits(s->lineSymbol->scaleUnits) && Fits(s->lineSymbol->positionUnits))) return 4;
  if (s->lineSymbol && !Fits(s->lineSymbol->symbol)) return 5;
  // The reverse is allowed: a line symbol with useSymbol other than 1 passes, and its data is sent
  // along with the flag.
  if (s->useSymbol == 1 && !s->lineSymbol) return 6;
  return 0;
}

// ---- Fill style
using Fl = Eant_FillStyle;
const Eant_PatternFill *PatternFill(const Fl &s) { return s.pattern ? s.pattern->pattern : nullptr; }
// Goes one level deeper than PatternFill and gives null as soon as a link of the chain is missing.
const Eant_Style *PatternSymbol(const Fl &s) { return PatternFill(s) ? PatternFill(s)->symbol : nullptr; }
// The fallbacks follow the depth at which the record stops. With s.pattern set but no pattern
// proper, the solid fill, colour and pattern flag at 116 to 124 are real values, while the scale
// becomes 1.0, the separations 0.0 and the symbol number -1. The scale falls back to 1.0 here,
// unlike the 0.0 of a line symbol.
constexpr std::array<RecordField<Fl>, 18> kFillFields{{
    RecordInt<Fl>(112, [](const Fl &s) -> Source { return Value(s.fill); }),
    RecordInt<Fl>(116, [](const Fl &s) -> Source { return s.pattern ? Source(Value(s.pattern->solidFill)) : std::nullopt; }, 0),
    RecordInt<Fl>(120, [](const Fl &s) -> Source { return s.pattern ? Source(Value(s.pattern->color)) : std::nullopt; }, -1),
    RecordInt<Fl>(124, [](const Fl &s) -> Source { return s.pattern ? Source(Value(s.pattern->patternFill)) : std::nullopt; }, 0),
    RecordInt<Fl>(128, [](const Fl &s) -> Source { return PatternFill(s) && PatternFill(s)->scaleUnits ? Source(Value(PatternFill(s)->scaleUnits->coordSys)) : std::nullopt; }, 4),
    RecordText<Fl>(132, 36, kShortMost, [](const Fl &s) -> Source { return PatternFill(s) && PatternFill(s)->scaleUnits ? Source(Value(Text(PatternFill(s)->scaleUnits->units))) : std::nullopt; }),
    RecordInt<Fl>(168, [](const Fl &s) -> Source { return PatternFill(s) && PatternFill(s)->positionUnits ? Source(Value(PatternFill(s)->positionUnits->coordSys)) : std::nullopt; }, 4),
    RecordText<Fl>(172, 36, kShortMost, [](const Fl &s) -> Source { return PatternFill(s) && PatternFill(s)->positionUnits ? Source(Value(Text(PatternFill(s)->positionUnits->units))) : std::nullopt; }),
    RecordReal<Fl>(208, [](const Fl &s) -> Source { return PatternFill(s) ? Source(Value(PatternFill(s)->scale)) : std::nullopt; }, 1.0),
    RecordReal<Fl>(216, [](const Fl &s) -> Source { return PatternFill(s) ? Source(Value(PatternFill(s)->xsep)) : std::nullopt; }, 0.0),
    RecordReal<Fl>(224, [](const Fl &s) -> Source { return PatternFill(s) ? Source(Value(PatternFill(s)->ysep)) : std::nullopt; }, 0.0),
    RecordText<Fl>(232, 33, kShortMost, [](const Fl &s) -> Source { return PatternSymbol(s) ? Source(Value(Text(PatternSymbol(s)->fileNodeName))) : std::nullopt; }),
    RecordText<Fl>(265, 35, kShortMost, [](const Fl &s) -> Source { return PatternSymbol(s) ? Source(Value(Text(PatternSymbol(s)->name))) : std::nullopt; }),
    RecordInt<Fl>(300, [](const Fl &s) -> Source { return PatternSymbol(s) ? Source(Value(PatternSymbol(s)->number)) : std::nullopt; }, -1),
    RecordInt<Fl>(304, [](const Fl &s) -> Source { return PatternFill(s) ? Source(Value(PatternFill(s)->colorOverrideFlag)) : std::nullopt; }, 0),
    RecordInt<Fl>(308, [](const Fl &s) -> Source { return PatternFill(s) ? Source(Value(PatternFill(s)->overrideColor)) : std::nullopt; }, -1),
    RecordInt<Fl>(312, [](const Fl &s) -> Source { return Value(s.trace); }),
    RecordInt<Fl>(316, [](const Fl &s) -> Source { return Value(s.traceStyle); }),
}};

// Returns the refusal code of a fill style, or 0 when it can be sent. The first failing test
// decides, so a style with several faults reports the lowest code.
int32_t FillStyleRefusal(const Fl *s) {
  if (!s) return 1;
  const Eant_PatternFill *fill = PatternFill(*s);
  // A pattern proper that is present is checked even when patternFill is not 1, because its units
  // and symbol names are written into the command either way.
  if (fill && !(Fits(fill->scaleUnits) && Fits(fill->positionUnits))) return 2;
  if (fill && !Fits(fill->symbol)) return 3;
  // With patternFill 0 and no pattern proper the style passes, and the pattern fields go out with
  // their fallbacks.
  if (s->pattern && s->pattern->patternFill == 1 && !fill) return 4;
  // A style with fill other than 1 needs no pattern record; it is sent with solid fill 0, colour
  // -1 and pattern flag 0.
  if (s->fill == 1 && !s->pattern) return 5;
  return 0;
}

// ---- Text style
using Tx = Eant_TextStyle;
// No row has a fallback, since each value is in the record itself or behind styleUnits, which
// evue_CreateOVRTextStyle checks beforehand. The underline and shadow values are sent whatever
// their flags say.
constexpr std::array<RecordField<Tx>, 12> kTextFields{{
    RecordInt<Tx>(112, [](const Tx &s) -> Source { return Value(s.styleUnits->coordSys); }),
    RecordText<Tx>(116, 33, kShortMost, [](const Tx &s) -> Source { return Value(Text(s.styleUnits->units)); }),
    RecordText<Tx>(149, 35, kShortMost, [](const Tx &s) -> Source { return Value(Text(s.fontName)); }),
    RecordReal<Tx>(184, [](const Tx &s) -> Source { return Value(s.textSlant); }),
    RecordInt<Tx>(192, [](const Tx &s) -> Source { return Value(s.fillStyle); }),
    RecordInt<Tx>(196, [](const Tx &s) -> Source { return Value(s.underline); }),
    RecordReal<Tx>(200, [](const Tx &s) -> Source { return Value(s.underlineDist); }),
    RecordInt<Tx>(208, [](const Tx &s) -> Source { return Value(s.underlineStyle); }),
    RecordInt<Tx>(212, [](const Tx &s) -> Source { return Value(s.shadow); }),
    RecordReal<Tx>(216, [](const Tx &s) -> Source { return Value(s.textShadow.dx); }),
    RecordReal<Tx>(224, [](const Tx &s) -> Source { return Value(s.textShadow.dy); }),
    RecordInt<Tx>(232, [](const Tx &s) -> Source { return Value(s.textShadow.style); }),
}};

// ---- Symbol
using Sy = Eant_SymbolData;
// Reads through baseSymbol without a test, so evue_CreateOVRSymbolStyle must have refused a
// missing one. The two names end at 180, where the number of the base symbol follows.
constexpr std::array<RecordField<Sy>, 3> kSymbolFields{{
    RecordText<Sy>(112, 33, kShortMost, [](const Sy &s) -> Source { return Value(Text(s.baseSymbol->fileNodeName)); }),
    RecordText<Sy>(145, 35, kShortMost, [](const Sy &s) -> Source { return Value(Text(s.baseSymbol->name)); }),
    RecordInt<Sy>(180, [](const Sy &s) -> Source { return Value(s.baseSymbol->number); }),
}};

// Sends the record's command and returns the number of the reply; -1 when the record is refused
// (code, with the message) or the query failed (reported).
template <class Record, std::size_t N>
int32_t Register(Evue_Connection *connection, const Layout &layout, int32_t layer, const Record *record,
                 const Eant_CharStr *name, const Eant_CharStr *description, int32_t refusal, const char *message,
                 const std::array<RecordField<Record>, N> &fields, Eerr_ErrorReport **err) {
  // The connection is judged before the refusal, so a call with both an unusable connection and a
  // bad record does not get as far as reporting the record.
  if (!evue::Usable(connection, layout.function, err)) return -1;
  // The callers pass null for name and description when the record is null, together with a
  // nonzero refusal. Leaving here is what keeps the dereferences below from meeting a null
  // pointer.
  if (refusal) {
    // The refusal code becomes the code of the report. The message goes in as an argument of "%s",
    // so a percent sign in it would not be taken as a format.
    lower::Report(err, layout.function, refusal, "%s", message);
    return -1;
  }
  // The values must stay in this order, as the rows made by Style refer to them by position.
  Command command(connection, layout, {layer, Text(*name), Text(*description)});
  // Fills the part from offset 112 on and has to be done before Ask, or the query would go out
  // without the record's fields.
  evue::WriteRecord(command.Writer(), *record, fields);
  int32_t number = -1;
  // The reply value is stored through the pointer given here, one target for the single reply
  // field of the layout.
  if (!command.Ask({&number}, err)) return -1;
  return number;
}

} // namespace

extern "C" {

// Refuses nothing but a null colour, with code 1. The components and the opacity are passed on as
// they are, without a range check.
int32_t evue_CreateOVRColor(Evue_Connection *connection, int32_t layer, const Eant_Color *color,
                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The arguments are worked out before Register can test anything, so each member address is
  // taken behind its own null test.
  return Register(connection, kColor, layer, color, color ? &color->styleName : nullptr,
                  color ? &color->description : nullptr, color ? 0 : 1, "Invalid input color", kColorFields, err);
} TAVIRON_GUARD(err, -1)

int32_t evue_CreateOVRLineStyle(Evue_Connection *connection, int32_t layer, const Eant_LineStyle *style,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // LineStyleRefusal accepts a null style and answers 1, so it can be called before any other
  // test. Its codes 1 to 6 reach the caller in the report, all with the same message.
  return Register(connection, kLineStyle, layer, style, style ? &style->styleName : nullptr,
                  style ? &style->description : nullptr, LineStyleRefusal(style), "Invalid input line style",
                  kLineFields, err);
} TAVIRON_GUARD(err, -1)

int32_t evue_CreateOVRFillStyle(Evue_Connection *connection, int32_t layer, const Eant_FillStyle *style,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The codes 1 to 5 of FillStyleRefusal tell the causes apart, as the message is the same for
  // each.
  return Register(connection, kFillStyle, layer, style, style ? &style->styleName : nullptr,
                  style ? &style->description : nullptr, FillStyleRefusal(style), "Invalid input fill style",
                  kFillFields, err);
} TAVIRON_GUARD(err, -1)

int32_t evue_CreateOVRTextStyle(Evue_Connection *connection, int32_t layer, const Eant_TextStyle *style,
                                Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // The null test must stand first, since the other two read through style. Missing units, a
  // missing font name and one of 32 characters or more all end in the same code 1.
  const bool refused = !style || !Fits(style->styleUnits) || !Fits(style->fontName);
  return Register(connection, kTextStyle, layer, style, style ? &style->styleName : nullptr,
                  style ? &style->description : nullptr, refused ? 1 : 0, "Invalid input text style", kTextFields,
                  err);
} TAVIRON_GUARD(err, -1)

int32_t evue_CreateOVRSymbolStyle(Evue_Connection *connection, int32_t layer, const Eant_SymbolData *symbol,
                                  Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // A symbol with an element list is refused because the command has no field for elements: it
  // carries just the file node, name and number of a base symbol.
  const bool refused = !symbol || symbol->elementList || !Fits(symbol->baseSymbol);
  // The symbol's own name and description go into the leading fields, while the names from offset
  // 112 on are those of the base symbol it refers to.
  return Register(connection, kSymbolStyle, layer, symbol, symbol ? &symbol->symbolName : nullptr,
                  symbol ? &symbol->description : nullptr, refused ? 1 : 0, "Invalid input symbol data", kSymbolFields,
                  err);
} TAVIRON_GUARD(err, -1)

} // extern "C"
