/* The warp-information record: the state a geometric-correction task shares between its tools.
   The record holds handles owned elsewhere; creating it zero-fills it and deleting it frees the
   record alone, never what its fields point to. Getters and setters take no error slot; given a
   null record, a getter returns zero (null) and a setter stores nothing. */
#ifndef TAVIRON_EWRP_H
#define TAVIRON_EWRP_H

#include <stdint.h>

#include "eerr.h"
#include "eprj.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct Ewrp_WarpInfo {
  char *inputFilename;
  int32_t inputWidth;
  int32_t inputHeight;
  Eprj_ProParameters *refProparm;
  int32_t refUnits;
  void *refElevInfo;
  double elevConstant;
  char *elevFilename;
  int32_t elevUnits;
  void *zavRoot;
  void *viewerConnection;
  void *translationTable;
  int32_t reserved; /* kept by the tools that fill the record; no accessor */
  void *inputControl;
  void *referenceControl;
  void *inputCheck;
  void *referenceCheck;
  int32_t inLiteFlag;
  int32_t displayID;
  int32_t displayIDMag;
  void *parseResult;
  void *modelInfo;
  void *residuals;
  int32_t inPelvimorFlag;
} Ewrp_WarpInfo;

/* A new record with every field zero; clears the slot and never reports. */
Ewrp_WarpInfo *ewrp_WarpInfoCreate(Eerr_ErrorReport **err);
/* Frees the record (not what its fields point to); null accepted. */
void ewrp_WarpInfoDelete(Ewrp_WarpInfo *info);

char *ewrp_InputfilenameGet(const Ewrp_WarpInfo *info);
int32_t ewrp_InputWidthGet(const Ewrp_WarpInfo *info);
int32_t ewrp_InputHeightGet(const Ewrp_WarpInfo *info);
Eprj_ProParameters *ewrp_RefProparmGet(const Ewrp_WarpInfo *info);
int32_t ewrp_RefUnitsGet(const Ewrp_WarpInfo *info);
void *ewrp_RefElevInfoGet(const Ewrp_WarpInfo *info);
int32_t ewrp_ElevUnitsGet(const Ewrp_WarpInfo *info);
void *ewrp_ZavRootGet(const Ewrp_WarpInfo *info);
void *ewrp_ViewerConnectionGet(const Ewrp_WarpInfo *info);
void *ewrp_TranslationTableGet(const Ewrp_WarpInfo *info);
void *ewrp_InputControlGet(const Ewrp_WarpInfo *info);
void *ewrp_ReferenceControlGet(const Ewrp_WarpInfo *info);
void *ewrp_InputCheckGet(const Ewrp_WarpInfo *info);
void *ewrp_ReferenceCheckGet(const Ewrp_WarpInfo *info);
int32_t ewrp_InLiteFlagGet(const Ewrp_WarpInfo *info);
int32_t ewrp_DisplayIDGet(const Ewrp_WarpInfo *info);
int32_t ewrp_DisplayIDMagGet(const Ewrp_WarpInfo *info);
void *ewrp_ModelInfoGet(const Ewrp_WarpInfo *info);
int32_t ewrp_InPelvimorFlagGet(const Ewrp_WarpInfo *info);

void ewrp_RefProparmSet(Ewrp_WarpInfo *info, Eprj_ProParameters *value);
void ewrp_RefUnitsSet(Ewrp_WarpInfo *info, int32_t value);
void ewrp_RefElevInfoSet(Ewrp_WarpInfo *info, void *value);
void ewrp_ElevConstantSet(Ewrp_WarpInfo *info, double value);
void ewrp_ElevFilenameSet(Ewrp_WarpInfo *info, char *value);
void ewrp_ElevUnitsSet(Ewrp_WarpInfo *info, int32_t value);
void ewrp_ParseResultSet(Ewrp_WarpInfo *info, void *value);
void ewrp_ModelInfoSet(Ewrp_WarpInfo *info, void *value);
void ewrp_ResidualsSet(Ewrp_WarpInfo *info, void *value);

TAVIRON_END_DECLS

#endif
