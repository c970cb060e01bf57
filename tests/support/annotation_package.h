// The annotation package started on the process's toolkit record and ended again, for the tests
// of the packages that stand on it (it needs only the annotation package's public headers).
#ifndef TAVIRON_TESTS_SUPPORT_ANNOTATION_PACKAGE_H
#define TAVIRON_TESTS_SUPPORT_ANNOTATION_PACKAGE_H

#include <gtest/gtest.h>

#include "eant_init.h"
#include "ecfg.h"
#include "eint.h"
#include "eprf.h"
#include "taviron_testing.h"

namespace taviron::testing {

// Starts the package on the process's toolkit record (set in toolkit), with the preferences read
// afresh from where NORIX_PREFERENCES_PATH points. Call it inside ASSERT_NO_FATAL_FAILURE.
inline void StartAnnotationPackage(Eint_InitToolkitData *&toolkit) {
  eprf_DefaultDatabaseTerminate();
  ecfg_Init(nullptr);
  ErrorSlot err;
  toolkit = eint_InitToolkit(&err);
  ASSERT_NE(nullptr, toolkit) << Chain(err);
  eant_Init(toolkit, &err);
  ASSERT_FALSE(err) << Chain(err);
}

// Frees what the package keeps in the toolkit record and the preferences read.
inline void EndAnnotationPackage(Eint_InitToolkitData *toolkit) {
  auto *data = static_cast<Eant_InitData *>(toolkit->annotationData);
  toolkit->annotationData = nullptr;
  eant_InitDataFree(&data);
  eprf_DefaultDatabaseTerminate();
}

} // namespace taviron::testing

#endif
