/* The annotation package: counted strings and style references, the records of the annotation
   model (coordinate definitions and conversions, styles and style libraries, symbol libraries,
   selected styles, elements and their per-type function table, the annotation info's event
   callbacks and selection criteria), the package data with its dictionary of stored designs, and
   the design definitions of every stored annotation record. This header declares nothing itself:
   it includes the package's unit headers, each of which may also be included alone.

   Every operation takes an error slot last (after a variadic list: first) and sets it to null
   first; a null slot is accepted (the report is then dropped). Records handed out come from the
   lower layer's heap and are freed with their own free operation. Style and symbol numbers count
   from 0 in their library's list; -1 means none. */
#ifndef TAVIRON_EANT_H
#define TAVIRON_EANT_H

#include "eant_base.h"
#include "eant_coord.h"
#include "eant_style.h"
#include "eant_stylelib.h"
#include "eant_element.h"
#include "eant_edit.h"
#include "eant_symbol.h"
#include "eant_callback.h"
#include "eant_fileio.h"
#include "eant_info.h"
#include "eant_init.h"
#include "eant_layer.h"
#include "eant_vertex.h"
#include "eant_shape.h"
#include "eant_text.h"
#include "eant_group.h"
#include "eant_legend.h"
#include "eant_selection.h"
#include "eant_undo.h"
#include "eant_gridtic.h"
#include "eant_paste.h"
#include "eant_symbolcategory.h"
#include "eant_stylefile.h"
#include "eant_scalebar.h"

#endif
