// What the hand-off files of the viewer client share with their tests and fuzz target: the check
// of a file name the viewer hands back, and the reader of a lookup-table file.
#ifndef TAVIRON_EVUE_HANDOFF_INTERNAL_H
#define TAVIRON_EVUE_HANDOFF_INTERNAL_H

#include <cstdint>

#include "eerr.h"

namespace taviron::evue {

// True when name is a file of the temporary directory whose name starts with the prefix (and
// goes on after it): the only files the client reads and deletes for the viewer.
bool IsHandOffName(const char *name, const char *prefix);

// Reads the four tables of a lookup-table file (counts[t] values each, whitespace-separated, in
// table order; a table whose count is not positive is null) into new arrays (emsc heap). False
// when the file cannot be opened (no report, tables null) or holds fewer values than the counts
// (code 3 under "evue_LayerGetLUT", tables null).
bool ReadLookupTables(const char *path, const int32_t counts[4], double *tables[4], Eerr_ErrorReport **err);

} // namespace taviron::evue

#endif
