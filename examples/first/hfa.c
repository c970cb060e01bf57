/* Hierarchical files: a file made with a folder entry ":Survey" and a record per station below
   it (a design of our own: a name, a height, a visit count), read back by path, the children of
   ":Survey" listed, and every entry of the file walked in file order. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "ehfa.h"
#include "eint.h"
#include "emif.h"
#include "emsc.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "hfa: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

/* The record, and its design: the items in the order and of the types of the fields. */
typedef struct {
  Emif_String name;
  double height;
  int32_t visits;
} Station;

int main(void) {
  static const char *const kNames[3] = {"North", "East", "South"};
  static const double kHeights[3] = {412.5, 388.0, 290.25};
  Eerr_ErrorReport *err = NULL;
  Eint_InitToolkitData *toolkit = eint_InitToolkit(&err);
  Emif_Design *design = NULL;
  Ehfa_File *file = NULL;
  Ehfa_Entry *entry = NULL;
  Station station = {{0, NULL}, 0, 0}, *read = NULL;
  int i, children = 0, entries = 0;

  if (!err)
    design = emif_DesignCreate(NULL, "Station", &err, EMIF_TYPE_STRING, "name", EMIF_TYPE_F64, "height",
                               EMIF_TYPE_S32, "visits", 0);
  if (Failed(&err, "starting")) return 1;
  {
    /* The design must describe the C struct exactly. */
    const int32_t offsets[3] = {offsetof(Station, name), offsetof(Station, height),
                                offsetof(Station, visits)};
    if (!emif_DesignMatchesLayout(design, (int32_t)sizeof(Station), offsets, 3)) {
      fprintf(stderr, "hfa: the design does not match the struct\n");
      return 1;
    }
  }

  /* Write: ":Survey" (no data) under the root, then a station record per child. */
  file = ehfa_FileCreate("first.hfa", toolkit, &err);
  if (file) ehfa_EntryWrite(file, ":", "Survey", "", EHFA_CHILD, &err);
  for (i = 0; i < 3 && !err; ++i) {
    if (!emif_EmifStringFromString(&station.name, kNames[i])) break; /* no memory for the copy */
    station.height = kHeights[i];
    station.visits = i + 1;
    ehfa_ObjectWrite(file, ":Survey", kNames[i], "Station", EHFA_CHILD, &station, design, &err);
  }
  emif_ObjectFreeContents(design, &station);
  if (file) ehfa_FileClose(file, err ? NULL : &err); /* commits */
  if (Failed(&err, "writing first.hfa")) return 1;
  if (i < 3) {
    fprintf(stderr, "hfa: no memory for the name %s\n", kNames[i]);
    return 1;
  }

  /* Read one record by its path. */
  file = ehfa_FileOpen("first.hfa", "r", toolkit, &err);
  if (file) read = ehfa_ObjectRead(file, ":Survey:East", NULL, EHFA_PATH, NULL, design, &err);
  if (Failed(&err, "reading :Survey:East")) return 1;
  printf(":Survey:East: %s, height %g, %d visits\n", read->name.string, read->height, read->visits);

  /* The children of ":Survey": the first child, then each next sibling. */
  entry = ehfa_EntrySeek(file, EHFA_PATH, ":Survey", &err);
  if (entry && ehfa_EntryCurrentHasChild(file)) {
    entry = ehfa_EntrySeek(file, EHFA_FIRST_CHILD, NULL, &err);
    for (; entry;
         entry = ehfa_EntryCurrentHasNext(file) ? ehfa_EntrySeek(file, EHFA_NEXT, NULL, &err) : NULL) {
      printf("  child %s (%s, %d bytes)\n", entry->name, entry->type, entry->dataSize);
      ++children;
    }
  }
  if (Failed(&err, "listing :Survey")) return 1;

  /* Every entry in file order, from the root: each entry's path. */
  entry = ehfa_EntrySeek(file, EHFA_PATH, ":", &err);
  while (entry && !err) {
    char *path = ehfa_CurrentEntryPath(file, &err);
    if (path) printf("  entry %s\n", path);
    emsc_HeapFree(path);
    ++entries;
    if (!err) entry = ehfa_EntrySeek(file, EHFA_FOLLOWING, NULL, &err);
  }
  if (Failed(&err, "walking first.hfa")) return 1;
  printf("first.hfa: %d children of :Survey, %d entries\n", children, entries);

  i = read->visits == 2 && strcmp(read->name.string, "East") == 0 && children == 3 && entries == 5;
  emif_ObjectFree(design, read);
  ehfa_FileClose(file, NULL);
  emif_DesignDestroy(design);
  eint_DeInit();
  return i ? 0 : 1;
}
