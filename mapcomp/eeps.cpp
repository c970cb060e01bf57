// Encapsulated PostScript: the header comments, the five procsets of the prolog, the setup and
// the trailer. Each procset's initialize binds the executable entries of its dictionary on one
// line of its own (the only lines holding "bind"), which the unbound header leaves out.
#include "eeps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "efio.h"
#include "egda_points.h"
#include "etim.h"
#include "guard.h"

namespace {

namespace lower = taviron::lower;

// The packed-array procset: packed arrays for interpreters that lack them.
constexpr std::string_view kPackedArray = R"(%%BeginResource: procset Adobe_packedarray 2.0 0
%%Version: 2.0 
userdict /Adobe_packedarray 5 dict dup begin put
/initialize
{
/packedarray where
{ pop }
{
Adobe_packedarray
{
dup xcheck { bind } if
1 index dup /initialize eq exch /terminate eq or
{ pop pop }
{ userdict 3 1 roll put }
ifelse
} forall
}
ifelse
} def
/terminate
{
} def
/packedarray
{
array astore readonly
} def
/setpacking
{
pop
} def
/currentpacking
{
false
} def
currentdict readonly pop end
%%EndResource
Adobe_packedarray /initialize get exec
)";

// The CMYK procset: CMYK colour for interpreters that have only RGB.
constexpr std::string_view kCmykColor = R"(%%BeginResource: procset Adobe_cmykcolor 1.1 0
%%Version: 1.1 
userdict /Adobe_cmykcolor 4 dict dup begin put
/initialize
{
/setcmykcolor where
{ pop }
{
userdict /Adobe_cmykcolor_vars 2 dict dup begin put
/_setrgbcolor /setrgbcolor load def
/_currentrgbcolor /currentrgbcolor load def
end
Adobe_cmykcolor
{
dup xcheck { bind } if
1 index dup /initialize eq exch /terminate eq or
{ pop pop }
{ userdict 3 1 roll put }
ifelse
} forall
}
ifelse
} def
/terminate
{
} def
/setcmykcolor
{
1 sub 4 1 roll
3 { 3 index add neg dup 0 lt { pop 0 } if 3 1 roll } repeat
Adobe_cmykcolor_vars /_setrgbcolor get exec
pop
} def
/currentcmykcolor
{
Adobe_cmykcolor_vars /_currentrgbcolor get exec
3 { 1 sub neg 3 1 roll } repeat
0
} def
currentdict readonly pop end
%%EndResource
)";

// The character-show procset: cshow for interpreters that lack it.
constexpr std::string_view kCshow = R"(%%BeginResource: procset Adobe_cshow 1.1 0
%%Version: 1.1 
userdict /Adobe_cshow 3 dict dup begin put
/initialize
{
/cshow where
{ pop }
{
userdict /Adobe_cshow_vars 1 dict dup begin put
/_cshow {} def
end
Adobe_cshow
{
dup xcheck { bind } if
1 index dup /initialize eq exch /terminate eq or
{ pop pop }
{ userdict 3 1 roll put }
ifelse
} forall
}
ifelse
} def
/terminate
{
} def
/cshow
{
exch Adobe_cshow_vars exch /_cshow exch put
{
dup ( ) dup 0 4 -1 roll put
stringwidth
Adobe_cshow_vars /_cshow get exec
} forall
} def
currentdict readonly pop end
%%EndResource
)";

// The custom-colour procset: named colours given by their CMYK values and a tint.
constexpr std::string_view kCustomColor = R"(%%BeginResource: procset Adobe_customcolor 1.0 0
%%Version: 1.0 
userdict /Adobe_customcolor 5 dict dup begin put
/initialize
{
/setcustomcolor where
{ pop }
{
Adobe_customcolor
{
dup xcheck { bind } if
1 index dup /initialize eq exch /terminate eq or
{ pop pop }
{ userdict 3 1 roll put }
ifelse
} forall
}
ifelse
} def
/terminate
{
} def
/findcmykcustomcolor
{
5 array astore
} def
/setcustomcolor
{
exch aload pop pop
4 { 4 index mul 4 1 roll } repeat
5 -1 roll pop
setcmykcolor
} def
/setoverprint
{
pop
} def
currentdict readonly pop end
%%EndResource
)";

// The drawing procset, up to its open dictionary; the two sizes are printed into it.
constexpr std::string_view kDrawingOpen = R"(%%BeginResource: procset Adobe_IllustratorA_AI3 1.0 2
%%Version: 1.0 
currentpacking true setpacking
)";

// Its body: the variables live in their own dictionary, above the operators' while a page is
// drawn, and are written with ddef.
constexpr std::string_view kDrawingInitialize = R"(% initialize
/initialize
{
Adobe_IllustratorA_AI3 begin
Adobe_IllustratorA_AI3
{
dup xcheck { bind } if
pop pop
} forall
)";

// The text begins inside /initialize: its first five definitions go into the variables' dictionary
// that WriteHeader opens just before it, and the lone "} def" ends that procedure. The operators g
// and k only store a colour procedure in _fc, G and K one in _sc; it runs when a path is painted.
// Painting goes between gsave and grestore, so the path survives for N, which clips to it if W has
// set _doClip and then clears both. Where setstrokeadjust is missing, m snaps its point: device
// 10.4 goes to 10.15, 10 and then 10.25. A flatness of 0 means the one kept in cf.
constexpr std::string_view kDrawingBody = R"(/_doClip 0 def
/_fc { 0 setgray } def
/_sc { 0 setgray } def
/_sv null def
/cf currentflat def
} def
% paint operands: _doClip (a clip is pending), _fc and _sc (the fill and stroke colours)
% cf: the flatness in effect when the page began, kept in the variables
% typography operands
/Tx
{
} def
/Tj
{
} def
/CRender
{
} def
% page save variable: _sv, kept in the variables
% color operands
/terminate
{
currentdict Adobe_IllustratorA_AI3_vars eq { end end } if
} def
% definition operators
/_ null def
/ddef
{
Adobe_IllustratorA_AI3_vars 3 1 roll put
} def
/xput
{
dup load dup length exch maxlength eq
{ dup dup load dup length 2 mul dict copy def } if
load begin def end
} def
/npop
{
{ pop } repeat
} def
% marking operators
/sw
{
dup length exch stringwidth
exch 5 -1 roll 3 index mul add
4 1 roll 3 1 roll mul add
} def
/swj
{
6 -3 roll pop pop pop sw
} def
/ss
{
_fc ashow
} def
/jss
{
_fc awidthshow
} def
% text path operators
/sp
{
3 1 roll pop pop false charpath
} def
/jsp
{
6 1 roll 5 npop false charpath
} def
% path construction operators
/pl
{
transform 0.25 sub round 0.25 add exch 0.25 sub round 0.25 add exch itransform
} def
/c
{
curveto
} def
/C /c load def
/v
{
currentpoint 6 2 roll curveto
} def
/V /v load def
/y
{
2 copy curveto
} def
/Y /y load def
/l
{
lineto
} def
/L /l load def
/m
{
/setstrokeadjust where { pop } { pl } ifelse moveto
} def
% graphic state operators
/d
{
setdash
} def
/i
{
dup 0 eq { pop cf } if setflat
} def
/j
{
setlinejoin
} def
/J
{
setlinecap
} def
/M
{
setmiterlimit
} def
/w
{
setlinewidth
} def
% path painting operators
/H
{
N
} def
/h
{
closepath N
} def
/N
{
_doClip 1 eq { clip /_doClip 0 ddef } if newpath
} def
/n
{
closepath N
} def
/F
{
gsave _fc fill grestore N
} def
/f
{
closepath F
} def
/S
{
gsave _sc stroke grestore N
} def
/s
{
closepath S
} def
/B
{
gsave _fc fill grestore S
} def
/b
{
closepath B
} def
/W
{
/_doClip 1 ddef
} def
% group operators
/u
{
} def
/U
{
} def
/q
{
gsave
} def
/Q
{
grestore
} def
/D
{
pop
} def
% place operators
/`
{
/_sv save ddef
concat
userdict /showpage {} put
0 setgray 0 setlinecap 1 setlinewidth 0 setlinejoin 10 setmiterlimit [] 0 setdash
newpath
} def
/~
{
_sv restore
} def
% color operators
/O
{
pop
} def
/R
{
pop
} def
/g
{
/_gf exch ddef /_fc { _gf setgray } ddef
} def
/G
{
/_gs exch ddef /_sc { _gs setgray } ddef
} def
/k
{
4 array astore /_kf exch ddef /_fc { _kf aload pop setcmykcolor } ddef
} def
/K
{
4 array astore /_ks exch ddef /_sc { _ks aload pop setcmykcolor } ddef
} def
/x
{
pop pop k
} def
/X
{
pop pop K
} def
% locked object operator
/A
{
pop
} def
)";

// Copies PostScript text to the stream line by line, so that single lines can be left out when
// bind is false. The text goes through as an argument and never as the format, because its percent
// signs would otherwise be read as conversions.
void Write(FILE *stream, std::string_view text, bool bind) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The line keeps its line end, so it is at least one character long and the loop always
    // advances; a last line without a line end is taken whole.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // Dropping the whole line "dup xcheck { bind } if" is sound because it leaves the operand
    // stack as it found it: the key and value that forall pushed are still there for the lines
    // after it. The search needs a blank on both sides of the word, so a new binding line must be
    // written the same way.
    if (!bind && line.find(" bind ") != std::string_view::npos) continue;
    // The view is a slice with no terminating null, so the precision has to bound what is printed.
    efio_Fprintf(stream, "%.*s", static_cast<int>(line.size()), line.data());
  }
}

// A coordinate truncated toward zero, held within the range of int.
int Truncated(double value) {
  // Converting a NaN or an out-of-range double to int is undefined in C++, so these cases are
  // settled before the cast.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  // The lowest int is written as a difference because 2147483648 does not fit an int as a literal.
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// A caller's text as the rest of one comment line: a line end or a form feed inside it would end
// the comment and put the remainder in the document as PostScript, so each becomes a blank.
std::string CommentText(const char *text) {
  // A null text gives an empty comment. Each replaced character becomes one blank, so the length
  // stays the same: "A", a line end and "showpage" come out as "A showpage".
  std::string line = text ? text : "";
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r' || c == '\f'; }, ' ');
  return line;
}

// Writes everything up to the still open dictionary of the drawing procset. The caller may add
// definitions of its own there, for which extra reserves room, and eeps_Setup must follow to close
// it.
void WriteHeader(FILE *stream, const char *creator, const char *title, const Egda_BaseData *box,
                 int32_t extra, bool bind) {
  if (!stream) return;
  // The box stays 0 0 0 0 when the given data cannot be viewed as points or holds fewer than two.
  int corners[4] = {};
  lower::PointView points;
  if (lower::ViewPoints(box, points) && points.n >= 2) {
    // Point 0 is printed first and point 1 second, as given; nothing here sorts them, so the
    // caller passes the lower left corner before the upper right one.
    corners[0] = Truncated(points.X(0));
    corners[1] = Truncated(points.Y(0));
    corners[2] = Truncated(points.X(1));
    corners[3] = Truncated(points.Y(1));
  }
  const Etim_Time now = std::time(nullptr);
  // In these formats each doubled percent sign prints one: four give the "%%" of a structuring
  // comment, two give the single "%" of the AI3 lines.
  efio_Fprintf(stream, "%%!PS-Adobe-3.0 EPSF-3.0\n");
  efio_Fprintf(stream, "%%%%Creator: %s\n", CommentText(creator).c_str());
  efio_Fprintf(stream, "%%%%Title: %s\n", CommentText(title).c_str());
  // This format has no line end of its own, unlike its neighbours; the break before the next
  // comment has to come with the converted time.
  efio_Fprintf(stream, "%%%%CreationDate: %s", etim_TimeConvert(&now));
  efio_Fprintf(stream, "%%%%BoundingBox: %d %d %d %d\n", corners[0], corners[1], corners[2], corners[3]);
  efio_Fprintf(stream, "%%%%DocumentProcessColors: Black\n");
  efio_Fprintf(stream, "%%%%DocumentSuppliedResources: procset Adobe_packedarray 2.0 0\n");
  efio_Fprintf(stream, "%%%%+ procset Adobe_cmykcolor 1.1 0\n");
  efio_Fprintf(stream, "%%%%+ procset Adobe_cshow 1.1 0\n");
  efio_Fprintf(stream, "%%%%+ procset Adobe_customcolor 1.0 0\n");
  efio_Fprintf(stream, "%%%%+ procset Adobe_IllustratorA_AI3 1.0 1\n");
  efio_Fprintf(stream, "%%AI3_ColorUsage: Black&White\n");
  efio_Fprintf(stream, "%%AI3_TemplateBox: 306 396 306 396\n");
  efio_Fprintf(stream, "%%AI3_TileBox: 30 31 582 761\n");
  efio_Fprintf(stream, "%%%%EndComments\n\n");
  efio_Fprintf(stream, "%%%%BeginProlog\n");
  // This procset must come first: its text ends by running its own initialize, and the drawing
  // procset below already calls currentpacking and setpacking while the prolog is read. The other
  // procsets wait for eeps_Setup.
  Write(stream, kPackedArray, bind);
  Write(stream, kCmykColor, bind);
  Write(stream, kCshow, bind);
  Write(stream, kCustomColor, bind);
  // Leaves the former packing mode on the operand stack, where it stays until the setpacking of
  // eeps_Setup takes it back.
  Write(stream, kDrawingOpen, bind);
  // Room for the caller's entries: a negative count asks for none, and a size stays an int.
  const int entries = std::clamp<int32_t>(extra, 0, INT32_MAX - 61);
  // "dup begin put" both stores the dictionary in userdict and leaves it open for the definitions
  // that follow. An extra of 10 gives sizes 71 and 67, one of -5 gives 61 and 57.
  efio_Fprintf(stream, "userdict /Adobe_IllustratorA_AI3 %d dict dup begin put\n", entries + 61);
  Write(stream, kDrawingInitialize, bind);
  // This line lands within the body of /initialize, so the variables' dictionary is made when that
  // procedure runs, not while the prolog is read.
  efio_Fprintf(stream, "userdict /Adobe_IllustratorA_AI3_vars %d dict dup begin put\n", entries + 57);
  Write(stream, kDrawingBody, bind);
}

} // namespace

extern "C" {

void eeps_Header(FILE *stream, const char *creator, const char *title, const Egda_BaseData *box,
                 int32_t extra) try {
  WriteHeader(stream, creator, title, box, extra, true);
} TAVIRON_GUARD_QUIET_VOID

void eeps_HeaderNoBind(FILE *stream, const char *creator, const char *title, const Egda_BaseData *box,
                       int32_t extra) try {
  // Without bind the operator names in the procedures are looked up at each run, so a later
  // redefinition of one of them takes effect.
  WriteHeader(stream, creator, title, box, extra, false);
} TAVIRON_GUARD_QUIET_VOID

void eeps_Setup(FILE *stream) try {
  if (!stream) return;
  // Closes the dictionary that the header left open and makes it read-only, so the caller's own
  // definitions must be written before this call.
  efio_Fprintf(stream, "currentdict readonly pop end\n");
  efio_Fprintf(stream, "setpacking\n");
  efio_Fprintf(stream, "%% annotate page operator\n");
  // Defined after the procset's dictionary is closed, so it does not land there. It does nothing
  // by itself; the trailer runs it just before showpage.
  efio_Fprintf(stream, "/annotatepage\n");
  efio_Fprintf(stream, "{\n");
  efio_Fprintf(stream, "} def\n");
  efio_Fprintf(stream, "%%%%EndResource\n");
  efio_Fprintf(stream, "%%%%EndProlog\n\n");
  efio_Fprintf(stream, "%%%%BeginSetup\n");
  efio_Fprintf(stream, "Adobe_cmykcolor /initialize get exec\n");
  efio_Fprintf(stream, "Adobe_cshow /initialize get exec\n");
  efio_Fprintf(stream, "Adobe_customcolor /initialize get exec\n");
  // Runs last because it leaves two dictionaries on the dictionary stack, the operators' and above
  // it the variables'. The short operators below and in the drawing are found through them.
  efio_Fprintf(stream, "Adobe_IllustratorA_AI3 /initialize get exec\n");
  efio_Fprintf(stream, "%%%%EndSetup\n\n");
  // A, R and D only drop their operand; G makes the stroke black, and the line after it sets the
  // starting flatness, caps, joins, width, miter limit and solid dash.
  efio_Fprintf(stream, "0 A\n");
  efio_Fprintf(stream, "0 R\n");
  efio_Fprintf(stream, "0 G\n");
  efio_Fprintf(stream, "0 i 0 J 0 j 1 w 4 M []0 d\n");
  efio_Fprintf(stream, "%%AI3_Note:\n");
  efio_Fprintf(stream, "0 D\n");
} TAVIRON_GUARD_QUIET_VOID

void eeps_Trailer(FILE *stream) try {
  if (!stream) return;
  // Strokes a path the drawing left unpainted, and through N clears it together with a pending
  // clip. It needs the operators' dictionary, so it stands before the terminate calls.
  efio_Fprintf(stream, "S\n");
  efio_Fprintf(stream, "%%%%PageTrailer\n");
  efio_Fprintf(stream, "gsave annotatepage grestore showpage\n");
  efio_Fprintf(stream, "%%%%Trailer\n");
  // Takes the two dictionaries off the stack again, but only if the variables' one is on top; a
  // drawing must therefore end every dictionary it begins.
  efio_Fprintf(stream, "Adobe_IllustratorA_AI3 /terminate get exec\n");
  // The remaining procsets end in the reverse of the order in which they were initialized, the
  // packed arrays last.
  efio_Fprintf(stream, "Adobe_customcolor /terminate get exec\n");
  efio_Fprintf(stream, "Adobe_cshow /terminate get exec\n");
  efio_Fprintf(stream, "Adobe_cmykcolor /terminate get exec\n");
  efio_Fprintf(stream, "Adobe_packedarray /terminate get exec\n");
  efio_Fprintf(stream, "%%%%EOF\n");
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
