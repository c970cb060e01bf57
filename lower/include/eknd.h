/* The kinds registry: the element types, style families, group kinds, formats and operators of
   the library, each an entry {family, code, name, table} registered by the file (or plug-in) that
   defines the kind, and looked up by code or by name within its family.

   A family names what its tables are (an annotation element type's table, a vector format's
   table...); the package of the family says what a table holds. Codes and names are unique within
   a family only as far as lookups go: the entry registered last shadows an older one of the same
   code or name until it is removed (a plug-in or a test putting a kind in place of the library's).
   A plug-in loaded through the DLL manager registers its kinds with eknd_KindRegister when it is
   loaded and removes them with eknd_KindRemove before it is unloaded: the table, family and name
   must live as long as the entry. */
#ifndef TAVIRON_EKND_H
#define TAVIRON_EKND_H

#include <stdint.h>

#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* One registered entry. */
typedef struct Eknd_Registration Eknd_Registration;

/* Registers a kind: family and table must be non-null (name may be null: found by code only).
   Null with a report on bad input or when memory is short. */
Eknd_Registration *eknd_KindRegister(const char *family, int32_t code, const char *name, const void *table,
                                     Eerr_ErrorReport **err);
/* Removes an entry made by eknd_KindRegister (null, or an entry removed already: nothing). */
void eknd_KindRemove(Eknd_Registration *registration);
/* The table of the newest entry of the family with that code, or null. */
const void *eknd_KindFind(const char *family, int32_t code);
/* The table of the newest entry of the family with that name (compared exactly), or null. */
const void *eknd_KindFindByName(const char *family, const char *name);

TAVIRON_END_DECLS

#endif
