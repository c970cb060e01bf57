/* The registry of vector-format plug-ins: which plug-in DLLs exist, which formats (file patterns)
   each serves, which are loaded, and the table of format properties that file dialogs show.

   The registry is built from the configuration class "vectorformats" (one instance per format,
   keys "instance", "template", "ispseudo", "shortname", "extension", "isdir", "iscreatable",
   "userfile"); when that class is empty, or the preference norix/dll_runtime_scan is true, the
   class is rebuilt first by scanning the plug-in folders for "*.dll" and asking each plug-in to
   describe itself. The plug-in folders are those of NORIX_VECTOR_FORMATS_PATH, else the folder
   the library installs its plug-ins in (<libdir>/taviron/VectorFormats, found beside the library)
   and, for a library run from its build tree, the build's vectorformats folder. A plug-in is
   loaded the first time a lookup finds it and stays loaded. The registry is made on first use,
   lives to the end of the process and is not locked: one thread at a time uses it.

   The class is kept in the configuration folders of NORIX_CFG_PATH, else in the user's
   configuration folder ($XDG_CONFIG_HOME/taviron, else $HOME/.config/taviron), made when the
   class is first saved.

   A start-up that finds no plug-in (no plug-in in the folders, no class) fails: its report
   comes back from evec_ConfigureVectorFormatsWithReport, and a lookup that then finds no
   plug-in chains it beneath its own report. The other reports of start-up and rebuild (a
   plug-in that cannot be opened, a class that cannot be saved) are printed. */
#ifndef TAVIRON_EVEC_FORMATS_H
#define TAVIRON_EVEC_FORMATS_H

#include <stdint.h>

#include "eerr.h"
#include "emet.h"
#include "estr.h"
#include "evec_plugin.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* One plug-in DLL. A loaded record (table non-null) describes the one format the plug-in reports;
   an unloaded one the formats the configuration class gives it. */
typedef struct VFInstance {
  int32_t reserved;   /* 0 */
  EvecFuncts *functs; /* null until the DLL is loaded */
  char *dllPath;      /* as stored in the class (it may begin with "$TAVIRON_HOME/...") */
  int32_t nameCount;
  char **names;       /* format names, nameCount entries */
  char **templates;   /* file patterns, nameCount entries; lookups compare the first only */
  char *pseudo;       /* 1 for a pseudo format, else 0, nameCount entries */
} VFInstance;

/* The registry. */
typedef struct VFInstanceStorage {
  Estr_StringList *dlls;  /* the DLL paths, in class (or scan) order */
  VFInstance **instances; /* one per DLL, null where the DLL could not be opened */
  Estr_StringList *filter; /* 8 strings per format, see evec_VectorFormatsFilterTableGet */
  int32_t filterRows;
  int32_t filterColumns;  /* 8 */
} VFInstanceStorage;

/* Results of evec_ConfigureVectorFormats. */
#define EVEC_CONFIGURE_EXISTED 100 /* the registry existed: nothing done */
#define EVEC_CONFIGURE_FROM_CLASS 0
#define EVEC_CONFIGURE_REBUILT 1
#define EVEC_CONFIGURE_SAVE_FAILED (-1) /* rebuilt, the formats are served, the class not saved */
#define EVEC_CONFIGURE_FAILED (-2)      /* no plug-in was found: no format is served */

/* Columns of the filter table. */
#define EVEC_FILTER_COLUMNS 8

/* Starts the registry with progress shown on meter (may be null) unless it exists already; one of
   the EVEC_CONFIGURE_ results. The report of a failure (EVEC_CONFIGURE_FAILED) is printed. */
int32_t evec_ConfigureVectorFormats(Emet_MeterInfo *meter);
/* The same, handing the report of a failure to the caller in *err instead of printing it. */
int32_t evec_ConfigureVectorFormatsWithReport(Emet_MeterInfo *meter, Eerr_ErrorReport **err);
/* The loaded plug-in serving a layer path (a file by its extension, a folder by its coverage
   kind, a path without either by asking every plug-in's LayerExists in order), or null with a
   report (1899 none found, 1909 it cannot be loaded). */
VFInstance *evec_VFInstanceGetByLayerName(const char *path, Eerr_ErrorReport **err);
/* The loaded plug-in whose first template equals pattern ignoring case, or null with a report
   (17393 none, 17403 it cannot be loaded). */
VFInstance *evec_VFInstanceGetByTemplate(const char *pattern, Eerr_ErrorReport **err);
/* The filter table, row-major: one row per configured format in class order, columns format
   name, template, ispseudo, shortname, extension, isdir, userfile, iscreatable (null for a
   missing key). It belongs to the registry. Null with both counts 0 when the registry has no
   plug-ins; null with the counts untouched when no format is configured. */
char **evec_VectorFormatsFilterTableGet(int32_t *rows, int32_t *columns);
/* Non-zero when a plug-in serves the path and its LayerExists accepts it. */
int32_t evec_FileIsVector(const char *path);
/* For an open layer: "vector (<template>)" into *description and the template into *pattern,
   both heap strings (either pointer may be null). */
void evec_LayerFileTypeDef(MVS *layer, char **description, char **pattern);
/* The ShowConnectDialog slot of the plug-in of that template, or 0. */
int32_t evec_ShowConnectDialog(int32_t first, const char *pattern, int32_t second);

TAVIRON_END_DECLS

#endif
