// What the tests of the wavelength mappings reach inside the package.
#ifndef TAVIRON_CLASSIFY_ESEN_INTERNAL_H
#define TAVIRON_CLASSIFY_ESEN_INTERNAL_H

namespace taviron::esen {

// Frees the mappings of the default file kept for the process; the next use reads it again.
void ForgetCachedMappings();

} // namespace taviron::esen

#endif
