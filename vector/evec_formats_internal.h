// The steps of the vector-format registry, for the open and create road and for the tests.
#ifndef TAVIRON_VECTOR_EVEC_FORMATS_INTERNAL_H
#define TAVIRON_VECTOR_EVEC_FORMATS_INTERNAL_H

#include <cstdint>

#include "emet.h"
#include "evec_formats.h"

namespace taviron::vec {

// The registry, null before its first use.
VFInstanceStorage *Registry();
// Makes the registry and fills it from the class (rebuilding the class when needed).
void evec_VFInstanceStorageInit();
void evec_ConfigurationInit();
void evec_ConfigurationInitWithMeter(Emet_MeterInfo *meter, int32_t *status);
// Rebuilds the class by scanning the plug-in folders.
void evec_ConfigFromDLLs();
void evec_ConfigFromDLLsWithMeter(Emet_MeterInfo *meter, int32_t *status);
// Opens the DLL of entry index and writes its format into the class.
void evec_ConfigFromDLL(int32_t index, const char *path);
// A loaded record of the DLL at path, or null with a report.
VFInstance *evec_VFInstanceOpen(const char *path, Eerr_ErrorReport **err);
// Rebuilds the records' format lists and the filter table from the class.
void evec_VFInstanceStorageFill();
// Entry index, loaded on first use; null when it cannot be loaded.
VFInstance *evec_VFInstanceLoad(int32_t index);

// Starts the registry as evec_ConfigureVectorFormats does, without printing why it failed.
void ConfigureQuietly();
// A copy of the report of the last start-up that found no plug-in, or null.
Eerr_ErrorReport *StartFailure();

// Forgets the registry (the DLLs stay open), so that a test starts afresh as a new process would.
void ResetRegistryForTesting();

} // namespace taviron::vec

#endif
