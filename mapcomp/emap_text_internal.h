// The text form of a composition: the grammar its files are read with and what the reader and
// the writer share.
#ifndef TAVIRON_MAPCOMP_EMAP_TEXT_INTERNAL_H
#define TAVIRON_MAPCOMP_EMAP_TEXT_INTERNAL_H

#include <string>

#include "elex.h"
#include "emap.h"

namespace taviron::emap {

// The grammar of composition text files, for elex_Parse.
const Elex_Grammar &ComposerGrammar();

// Reads a composition from the text file of that name or, when text is given, from the text.
// The composition's name is not set and modified is 0. Null with the parser's or an action's
// report on failure.
Emap_Composition *ParseCompositionText(const char *fileName, const char *text, Eerr_ErrorReport **err);

// True when the word is one of the grammar's keywords (any letter case).
bool IsComposerKeyword(const std::string &word);

} // namespace taviron::emap

#endif
