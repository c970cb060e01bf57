// What the raster-format importer launcher keeps for the tests.
#ifndef TAVIRON_LEGACY_ERFI_INTERNAL_H
#define TAVIRON_LEGACY_ERFI_INTERNAL_H

namespace taviron::erfi {

// Forgets the formats listed so far, as before the first listing (the loaded importers stay).
// For the tests, each of which lists its own formats; nothing of the library calls it.
void ForgetFormats();

} // namespace taviron::erfi

#endif
