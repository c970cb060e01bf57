/* Encapsulated PostScript (EPSF 3.0, structured comments 3.0) whose page is drawn with the
   operators of the AI3 drawing prolog. The caller writes the header, its own definitions (at most
   the count it announced), the setup, the page's drawing and the trailer, then closes the
   stream. Nothing is reported. */
#ifndef TAVIRON_EEPS_H
#define TAVIRON_EEPS_H

#include <stdint.h>
#include <stdio.h>

#include "egda.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Writes the header comments and the prolog up to the open drawing dictionary. The creator and
   the title stay on their comment lines: a line end or form feed in either is written as a blank. box is a 2 x 2
   f64 matrix (rows x and y, columns the two corners; each truncated toward zero); extra is the
   number of the caller's own definitions that follow. */
void eeps_Header(FILE *stream, const char *creator, const char *title, const Egda_BaseData *box,
                 int32_t extra);
/* The same, with the prolog's procedures left unbound. */
void eeps_HeaderNoBind(FILE *stream, const char *creator, const char *title, const Egda_BaseData *box,
                       int32_t extra);
/* Closes the prolog and writes the document setup and the page's initial state. */
void eeps_Setup(FILE *stream);
/* Writes the page trailer and the document trailer. */
void eeps_Trailer(FILE *stream);

TAVIRON_END_DECLS

#endif
