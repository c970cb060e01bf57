// Overlay annotation objects: the object record that the viewer's annotation commands share, the
// commands themselves, and the decoding of the viewer's annotation callback data (the same
// record) into elements of the annotation model.
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "eant_element.h"
#include "eant_group.h"
#include "eant_info.h"
#include "eant_shape.h"
#include "eant_symbol.h"
#include "eant_text.h"
#include "eant_vertex.h"
#include "efga.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "evue.h"
#include "evue_layout_internal.h"
#include "guard.h"
#include "internal.h"
#include "ownership.h"

namespace lower = taviron::lower;
namespace evue = taviron::evue;
using evue::Command;
using evue::I;
using evue::Layout;
using evue::RI;
using evue::Sender;
using evue::TF;

namespace {

// ---- The record's places
constexpr int32_t kLayer = offsetof(Evue_OvrObject, layer);
// These offsets serve both directions: the command rows and ObjectCommand write at them, and Block
// reads callback data and fetched elements at them. Moving a member of Evue_OvrObject therefore
// changes sending and decoding together.
constexpr int32_t kName = offsetof(Evue_OvrObject, name);
constexpr int32_t kDescription = offsetof(Evue_OvrObject, description);
constexpr int32_t kScaleSys = offsetof(Evue_OvrObject, scaleCoordSys);
constexpr int32_t kScaleUnits = offsetof(Evue_OvrObject, scaleUnits);
constexpr int32_t kPositionSys = offsetof(Evue_OvrObject, positionCoordSys);
constexpr int32_t kPositionUnits = offsetof(Evue_OvrObject, positionUnits);
constexpr int32_t kType = offsetof(Evue_OvrObject, type);
constexpr int32_t kStyle = offsetof(Evue_OvrObject, style);
constexpr int32_t kIdentifier = offsetof(Evue_OvrObject, identifier);
constexpr int32_t kKind = offsetof(Evue_OvrObject, kind);
constexpr int32_t kMode = offsetof(Evue_OvrObject, mode);
constexpr int32_t kSubCommand = offsetof(Evue_OvrObject, subCommand);
constexpr int32_t kCount = offsetof(Evue_OvrObject, count);
constexpr int32_t kX = offsetof(Evue_OvrObject, x);
constexpr int32_t kY = offsetof(Evue_OvrObject, y);
// A byte offset in the record, unlike taviron::evue::kText in the layout header, which is a text
// size. The using declarations above name single symbols and leave that one out; importing the
// whole namespace would make the plain name ambiguous.
constexpr int32_t kText = offsetof(Evue_OvrObject, text);
constexpr int32_t kMembers = offsetof(Evue_OvrObject, members);
constexpr int32_t kMemberIds = offsetof(Evue_OvrObject, memberIds);
// Pins the places that the fixed lengths further down are computed from. The x array starts at 224
// and y at 1024, 800 bytes apart, so there are 100 slots of 8 bytes each; the text follows at 1024
// + 800 = 1824. If a compiler pads the struct differently, the build stops here instead of sending
// shifted fields.
static_assert(kName == 12 && kDescription == 62 && kScaleSys == 112 && kScaleUnits == 116 && kPositionSys == 152 &&
              kPositionUnits == 156 && kType == 192 && kStyle == 196 && kIdentifier == 200 && kKind == 204 &&
              kMode == 208 && kSubCommand == 212 && kCount == 216 && kX == 224 && kY == 1024 && kText == 1824 &&
              kMembers == 2080 && kMemberIds == 2084 && kMemberIds + 4 * EVUE_OVR_MEMBERS == EVUE_OVR_OBJECT_SIZE);

// The size is the room a field takes in the record, the most is the longest text accepted for it.
// A longer text is sent as an empty field, not cut.
constexpr int32_t kNameSize = EVUE_OVR_NAME_SIZE, kNameMost = EVUE_OVR_NAME_MOST;
// One byte less than the field, which leaves room for the terminating NUL.
constexpr int32_t kUnitsSize = EVUE_OVR_UNITS_SIZE, kUnitsMost = EVUE_OVR_UNITS_SIZE - 1;
constexpr int32_t kTextSize = EVUE_OVR_TEXT_SIZE;

// ---- The commands
constexpr Layout Object(const char *function, int32_t opcode, Sender sender) {
  // The row shared by create and replace. Its argument places 0 to 8 must match the order of the
  // header list in ObjectCommand. The length is 0 here because it depends on the element type and
  // its counts, so ObjectCommand passes the real one.
  return {function,
          opcode,
          sender,
          0,
          {I(kLayer, 0), I(kIdentifier, 1), TF(kName, 2, kNameSize, kNameMost), TF(kDescription, 3, kNameSize, kNameMost),
           I(kScaleSys, 4), TF(kScaleUnits, 5, kUnitsSize, kUnitsMost), I(kPositionSys, 6),
           TF(kPositionUnits, 7, kUnitsSize, kUnitsMost), I(kType, 8)},
          {RI(kIdentifier)}};
}
// A query, so the identifier in the reply can be read back and returned to the caller.
constexpr Layout kCreateObject = Object("evue_CreateOVRObject", 1053, Sender::Query);
// Sent without waiting for feedback. The row still lists the identifier reply, but the sender uses
// Go(), which reads no reply fields.
constexpr Layout kReplaceObject = Object("evue_ReplaceOVRObject", 1054, Sender::Send);
// A length of 228 takes in the header fields up to the count at 216 but no whole coordinate, since
// the first x slot ends at 232. The rows with this length therefore carry no geometry.
constexpr Layout kSelectObject{"evue_SelectOvrObject", 1058, Sender::Send, 228, {I(kLayer, 0), I(kIdentifier, 1)}};
constexpr Layout kDeselectObject = kSelectObject.As("evue_DeselectOvrObject", 1059);
// The length depends on the number of points, so the sender passes it: 1028 + 8 per point.
constexpr Layout kSelectByArea{"evue_SelectObjectByArea", 1060, Sender::Send, 0, {I(kLayer, 0), I(kMode, 1)}};
constexpr Layout kDisableProperties{"evue_DisableProperties", 1061, Sender::Send, 228, {I(kLayer, 0)}};
constexpr Layout kEnableProperties = kDisableProperties.As("evue_EnableProperties", 1062);
// 228 holds for the sub-commands without values; the one that carries two values passes a longer
// length of its own.
constexpr Layout kOvrCommand{"evue_OVRCommand", 1063, Sender::Send, 228, {I(kLayer, 0), I(kSubCommand, 1)}};
constexpr Layout kGetElementByID{"evue_AnnotationGetElementByID", 1064, Sender::Query, 228,
                                 {I(kLayer, 0), I(kIdentifier, 1)}, {RI(16)}};
constexpr Layout kCloseLayerNoSave{"evue_CloseLayerNoSave", 1065, Sender::Send, 16, {I(kLayer, 0)}};
// A short layout of its own: the second argument goes to byte 12, not to the record's identifier
// place at 200, and the answer is one integer at reply byte 16.
constexpr Layout kElementSelector{"evue_AnnotationGetElementSelector", 1091, Sender::Query, 20,
                                  {I(kLayer, 0), I(12, 1)}, {RI(16)}};
constexpr Layout kSelectorGroup{"evue_AnnotationGetSelectorGroup", 1092, Sender::Query, 20, {I(kLayer, 0)}, {RI(16)}};
// The row reads just the member count. The identifiers behind it vary in number, so the sender
// fetches them separately once it has checked that count.
constexpr Layout kSelectedIDs{"evue_AnnotationGetSelectedElementIDs", 1093, Sender::Query, 228, {I(kLayer, 0)},
                              {RI(kMembers)}};
// The sub-command that carries its two values.
constexpr int32_t kValuesSubCommand = 7;
// Sub-commands run from 0 to this one; evue_OVRCommand logs others and sends nothing.
constexpr int32_t kLastSubCommand = 17;

// ---- The geometry of an object command, as its element type reads it from the argument list

struct Geometry {
  // Filled by the read function of the element type. The pointers are the caller's own arrays and
  // text, borrowed until ObjectCommand has copied them into the command; nothing here is freed.
  int32_t style = 0;
  int32_t count = 0; // points given
  const double *xs = nullptr;
  const double *ys = nullptr;
  double point[2] = {}; // the point of the one-point types
  // Six is what an arc needs, the most of the types: two axes, orientation, two angles and the arc
  // type. A type with more values needs a larger array, as the readers store without a bounds
  // check.
  std::array<double, 6> values{};
  int32_t valueCount = 0; // values in the x slots right after the last point
  const char *text = nullptr;
  int32_t members = 0;
  const int32_t *ids = nullptr;
};

// The readers take a pointer to the argument list so that what they consume also advances the
// caller's list; ReadArc and ReadText depend on this when they go on after a shared reader. The
// order and types of the va_arg calls are the calling convention of the public functions, and a
// mismatch is undefined behaviour.
void ReadSymbol(va_list *ap, Geometry *g) {
  g->style = va_arg(*ap, int);
  g->point[0] = va_arg(*ap, double);
  g->point[1] = va_arg(*ap, double);
  g->values[0] = va_arg(*ap, double); // scale
  g->values[1] = va_arg(*ap, double); // orientation
  // Passed as an int but kept as a double, because the values travel in the x slots. BuildSymbol
  // turns it back with Whole().
  g->values[2] = va_arg(*ap, int);    // override colour
  g->valueCount = 3;
}
// The count is stored as given, possibly negative or too large; ObjectCommand clamps it before the
// arrays are read.
void ReadVertices(va_list *ap, Geometry *g) {
  g->style = va_arg(*ap, int);
  g->count = va_arg(*ap, int);
  g->xs = va_arg(*ap, const double *);
  g->ys = va_arg(*ap, const double *);
}
// Ellipse and rectangle: two axes (dimensions) and the orientation; arc: those, two angles and
// its type.
void ReadShape(va_list *ap, Geometry *g) {
  g->style = va_arg(*ap, int);
  g->point[0] = va_arg(*ap, double);
  g->point[1] = va_arg(*ap, double);
  for (int i = 0; i < 3; ++i) g->values[i] = va_arg(*ap, double);
  g->valueCount = 3;
}
// Reads the ellipse arguments first and then its own three, so an arc's slots 1 to 3 mean the same
// as an ellipse's and slots 4 to 6 follow.
void ReadArc(va_list *ap, Geometry *g) {
  ReadShape(ap, g);
  g->values[3] = va_arg(*ap, double);
  g->values[4] = va_arg(*ap, double);
  g->values[5] = va_arg(*ap, int);
  g->valueCount = 6;
}
// Style, count and the two arrays come first, as for a polyline, then the four values and the
// string. BuildText expects the values in this same order behind the last point.
void ReadText(va_list *ap, Geometry *g) {
  ReadVertices(ap, g);
  g->values[0] = va_arg(*ap, int); // alignments
  g->values[1] = va_arg(*ap, int);
  g->values[2] = va_arg(*ap, double); // scale
  g->values[3] = va_arg(*ap, double); // orientation
  g->valueCount = 4;
  g->text = va_arg(*ap, const char *);
}
// A group has no style argument and no points, just its member count and identifiers.
void ReadGroup(va_list *ap, Geometry *g) {
  g->members = va_arg(*ap, int);
  g->ids = va_arg(*ap, const int32_t *);
}

// ---- Decoding: the record as the viewer sent it, bounded by its size

// A record that cannot be decoded (short, counts out of range, a text without terminator, an
// integer value that is no int32, an element the annotation package refuses).
struct Undecodable {};

// A read-only view of a record; the bytes must outlive it. Reads go through At(), which checks the
// range first, so a short record ends in Undecodable rather than in a read past its end.
class Block {
public:
  // Null bytes count as size 0, so the first read throws instead of following the null pointer.
  Block(const unsigned char *bytes, int64_t size) : bytes_(bytes), size_(bytes ? size : 0) {}
  int32_t Int(int32_t at) const { return evue::LoadInt(At(at, 4)); }
  double Real(int32_t at) const { return evue::LoadReal(At(at, 8)); }
  double X(int32_t slot) const { return Real(kX + 8 * slot); }
  double Y(int32_t slot) const { return Real(kY + 8 * slot); }
  // A value sent as a real that stands for an int32 (truncated toward zero).
  int32_t Whole(int32_t slot) const {
    // The open bounds admit exactly the values whose truncation is an int32: -2147483648.9 becomes
    // -2147483648, while 2147483648.0 is refused. The test is written negated so that a NaN, for
    // which both comparisons are false, is refused too; converting it would be undefined.
    const double v = X(slot);
    if (!(v > -2147483649.0 && v < 2147483648.0)) throw Undecodable();
    return static_cast<int32_t>(v);
  }
  // A character field up to its NUL; without one the field is taken whole, or (terminated) refused.
  std::string Text(int32_t at, int32_t size, bool terminated = false) const {
    // The whole field must lie inside the record, even if its text ends earlier. The length search
    // is then limited to the field.
    const auto *field = reinterpret_cast<const char *>(At(at, size));
    const std::size_t n = strnlen(field, static_cast<std::size_t>(size));
    if (terminated && n == static_cast<std::size_t>(size)) throw Undecodable();
    return std::string(field, n);
  }
  // A count of 0 to most.
  int32_t Count(int32_t at, int32_t most) const {
    // Refused rather than clamped, unlike the counts of a command being sent: a wrong count in
    // received data means that the rest cannot be relied on either.
    const int32_t n = Int(at);
    if (n < 0 || n > most) throw Undecodable();
    return n;
  }

private:
  const unsigned char *At(int64_t at, int64_t size) const {
    // The sum is formed in 64 bits, so an offset near the int32 limit cannot wrap round and pass.
    // A negative record size also fails here for every field.
    if (at < 0 || at + size > size_) throw Undecodable();
    return bytes_ + at;
  }
  const unsigned char *bytes_;
  int64_t size_;
};

// What every element type's keyword list takes from the record.
struct Common {
  // Copies, because the record's fields may lack a terminator while the keyword lists need C
  // strings. Pointers from c_str() hold as long as this object, which BuildElement keeps alive
  // across the build call.
  std::string name, description, scaleUnits, positionUnits;
  int32_t scaleSys = 0, positionSys = 0, style = 0;
  // Reads all the shared fields at once, so a record too short for any of them is refused before a
  // build function runs, even if the element type would not use that field.
  explicit Common(const Block &b)
      : name(b.Text(kName, kNameSize)), description(b.Text(kDescription, kNameSize)),
        scaleUnits(b.Text(kScaleUnits, kUnitsSize)), positionUnits(b.Text(kPositionUnits, kUnitsSize)),
        scaleSys(b.Int(kScaleSys)), positionSys(b.Int(kPositionSys)), style(b.Int(kStyle)) {}
  // An empty units field becomes a null pointer in the keyword list. Name and description are
  // passed even when empty.
  const char *ScaleUnits() const { return scaleUnits.empty() ? nullptr : scaleUnits.c_str(); }
  const char *PositionUnits() const { return positionUnits.empty() ? nullptr : positionUnits.c_str(); }
};

// Deletes with no error report, since the deleter also runs while an exception unwinds.
struct BlockDeleter {
  void operator()(Efga_CoordinateBlock *block) const noexcept { efga_CoordBlockDelete(block, nullptr); }
};
using CoordBlock = std::unique_ptr<Efga_CoordinateBlock, BlockDeleter>;

// The n points of the record as a coordinate block (row 0 x, row 1 y).
CoordBlock Points(const Block &b, int32_t n) {
  lower::CalleeReport inner;
  CoordBlock block(efga_BaseCoordBlockCreate(2, n, 1, EGDA_TYPE_F64, &inner));
  // A failure of the coordinate package is treated like a bad record. The check also makes sure
  // that the first part exists before it is dereferenced below.
  if (!block || inner || block->count < 1 || !block->parts[0]) throw Undecodable();
  Egda_BaseData &part = *block->parts[0];
  for (int32_t i = 0; i < n; ++i) {
    lower::At<double>(part, 0, i) = b.X(i);
    lower::At<double>(part, 1, i) = b.Y(i);
  }
  return block;
}

using Conversion = Eant_CoordSysConversion;

// A symbol has one point in slot 0, so its values follow in x slots 1 to 3: scale, orientation,
// override colour. The keyword list is variadic: each value must have the exact type its key
// expects, and EANT_ELEMKEY_END must close the list.
Eant_Element *BuildSymbol(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  // -1 stands for no override: the flag in the list is then 0, though the colour itself is still
  // passed to keep the number of arguments.
  const int32_t colour = b.Whole(3);
  return eant_SymbolElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
      c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_SYMBOLCENTER, b.X(0), b.Y(0), EANT_ELEMKEY_SYMBOLSCALE, b.X(1),
      EANT_ELEMKEY_SYMBOLORIENTATION, b.X(2), EANT_ELEMKEY_SYMBOLDATA, c.style, EANT_ELEMKEY_OVERRIDECOLOR,
      colour != -1 ? 1 : 0, colour, EANT_ELEMKEY_END);
}
Eant_Element *BuildPolyline(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  // The count is checked before the block is created. The block stays alive through the setter
  // call and is deleted when this function returns.
  const CoordBlock points = Points(b, b.Count(kCount, EVUE_OVR_POINTS));
  return eant_PolylineElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(),
                                       EANT_ELEMKEY_DESCRIPTION, c.description.c_str(), EANT_ELEMKEY_POSITIONUNITS,
                                       c.positionSys, c.PositionUnits(), EANT_ELEMKEY_LINESTYLE, c.style,
                                       EANT_ELEMKEY_POLYLINECOORDS, 0, points.get(), EANT_ELEMKEY_END);
}
Eant_Element *BuildPolygon(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  const CoordBlock points = Points(b, b.Count(kCount, EVUE_OVR_POINTS));
  return eant_PolygonElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(),
                                      EANT_ELEMKEY_DESCRIPTION, c.description.c_str(), EANT_ELEMKEY_POSITIONUNITS,
                                      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_FILLSTYLE, c.style,
                                      EANT_ELEMKEY_POLYGONCOORDS, 0, points.get(), EANT_ELEMKEY_END);
}
// The x slots after the centre hold both axes and the orientation, as ReadShape ordered them. The
// same slots serve the rectangle, with dimensions in place of axes.
Eant_Element *BuildEllipse(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  return eant_EllipseElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
      c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_FILLSTYLE, c.style, EANT_ELEMKEY_ELLIPSECENTER, b.X(0), b.Y(0),
      EANT_ELEMKEY_ELLIPSEAXES, b.X(1), b.X(2), EANT_ELEMKEY_ELLIPSEORIENTATION, b.X(3), EANT_ELEMKEY_END);
}
Eant_Element *BuildArc(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  // Slot 6 is the last value of ReadArc. It was sent as a real, so it is range-checked and
  // truncated before it enters the list as an integer.
  const int32_t type = b.Whole(6);
  return eant_ArcElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
      c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_FILLSTYLE, c.style, EANT_ELEMKEY_ARCCENTER, b.X(0), b.Y(0),
      EANT_ELEMKEY_ARCAXES, b.X(1), b.X(2), EANT_ELEMKEY_ARCORIENTATION, b.X(3), EANT_ELEMKEY_ARCANGLES, b.X(4), b.X(5),
      EANT_ELEMKEY_ARCTYPE, type, EANT_ELEMKEY_END);
}
Eant_Element *BuildRectangle(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  return eant_RectangleElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
      c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_FILLSTYLE, c.style, EANT_ELEMKEY_RECTANGLECENTER, b.X(0), b.Y(0),
      EANT_ELEMKEY_RECTANGLEDIMENSIONS, b.X(1), b.X(2), EANT_ELEMKEY_RECTANGLEORIENTATION, b.X(3), EANT_ELEMKEY_END);
}
// One point: its origin; any other count: the text along those points. The four values follow
// the last point in x: two alignments, scale, orientation. A text therefore has at most
// EVUE_OVR_TEXT_POINTS points; more would take its values from the y array.
Eant_Element *BuildText(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  const int32_t n = b.Count(kCount, EVUE_OVR_TEXT_POINTS);
  // Here an unterminated text is refused, whereas name, description and units are then taken at
  // their full width.
  const std::string text = b.Text(kText, kTextSize, true);
  // The slots depend on the count: one point puts the alignments in slots 1 and 2, three points
  // put them in slots 3 and 4. Hence the count has to be read and checked first.
  const int32_t xAlign = b.Whole(n), yAlign = b.Whole(n + 1);
  const double scale = b.X(n + 2), orientation = b.X(n + 3);
  if (n == 1)
    return eant_TextElementSetValues(
        nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
        c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
        c.positionSys, c.PositionUnits(), EANT_ELEMKEY_TEXTSTYLE, c.style, EANT_ELEMKEY_TEXTORIGIN, b.X(0), b.Y(0),
        EANT_ELEMKEY_TEXTSCALE, scale, EANT_ELEMKEY_TEXTORIENTATION, orientation, EANT_ELEMKEY_TEXTALIGNMENT, xAlign,
        yAlign, EANT_ELEMKEY_TEXT, 0, text.c_str(), EANT_ELEMKEY_END);
  const CoordBlock points = Points(b, n);
  return eant_TextElementSetValues(
      nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(), EANT_ELEMKEY_DESCRIPTION,
      c.description.c_str(), EANT_ELEMKEY_SCALEUNITS, c.scaleSys, c.ScaleUnits(), EANT_ELEMKEY_POSITIONUNITS,
      c.positionSys, c.PositionUnits(), EANT_ELEMKEY_TEXTSTYLE, c.style, EANT_ELEMKEY_TEXTCOORDS, 0, points.get(),
      EANT_ELEMKEY_TEXTSCALE, scale, EANT_ELEMKEY_TEXTORIENTATION, orientation, EANT_ELEMKEY_TEXTALIGNMENT, xAlign,
      yAlign, EANT_ELEMKEY_TEXT, 0, text.c_str(), EANT_ELEMKEY_END);
}
// The members are not part of the element built here. Decode copies them from the record and hands
// them out beside the element.
Eant_Element *BuildGroup(const Block &, const Common &c, Conversion *conversion, Eerr_ErrorReport **err) {
  return eant_GroupElementSetValues(nullptr, nullptr, conversion, err, EANT_ELEMKEY_NAME, c.name.c_str(),
                                    EANT_ELEMKEY_DESCRIPTION, c.description.c_str(), EANT_ELEMKEY_END);
}

// ---- The element types of overlay objects, by code: how a command reads and lays out their
// values, the length it sends, and how callback data become their element.
struct ObjectType {
  // Reads the type's variable arguments; it must take them in the order the caller of the create
  // and replace functions passes them.
  void (*read)(va_list *ap, Geometry *g);
  // Also the limit the given count is clamped to; points beyond it are dropped without a message.
  int32_t points;       // points sent at most; 0: the one point of g.point
  bool styled, texted, grouped;
  int32_t base;         // length: base + perPoint x points + perMember x members
  int32_t perPoint, perMember;
  int32_t replaceLength; // -1: as create
  Eant_Element *(*build)(const Block &b, const Common &c, Conversion *conversion, Eerr_ErrorReport **err);
};
// Indexed by the element type code, so the order of the rows is part of the protocol and a new
// type goes at the end. The bases reach 4 bytes past the last field used: a one-point type ends
// with y slot 0 at 1024 + 8 = 1032, giving 1036. A text ends at 2080, giving 2084 whatever its
// point count, as the text lies behind both arrays.
constexpr std::array<ObjectType, 8> kObjectTypes{{
    {ReadSymbol, 0, true, false, false, 1036, 0, 0, -1, BuildSymbol},
    {ReadVertices, EVUE_OVR_POINTS, true, false, false, 1028, 8, 0, -1, BuildPolyline},
    {ReadVertices, EVUE_OVR_POINTS, true, false, false, 1028, 8, 0, -1, BuildPolygon},
    {ReadShape, 0, true, false, false, 1036, 0, 0, -1, BuildEllipse},
    {ReadArc, 0, true, false, false, 1036, 0, 0, -1, BuildArc},
    {ReadShape, 0, true, false, false, 1036, 0, 0, -1, BuildRectangle},
    {ReadText, EVUE_OVR_TEXT_POINTS, true, true, false, 2084, 0, 0, -1, BuildText},
    {ReadGroup, 0, false, false, true, 2088, 0, 4, 228, BuildGroup},
}};
// One row is grouped and one is texted, so these two checks fix the codes of the group and the
// text to their rows; the other codes rest on the order alone.
static_assert(kObjectTypes[EVUE_OVR_GROUP].grouped && kObjectTypes[EVUE_OVR_TEXT].texted);

// Null for an unknown code. A sender then still makes a command with the header fields, while the
// decoder refuses the record.
const ObjectType *FindType(int32_t type) {
  return type >= 0 && type < static_cast<int32_t>(kObjectTypes.size()) ? &kObjectTypes[static_cast<std::size_t>(type)]
                                                                         : nullptr;
}

// With a limit of 10, -3 gives 0 and 12 gives 10.
int32_t Clamp(int32_t value, int32_t most) { return value < 0 ? 0 : value > most ? most : value; }

// Fills an object command (create or replace) and returns it, or none when the values lack their
// arrays (nothing is written).
std::optional<Command> ObjectCommand(Evue_Connection *connection, const Layout &layout, bool create, int32_t layer,
                                     int32_t identifier, const char *name, const char *description,
                                     int32_t scaleSys, const char *scaleUnits, int32_t positionSys,
                                     const char *positionUnits, int32_t type, va_list *ap) {
  // Same order as the argument places in Object(). The list is a named variable because both
  // Command constructions below use it, and its elements live as long as it does.
  const std::initializer_list<evue::Value> header = {layer,       identifier, name,        description, scaleSys,
                                                     scaleUnits,  positionSys, positionUnits, type};
  const ObjectType *t = FindType(type);
  // For an unknown type the arguments after it cannot be interpreted, so none are read. The
  // command gets just the header fields and an explicit length of 0.
  if (!t) return std::optional<Command>(std::in_place, connection, layout, header, 0);
  Geometry g;
  t->read(ap, &g);
  // One-point types count as one point, which puts their values from x slot 1 on. A group gets 1
  // here as well, but its perPoint is 0 and it returns before the points are written.
  const int32_t n = t->points ? Clamp(g.count, t->points) : 1;
  const int32_t m = t->grouped ? Clamp(g.members, EVUE_OVR_MEMBERS) : 0;
  // Must come before the Command is constructed, since its constructor already writes into the
  // command area. Null arrays are accepted when the clamped count is 0.
  if ((t->points && n > 0 && (!g.xs || !g.ys)) || (m > 0 && !g.ids)) return std::nullopt;
  // Creating a polyline of 3 points gives 1028 + 8 x 3 = 1052; creating a group of 5 members gives
  // 2088 + 4 x 5 = 2108. Replacing a group uses 228 whatever its member count.
  const int32_t length =
      !create && t->replaceLength >= 0 ? t->replaceLength : t->base + t->perPoint * n + t->perMember * m;
  std::optional<Command> command(std::in_place, connection, layout, header, length);
  evue::CommandWriter &w = command->Writer();
  if (t->styled) w.Int(kStyle, g.style);
  if (t->grouped) {
    w.Int(kMembers, m);
    for (int32_t i = 0; i < m; ++i) w.Int(kMemberIds + 4 * i, g.ids[i]);
    // A group ends here: it has no count, points, values or text to lay out.
    return command;
  }
  w.Int(kCount, n);
  for (int32_t i = 0; i < n; ++i) {
    w.Real(kX + 8 * i, t->points ? g.xs[i] : g.point[0]);
    w.Real(kY + 8 * i, t->points ? g.ys[i] : g.point[1]);
  }
  // The values continue in x right behind the points and y gets nothing for them. For a text of 2
  // points they go to slots 2 to 5, that is bytes 240, 248, 256 and 264, where BuildText looks for
  // them. Integers travel as reals too.
  for (int32_t k = 0; k < g.valueCount; ++k) w.Real(kX + 8 * (n + k), g.values[static_cast<std::size_t>(k)]);
  // At most one character less than the field, so the NUL always fits, which BuildText insists on
  // when such a record comes back. A longer text is sent empty.
  if (t->texted) evue::PutFitting(w, kText, kTextSize, kTextSize - 1, g.text);
  return command;
}

// The member identifiers of a record, copied.
lower::HeapPtr<int32_t> Identifiers(const Block &b, int32_t *count) {
  const int32_t m = b.Count(kMembers, EVUE_OVR_MEMBERS);
  // At least one element is allocated, so an empty group also gets a non-null pointer. Decode
  // relies on that to tell a group without members from an element that is no group.
  lower::HeapPtr<int32_t> ids(static_cast<int32_t *>(emsc_HeapMalloc(sizeof(int32_t) * static_cast<std::size_t>(m ? m : 1))));
  if (!ids) throw std::bad_alloc();
  for (int32_t i = 0; i < m; ++i) ids.get()[i] = b.Int(kMemberIds + 4 * i);
  *count = m;
  return ids;
}

// The free function wants the address of the pointer; the deleter gives it that of its own
// parameter.
struct ConversionDeleter {
  void operator()(Eant_CoordSysConversion *conversion) const noexcept { eant_CoordSysConversionFree(&conversion); }
};

// The element the record describes, detached, with the record's identifier; throws Undecodable.
Eant_Element *BuildElement(const Block &b, Eant_AnnotationInfo *info) {
  const ObjectType *t = FindType(b.Int(kType));
  if (!t) throw Undecodable();
  // Read before the conversion is created, so a record too short for the shared fields costs no
  // further work.
  const Common common(b);
  const int32_t identifier = b.Int(kIdentifier);
  lower::CalleeReport inner;
  // Scales of 1, offsets of 0 and the same unit name on both sides: the coordinates reach the
  // element as the record holds them. The conversion is needed for the build call alone and is
  // freed on return.
  std::unique_ptr<Eant_CoordSysConversion, ConversionDeleter> conversion(
      eant_CoordSysConversionSetValues(nullptr, 1.0, 1.0, 1.0, 1.0, 0.0, 0.0, "other", "other", &inner));
  if (!conversion) throw std::bad_alloc();
  conversion->fakeDrawing = info ? info->fakeDrawing : nullptr;
  Eant_Element *element = t->build(b, common, conversion.get(), &inner);
  // An element may come back together with a report; it is then freed here, since the exception
  // leaves nobody else to own it.
  if (inner || !element) {
    if (element) eant_ElementListFree(&element);
    throw Undecodable();
  }
  // Set last because the keyword lists of the build functions carry no identifier. The caller owns
  // the element from here on.
  element->id = identifier;
  return element;
}

// Both users of the decoder report under this name, so evue_AnnotationGetElementByID also shows it
// when the record it fetched cannot be decoded.
constexpr const char *kDecoder = "evue_AnnotationCallbackDataGet";
constexpr const char *kUndecodable = "Error getting callback data";

// Chooses what to release by the kind alone, so it must agree with the words Decode fills for that
// kind. A kind added to one of the two needs the matching change in the other.
void FreeData(Evue_AnnotationCallbackData *data) {
  const int32_t kind = data->kind;
  if (kind == EVUE_OVR_KIND_IDENTIFIERS) {
    // The count in word1 is a plain number and needs no release.
    emsc_HeapFree(data->word2.identifiers);
  } else if (kind >= EVUE_OVR_KIND_FIRST && kind <= EVUE_OVR_KIND_LAST && kind != 22 && kind != 23 && kind != 27) {
    emsc_HeapFree(data->word3.identifiers); // a group's members
    // An element of the kept kind is not freed with the data: it stays with whoever received the
    // data.
    if (kind != EVUE_OVR_KIND_KEPT && data->word1.element) eant_ElementListFree(&data->word1.element);
  }
  emsc_HeapFree(data);
}
struct DataDeleter {
  void operator()(Evue_AnnotationCallbackData *data) const noexcept { FreeData(data); }
};

Evue_AnnotationCallbackData *Decode(const Block &b, Eant_AnnotationInfo *info) {
  const int32_t kind = b.Int(kKind);
  std::unique_ptr<Evue_AnnotationCallbackData, DataDeleter> data(
      static_cast<Evue_AnnotationCallbackData *>(emsc_HeapMalloc(sizeof(Evue_AnnotationCallbackData))));
  if (!data) throw std::bad_alloc();
  // The zeroed kind matters as much as the zeroed words: if decoding throws below, the deleter
  // sees kind 0 and not a half-filled kind whose words it would try to release.
  std::memset(data.get(), 0, sizeof *data);
  // The kind is set once the words it owns are in place.
  switch (kind) {
  case 22:
  case 23:
  case 27: data->word1.value = b.Int(kIdentifier); break;
  case EVUE_OVR_KIND_IDENTIFIERS: {
    int32_t m = 0;
    // Held by its own pointer until the words are set. From release() on, the data owns the array.
    lower::HeapPtr<int32_t> ids = Identifiers(b, &m);
    data->word1.value = m;
    data->word2.identifiers = ids.release();
    break;
  }
  case 21:
  case 24:
  case 25:
  case EVUE_OVR_KIND_KEPT: {
    int32_t m = 0;
    lower::HeapPtr<int32_t> ids;
    // Taken before the element is built. Were it the other way round, a bad member count would
    // throw while word1 already held an element and the kind was still 0, and the element would
    // leak.
    if (b.Int(kType) == EVUE_OVR_GROUP) ids = Identifiers(b, &m);
    data->word1.element = BuildElement(b, info);
    // Non-null for a group even with no members. For other types word2 and word3 stay zero.
    if (ids) {
      data->word2.value = m;
      data->word3.identifiers = ids.release();
    }
    break;
  }
  // Other kinds are passed on with the kind alone, all words zero; they are no decoding error.
  default: break;
  }
  data->kind = kind;
  return data.release();
}

void Log(const char *function, const char *what, int32_t value) {
  lower::LogMessage(1, nullptr, "%s: %s %d is not known; nothing was sent", function, what, value);
}

} // namespace

extern "C" {

// Returns the identifier from the viewer's reply, or 0 for a null connection, missing arrays, or a
// failed command or reply. Errors are not reported to the caller, so 0 is the one sign of failure.
int32_t evue_CreateOVRObject(Evue_Connection *connection, int32_t layer, int32_t identifier, const char *name,
                             const char *description, int32_t scaleSys, const char *scaleUnits, int32_t positionSys,
                             const char *positionUnits, int32_t type, ...) try {
  if (!connection) return 0;
  va_list ap;
  va_start(ap, type);
  // The list is passed by address and read completely inside the call, so it can be ended right
  // after; the returned command already holds copies of the values.
  std::optional<Command> command = ObjectCommand(connection, kCreateObject, true, layer, identifier, name, description,
                                                 scaleSys, scaleUnits, positionSys, positionUnits, type, &ap);
  va_end(ap);
  int32_t made = 0;
  // Ask() writes its outs when all reply fields were read, so a failure leaves the 0 in place.
  if (command) command->Ask({&made}, nullptr);
  return made;
} TAVIRON_GUARD_QUIET(0)

void evue_ReplaceOVRObject(Evue_Connection *connection, int32_t layer, int32_t identifier, const char *name,
                           const char *description, int32_t scaleSys, const char *scaleUnits, int32_t positionSys,
                           const char *positionUnits, int32_t type, ...) try {
  if (!connection) return;
  va_list ap;
  va_start(ap, type);
  // The false selects the replace length where the type has one, which at present is the group.
  std::optional<Command> command = ObjectCommand(connection, kReplaceObject, false, layer, identifier, name,
                                                 description, scaleSys, scaleUnits, positionSys, positionUnits, type, &ap);
  va_end(ap);
  if (command) command->Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_SelectOvrObject(Evue_Connection *connection, int32_t layer, int32_t identifier) try {
  // The temporary command writes its fields on construction and is sent in the same expression. A
  // null connection does nothing, and a failed send is dropped.
  if (connection) Command(connection, kSelectObject, {layer, identifier}).Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_DeselectOvrObject(Evue_Connection *connection, int32_t layer, int32_t identifier) try {
  if (connection) Command(connection, kDeselectObject, {layer, identifier}).Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_SelectObjectByArea(Evue_Connection *connection, int32_t layer, int32_t mode, double x0, double y0, double x1,
                             double y1, double x2, double y2, double x3, double y3) try {
  if (!connection) return;
  const double points[4][2] = {{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}};
  // Mode 0 selects at a point, mode 1 inside four corners.
  constexpr int32_t kPointsOfMode[2] = {1, 4};
  // Checked before the table is indexed and before a command is constructed, so a refused mode
  // leaves the command area as it was.
  if (mode != 0 && mode != 1) return Log(kSelectByArea.function, "selection mode", mode);
  const int32_t n = kPointsOfMode[mode];
  // Mode 0 sends 1036 bytes and uses the first point alone; mode 1 sends 1028 + 32 = 1060 with all
  // four corners.
  Command command(connection, kSelectByArea, {layer, mode}, 1028 + 8 * n);
  command.Writer().Int(kCount, n);
  for (int32_t i = 0; i < n; ++i) command.Writer().Real(kX + 8 * i, points[i][0]).Real(kY + 8 * i, points[i][1]);
  command.Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_DisableProperties(Evue_Connection *connection, int32_t layer) try {
  if (connection) Command(connection, kDisableProperties, {layer}).Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_EnableProperties(Evue_Connection *connection, int32_t layer) try {
  if (connection) Command(connection, kEnableProperties, {layer}).Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

void evue_OVRCommand(Evue_Connection *connection, int32_t layer, int32_t subCommand, int32_t value1,
                     int32_t value2) try {
  if (!connection) return;
  if (subCommand < 0 || subCommand > kLastSubCommand) return Log(kOvrCommand.function, "sub-command", subCommand);
  // The two values are ignored for these sub-commands, whatever the caller passed.
  if (subCommand != kValuesSubCommand) return (void)Command(connection, kOvrCommand, {layer, subCommand}).Go(nullptr);
  // 228 plus two reals of 8 bytes. The integer values travel as reals in x slots 0 and 1.
  Command command(connection, kOvrCommand, {layer, subCommand}, 244);
  command.Writer().Real(kX, value1).Real(kX + 8, value2);
  command.Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

Eant_Element *evue_AnnotationGetElementByID(Evue_Connection *connection, int32_t layer, Eant_AnnotationInfo *info,
                                            int32_t identifier, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!evue::Usable(connection, kGetElementByID.function, err)) return nullptr;
  int32_t found = 0;
  if (!Command(connection, kGetElementByID, {layer, identifier}).Ask({&found}, err)) return nullptr;
  // The query itself worked but the viewer answered 0 for the element; this gets its own message,
  // distinct from a failed command.
  if (!found) {
    lower::Report(err, kGetElementByID.function, 1, "Error getting requested element from viewer");
    return nullptr;
  }
  // The record starts at reply byte 8.
  const evue::ReplyReader reply(connection);
  try {
    // The record is decoded in place in the connection's reply area, so no other command may run
    // on this connection between the query above and this call. The header is taken off both the
    // start and the size, which keeps the bounds check at the true end of the reply.
    return BuildElement(Block(connection->reply + evue::kHeaderSize, reply.Size() - evue::kHeaderSize), info);
  } catch (const Undecodable &) {
    lower::Report(err, kDecoder, 1, kUndecodable);
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

void evue_CloseLayerNoSave(Evue_Connection *connection, int32_t layer) try {
  if (connection) Command(connection, kCloseLayerNoSave, {layer}).Go(nullptr);
} TAVIRON_GUARD_QUIET_VOID

int32_t evue_AnnotationGetElementSelector(Evue_Connection *connection, int32_t layer, int32_t identifier,
                                          Eerr_ErrorReport **err) try {
  lower::Clear(err);
  int32_t selector = 0;
  // An unusable connection is reported by the check and a failed query by Ask(); in both cases the
  // 0 set above is returned.
  if (evue::Usable(connection, kElementSelector.function, err))
    Command(connection, kElementSelector, {layer, identifier}).Ask({&selector}, err);
  return selector;
} TAVIRON_GUARD(err, 0)

int32_t evue_AnnotationGetSelectorGroup(Evue_Connection *connection, int32_t layer, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  int32_t group = 0;
  if (evue::Usable(connection, kSelectorGroup.function, err))
    Command(connection, kSelectorGroup, {layer}).Ask({&group}, err);
  return group;
} TAVIRON_GUARD(err, 0)

int32_t *evue_AnnotationGetSelectedElementIDs(Evue_Connection *connection, int32_t layer, int32_t *count,
                                              Eerr_ErrorReport **err) try {
  lower::Clear(err);
  // Cleared before the first return, so a null result comes with a count of 0.
  if (count) *count = 0;
  if (!evue::Usable(connection, kSelectedIDs.function, err)) return nullptr;
  int32_t n = 0;
  // An empty selection also returns null, but without a report; the caller tells it from a failure
  // by the error.
  if (!Command(connection, kSelectedIDs, {layer}).Ask({&n}, err) || n == 0) return nullptr;
  int32_t *ids = nullptr;
  // The count comes from the viewer and sizes the read below, so one the record could not hold is
  // reported as a failed read before anything is allocated.
  if (n < 0 || n > EVUE_OVR_MEMBERS) {
    evue::ReportReadError(err);
    return nullptr;
  }
  if (!evue::ReadInts(evue::ReplyReader(connection), kMemberIds, n, &ids, err)) return nullptr;
  // Set after the read succeeded, so the count is non-zero just when there is an array. The caller
  // takes over the array.
  if (count) *count = n;
  return ids;
} TAVIRON_GUARD(err, nullptr)

Evue_AnnotationCallbackData *evue_AnnotationCallbackDataGet(const void *block, int32_t size, Eant_AnnotationInfo *info,
                                                            Eerr_ErrorReport **err) try {
  lower::Clear(err);
  try {
    // A null block or a negative size needs no check of its own: the first read in Decode then
    // throws Undecodable, which becomes the report below. The result is released with
    // evue_AnnotationCallbackDataFree.
    return Decode(Block(static_cast<const unsigned char *>(block), size), info);
  } catch (const Undecodable &) {
    lower::Report(err, kDecoder, 1, kUndecodable);
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

void evue_AnnotationCallbackDataFree(Evue_AnnotationCallbackData **data) try {
  // The caller's pointer is cleared after the release, so a second call with the same variable
  // returns here.
  if (!data || !*data) return;
  FreeData(*data);
  *data = nullptr;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
