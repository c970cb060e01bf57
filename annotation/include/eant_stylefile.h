/* The annotation package: style libraries written by hand as text, parsed into a new library.

   A style file holds sections of colours, line, fill and text styles, in any order and repeated
   at will, each with at least one entry:

     colors { red "Red" { 255 0 0 } }
     linestyles {
       thick "Thick red" { paperunits points overlay { red 3 , { 0 0 255 } 1 }
                           pattern { 6 points 2 points , 1 1 } linejoin roundjoin
                           endlineend arrowend 30 degrees 15 degrees 4 filledarrow stickarrow }
     }
     fillstyles { area "Red area" { fillcolor red outline thick } }
     textstyles { label "Label" { basedon plain paperunits points fontname "arial" slant 10 degrees
                  linespacing 1.2 charspacing 0 extension 1 fill area underline thick 2
                  shadow { fillcolor { 90 90 90 } } 1 -1 } }

   An entry is a name (a word or a quoted text), a description in quotes and the style's value in
   braces. Styles are numbered in the order their values open (an inline value, written in place
   of a reference by name, makes an unnamed style of its own), and a reference by name (a
   reference, "basedon") sees only the styles defined before it. A length is a number with an
   optional unit name, converted into the units of the style being filled when "paperunits" has
   named them ("mapunits" takes the number as it stands); an angle is a number in radians, or in
   the unit named after it. "-" negates a number. Colour values are truncated to integers and must
   lie in the range of a 32-bit integer. The 33 keywords are lower-case words; a style named like
   one is written in quotes. */
#ifndef TAVIRON_EANT_STYLEFILE_H
#define TAVIRON_EANT_STYLEFILE_H

#include "eant_base.h"
#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* The default style file, found on NORIX_STYLE_PATH ("." when unset). */
#define EANT_STYLE_FILE "default.stl"

/* A new library (modified 1) parsed from text or, when text is null, from the file found on the
   search list (both null: EANT_STYLE_FILE). Null on failure: code 1 "Error returned from
   efio_CreateSLFromEnv", code 2 "Error returned from elex_Parse" above the parse's report (a
   syntax error, a failing style operation or unit conversion, a length or angle out of the range
   of numbers once converted, a reference to a style not defined before, a colour value out of
   range), also when the parse yields no library. */
Eant_StyleLibrary *eant_StyleFileParse(const char *text, const char *fileName, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
