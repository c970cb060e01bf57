/* File-type filters: the kinds of file an application offers (a long name, a file-name template,
   an icon name, an extension and a few flags), the filter instances of "FileFilter" plug-ins that
   recognise, describe, rename and delete files of their kinds, the built-in filters "default"
   and "unfiltered" for plain files, type lists filled from specifications such as
   "info(*.info)", and the decision of which type a given file is.

   Error convention: the error slot comes last and is set to null on entry (a null slot is
   accepted); reports name the function and carry a fixed code. */
#ifndef TAVIRON_EFLT_H
#define TAVIRON_EFLT_H

#include <stdint.h>

#include "eerr.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

typedef struct Eflt_Filter Eflt_Filter;

/* One file type. It owns its four strings; types are chained in type lists. */
typedef struct Eflt_FileType {
  struct Eflt_FileType *next; /* the following type of its list, or null */
  Eflt_Filter *filter;        /* the filter instance that answers for the type */
  void *userData;             /* the caller's value, carried along */
  char *longName;
  char *templateName; /* file-name pattern; "*" and "*.*" are the catch-all templates */
  int32_t pseudo;     /* 1: never matched by its template alone, no extension added or cut */
  char *iconName;
  char *extension;
  int32_t format;     /* EFLT_FORMAT_FILE or EFLT_FORMAT_DIRECTORY */
  int32_t visibility; /* EFLT_VISIBILITY_USER or EFLT_VISIBILITY_OTHER */
  int32_t creatable;  /* 1 when files of the type can be created */
} Eflt_FileType;

#define EFLT_FORMAT_FILE 0
#define EFLT_FORMAT_DIRECTORY 1
#define EFLT_VISIBILITY_USER 0
#define EFLT_VISIBILITY_OTHER 1

/* A type list: the head of a chain of types. */
typedef struct Eflt_FileTypeList {
  Eflt_FileType *first;
} Eflt_FileTypeList;

/* The entries of a filter instance; each takes the instance index first. The plug-in entry
   names are the slot names with the prefix "FileFilter" (FileFilterTest, ...); the check-name
   slot has no plug-in entry. */
typedef int32_t (*Eflt_TestFunc)(int32_t index, const char *path, const char *templateName,
                                 const char *longName, int32_t isDirectory);
/* The seven values are handed through to the plug-in as the caller gave them. */
typedef void (*Eflt_DescribeFunc)(int32_t index, const char *path, char *buffer, int32_t length,
                                  void *value1, void *value2, void *value3, void *value4,
                                  void *value5, void *value6, void *value7,
                                  Eerr_ErrorReport **err);
/* Results, in order: pixel type name, layer type name (heap strings), layer names (a heap array
   of layerCount heap strings), layer count, width, height, the upper-left and lower-right
   corners, map information stored in the file and available (flags), cell width and height, and
   the units (a heap string). */
typedef void (*Eflt_GetLayerInfoFunc)(int32_t index, const char *path, char **pixelType,
                                      char **layerType, char ***layerNames, int32_t *layerCount,
                                      int32_t *width, int32_t *height, double *upperLeftX,
                                      double *upperLeftY, double *lowerRightX,
                                      double *lowerRightY, int32_t *mapInfoStored,
                                      int32_t *mapInfoAvailable, double *cellWidth,
                                      double *cellHeight, char **units, Eerr_ErrorReport **err);
typedef void (*Eflt_GetDefaultBandComboFunc)(int32_t index, const char *path, int32_t *red,
                                             int32_t *green, int32_t *blue,
                                             Eerr_ErrorReport **err);
typedef int32_t (*Eflt_RenameFunc)(int32_t index, const char *oldPath, const char *newPath,
                                   Eerr_ErrorReport **err);
/* Non-zero on success. */
typedef int32_t (*Eflt_DeleteFunc)(int32_t index, const char *path, Eerr_ErrorReport **err);
/* A heap array of *typeCount times *columns heap strings (the caller frees them): per type its
   long name, template, pseudo ("true"), icon name, extension, format ("file" or "dir"), then
   from 7 columns on its visibility ("user" or other) and from 8 on creatable ("true"). */
typedef char **(*Eflt_GetTypesFunc)(int32_t index, int32_t *typeCount, int32_t *columns);
/* 1 when the file name is acceptable. */
typedef int32_t (*Eflt_CheckNameFunc)(int32_t index, const char *fileName, Eerr_ErrorReport **err);
/* Kept for the plug-in's own callers; nothing here calls it. */
typedef char *(*Eflt_FileRetNameFunc)(int32_t index, const char *path, Eerr_ErrorReport **err);
typedef void (*Eflt_FileModeGetFunc)(int32_t index, const char *path, int32_t *mode,
                                     Eerr_ErrorReport **err);
typedef int32_t (*Eflt_FileModeSetFunc)(int32_t index, const char *path, int32_t *mode,
                                        Eerr_ErrorReport **err);
typedef int32_t (*Eflt_FileModeSupportedFunc)(int32_t index);

/* The twelve entries of a filter, in this order. */
typedef struct Eflt_FilterFuncs {
  Eflt_TestFunc test;
  Eflt_DescribeFunc describe;
  Eflt_GetLayerInfoFunc getLayerInfo;
  Eflt_GetDefaultBandComboFunc getDefaultBandCombo;
  Eflt_RenameFunc rename;
  Eflt_DeleteFunc deleteFile;
  Eflt_GetTypesFunc getTypes;
  Eflt_CheckNameFunc checkName;
  Eflt_FileRetNameFunc fileRetName;
  Eflt_FileModeGetFunc fileModeGet;
  Eflt_FileModeSetFunc fileModeSet;
  Eflt_FileModeSupportedFunc fileModeSupported;
} Eflt_FilterFuncs;

/* One filter instance; instances live for the process. */
struct Eflt_Filter {
  Eflt_Filter *next;
  char *dllName; /* the instance name of the plug-in; null for the built-in filters */
  char *title;
  int32_t index; /* passed first to every entry; -1 for the built-in filters */
  Eflt_FileType *types;
  Eflt_FilterFuncs *funcs;
};

/* What eflt_FileGetLayerInfo learns of a file. */
typedef struct Eflt_LayerInfo {
  char *pixelType;
  char *layerType;
  Estr_StringList *layerNames;
  int32_t layerCount;
  int32_t width;
  int32_t height;
  int32_t mapInfoStored;
  int32_t mapInfoAvailable;
  double upperLeftX;
  double upperLeftY;
  double lowerRightX;
  double lowerRightY;
  int32_t valid; /* 1 when the filter answered without a report */
  char *units;
  double cellWidth;
  double cellHeight;
  int32_t defaultRed;
  int32_t defaultGreen;
  int32_t defaultBlue;
} Eflt_LayerInfo;

/* Scores of eflt_FileTypeDetermine. */
#define EFLT_SCORE_TESTED 90
#define EFLT_SCORE_TEMPLATE 70
#define EFLT_SCORE_KEPT_PSEUDO 40
#define EFLT_SCORE_KEPT 30
#define EFLT_SCORE_CATCH_ALL 10
#define EFLT_SCORE_NONE 0

/* Selectors of eflt_FileTypeLoadEx: 1 takes all types; 2 and 3 take one half. */
#define EFLT_SELECT_ALL 1
#define EFLT_SELECT_VISIBLE 2     /* visibility selector: user types */
#define EFLT_SELECT_HIDDEN 3      /* visibility selector: the others */
#define EFLT_SELECT_CREATABLE 2   /* creatable selector */
#define EFLT_SELECT_UNCREATABLE 3
#define EFLT_SELECT_PSEUDO 2      /* pseudo selector */
#define EFLT_SELECT_NOT_PSEUDO 3

/* The plug-in's load operation, for the DLL instance manager (class "FileFilter"): registers a
   filter for each of the plug-in's instance titles. Returns null. */
void *eflt_DLLLoad(const char *instanceName, void *handle, const char *dllName, int32_t flag,
                   Eerr_ErrorReport **err);

/* ---- The default entries ------------------------------------------------------------------ */
int32_t eflt_DefaultTest(int32_t index, const char *path, const char *templateName,
                         const char *longName, int32_t isDirectory);
/* "Filename: <path> -- Size: <bytes>" (or "" when the size cannot be read), always terminated
   within length bytes. */
void eflt_DefaultDescribe(int32_t index, const char *path, char *buffer, int32_t length,
                          void *value1, void *value2, void *value3, void *value4, void *value5,
                          void *value6, void *value7, Eerr_ErrorReport **err);
void eflt_DefaultGetLayerInfo(int32_t index, const char *path, char **pixelType,
                              char **layerType, char ***layerNames, int32_t *layerCount,
                              int32_t *width, int32_t *height, double *upperLeftX,
                              double *upperLeftY, double *lowerRightX, double *lowerRightY,
                              int32_t *mapInfoStored, int32_t *mapInfoAvailable,
                              double *cellWidth, double *cellHeight, char **units,
                              Eerr_ErrorReport **err);
void eflt_DefaultGetDefaultBandCombo(int32_t index, const char *path, int32_t *red,
                                     int32_t *green, int32_t *blue, Eerr_ErrorReport **err);
int32_t eflt_DefaultRename(int32_t index, const char *oldPath, const char *newPath,
                           Eerr_ErrorReport **err);
int32_t eflt_DefaultDelete(int32_t index, const char *path, Eerr_ErrorReport **err);
char **eflt_DefaultGetTypes(int32_t index, int32_t *typeCount, int32_t *columns);
/* 0 with a report (1611) when the name holds one of the characters EFLT_INVALID_NAME_CHARACTERS,
   else 1. */
int32_t eflt_DefaultCheckName(int32_t index, const char *fileName, Eerr_ErrorReport **err);
char *eflt_DefaultFileRetName(int32_t index, const char *path, Eerr_ErrorReport **err);
#define EFLT_INVALID_NAME_CHARACTERS "!#\"(){}[]"

/* ---- Per-type file operations -------------------------------------------------------------- */
/* 1 when the type's filter is a plug-in instance; 0 for null or a built-in filter. */
int32_t eflt_FileTypeIsFiltered(const Eflt_FileType *type);
/* The filter's test of the file (template: the given one, else the type's); 0 when the type, its
   filter or the path is null. */
int32_t eflt_FileTypeVerify(const Eflt_FileType *type, const char *path, const char *templateName,
                            int32_t isDirectory);
void eflt_FileDescribe(const Eflt_FileType *type, const char *path, char *buffer, int32_t length,
                       void *value1, void *value2, void *value3, void *value4, void *value5,
                       void *value6, void *value7, Eerr_ErrorReport **err);
/* Never null; free with eflt_LayerInfoFree. */
Eflt_LayerInfo *eflt_FileGetLayerInfo(const Eflt_FileType *type, const char *path);
void eflt_LayerInfoFree(Eflt_LayerInfo *info);
int32_t eflt_FileCheckName(const Eflt_FileType *type, const char *fileName, Eerr_ErrorReport **err);
int32_t eflt_FileDelete(const Eflt_FileType *type, const char *path, Eerr_ErrorReport **err);
int32_t eflt_FileRename(const Eflt_FileType *type, const char *oldPath, const char *newPath,
                        Eerr_ErrorReport **err);
int32_t eflt_FileModeSupported(const Eflt_FileType *type);

/* ---- Field getters (strings are new heap copies) -------------------------------------------- */
/* The long name of an unfiltered type, else its filter's title. */
char *eflt_FileGetTitle(const Eflt_FileType *type, Eerr_ErrorReport **err);
void *eflt_FileGetUserData(const Eflt_FileType *type, Eerr_ErrorReport **err);
char *eflt_FileGetTemplate(const Eflt_FileType *type, Eerr_ErrorReport **err);
char *eflt_FileGetLongName(const Eflt_FileType *type, Eerr_ErrorReport **err);
char *eflt_FileGetIconName(const Eflt_FileType *type, Eerr_ErrorReport **err);
char *eflt_FileGetExtension(const Eflt_FileType *type, Eerr_ErrorReport **err);
int32_t eflt_FileGetTemplateIsPseudo(const Eflt_FileType *type, Eerr_ErrorReport **err);
int32_t eflt_FileGetIsCreatable(const Eflt_FileType *type, Eerr_ErrorReport **err);
/* 2 for a null type. */
int32_t eflt_FileGetFormat(const Eflt_FileType *type, Eerr_ErrorReport **err);
int32_t eflt_FileGetVisibility(const Eflt_FileType *type, Eerr_ErrorReport **err);

/* ---- Selections (the result is a member of the list) ---------------------------------------- */
Eflt_FileType *eflt_FileTypeSelectByTemplate(const Eflt_FileTypeList *list,
                                             const char *templateName, Eerr_ErrorReport **err);
Eflt_FileType *eflt_FileTypeSelectByLongName(const Eflt_FileTypeList *list, const char *longName,
                                             Eerr_ErrorReport **err);
Eflt_FileType *eflt_FileTypeSelectByIconName(const Eflt_FileTypeList *list, const char *iconName,
                                             Eerr_ErrorReport **err);
Eflt_FileType *eflt_FileTypeSelectByExtension(const Eflt_FileTypeList *list,
                                              const char *extension, Eerr_ErrorReport **err);
/* The first creatable type after type (from the list's start when type is null). */
Eflt_FileType *eflt_FileTypeSelectNextCreatable(const Eflt_FileTypeList *list,
                                                const Eflt_FileType *type, Eerr_ErrorReport **err);
/* The next type after type (from the start when null) whose template is no catch-all, that is not
   pseudo and whose template matches name; skipping the built-in filters' or the plug-ins' types
   when asked. */
Eflt_FileType *eflt_FileTypeSelectNextApparent(const Eflt_FileTypeList *list,
                                               const Eflt_FileType *type, const char *name,
                                               int32_t skipBuiltIn, int32_t skipPlugIn,
                                               Eerr_ErrorReport **err);

/* ---- Arrays of one field of every type: the count, and in *array a null-terminated heap array
   of heap copies (free with eflt_FileFreeStringArray) ------------------------------------------ */
int32_t eflt_FileGetTemplateArray(const Eflt_FileTypeList *list, char ***array,
                                  Eerr_ErrorReport **err);
int32_t eflt_FileGetLongNameArray(const Eflt_FileTypeList *list, char ***array,
                                  Eerr_ErrorReport **err);
int32_t eflt_FileGetIconNameArray(const Eflt_FileTypeList *list, char ***array,
                                  Eerr_ErrorReport **err);
int32_t eflt_FileGetExtensionArray(const Eflt_FileTypeList *list, char ***array,
                                   Eerr_ErrorReport **err);
void eflt_FileFreeStringArray(char **array);

/* ---- Type lists ------------------------------------------------------------------------------ */
/* Appends the types of a specification "name(item, item, ...)" to the list (a new list when it
   is null) and returns it: the types of the filter titled name whose templates are the items
   (with no item, those the selectors take), or, when no filter bears the name, a plain type per
   item. */
Eflt_FileTypeList *eflt_FileTypeLoadEx(Eflt_FileTypeList *list, const char *specification,
                                       void *userData, int32_t visibilitySelector,
                                       int32_t creatableSelector, int32_t pseudoSelector);
/* eflt_FileTypeLoadEx with visibility 2, creatable 2 (creatableOnly) or 1, pseudo 1. */
Eflt_FileTypeList *eflt_FileTypeLoad(Eflt_FileTypeList *list, const char *specification,
                                     void *userData, int32_t creatableOnly);
/* A new unlinked type of the built-in filter "unfiltered" (or a plug-in's type, see the
   preference "filepref" "create_default_template"). */
Eflt_FileType *eflt_FileTypeCreateFromTemplate(const char *longName, const char *templateName,
                                               int32_t pseudo, const char *iconName,
                                               const char *extension, void *userData);
Eflt_FileType *eflt_FileTypeDup(const Eflt_FileType *type);
Eflt_FileTypeList *eflt_FileTypeListDup(const Eflt_FileTypeList *list);
/* Frees the type and every type after it in its chain. */
void eflt_FileTypeFree(Eflt_FileType *type);
void eflt_FileTypeListFree(Eflt_FileTypeList *list);
/* Appends the type (with the types chained after it) to the list (a new list when it is null); a
   type the list holds already, or a chain leading into the list, leaves the list as it was. */
Eflt_FileTypeList *eflt_FileTypeAppendToList(Eflt_FileTypeList *list, Eflt_FileType *type);
/* -1 for a null list. */
int32_t eflt_FileTypeListCount(const Eflt_FileTypeList *list);
Eflt_FileType *eflt_FileGetFirstType(const Eflt_FileTypeList *list);
Eflt_FileType *eflt_FileGetNextType(const Eflt_FileType *type);
int32_t eflt_FileTypeEquiv(const Eflt_FileType *a, const Eflt_FileType *b);
/* The first type whose template is no catch-all and matches name. */
Eflt_FileType *eflt_FileTypeFindByExample(const Eflt_FileTypeList *list, const char *name);

/* ---- Determination and file names ------------------------------------------------------------ */
/* The type of the file (a member of the list or the suggested type), or null; *score (when
   given) receives the confidence (EFLT_SCORE_...). test 0 decides by names alone. */
Eflt_FileType *eflt_FileTypeDetermine(const char *path, int32_t test, int32_t isDirectory,
                                      Eflt_FileType *suggested, const Eflt_FileTypeList *list,
                                      int32_t *score, Eerr_ErrorReport **err);
int32_t eflt_FileTest(const Eflt_FileType *type, const char *path, const char *templateName,
                      int32_t isDirectory);
int32_t eflt_IsNormalDir(const Eflt_FileType *type, const char *path, const char *templateName);
/* A new heap string: the name with the type's suffix (the template's extension, else the type's;
   a suffix holding a "/" is none, and a name ending in "/" that is no folder gets none, so the
   name never leaves its folder). */
char *eflt_AutoExtend(const Eflt_FileType *type, const char *name, const char *templateName,
                      Eerr_ErrorReport **err);
/* 1 when the type's extension was cut from path (in place). */
int32_t eflt_DeExtend(const Eflt_FileType *type, char *path, const char *templateName);

TAVIRON_END_DECLS

#endif
