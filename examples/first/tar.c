/* Tar archives: a folder of two files archived into notes.tar, the archive opened again, its
   entries listed and one file read from it. */
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "etar.h"

static int Failed(Eerr_ErrorReport **err, const char *what) {
  if (!*err) return 0;
  fprintf(stderr, "tar: %s failed\n", what);
  eerr_PrintErrorReport(*err, 1, NULL);
  eerr_DeleteErrorReportEx(err);
  return 1;
}

static void WriteFile(const char *path, const char *text) {
  FILE *file = fopen(path, "w");
  if (file) fputs(text, file), fclose(file);
}

int main(void) {
  Eerr_ErrorReport *err = NULL;
  Etar_TarFile *archive = NULL;
  Etar_Entry *entry = NULL;
  char text[64] = {0};
  int32_t i, count = 0;

  mkdir("notes", 0755);
  WriteFile("notes/a.txt", "first note\n");
  WriteFile("notes/b.txt", "second note\n");

  /* Write: the keywords come in pairs and end with 0; the error slot comes first. */
  archive = etar_Open(&err, ETAR_KEY_MODE, ETAR_MODE_WRITE, ETAR_KEY_FILE, "notes.tar", 0);
  if (archive) etar_Archive(archive, "notes", &err); /* the folder and everything below it */
  if (archive) etar_Close(archive, err ? NULL : &err);
  if (Failed(&err, "writing notes.tar")) return 1;

  /* Read: scan the headers, then take the entries by number. */
  archive = etar_Open(&err, ETAR_KEY_MODE, ETAR_MODE_READ, ETAR_KEY_FILE, "notes.tar", 0);
  if (archive) etar_Scan(archive, &err);
  if (Failed(&err, "reading notes.tar")) return 1;
  for (i = 0; i < archive->entryCount; ++i) {
    entry = etar_EntrySeekNum(archive, i, &err);
    if (!entry) break;
    printf("%c %6lld %s\n", entry->type, (long long)entry->size, entry->name);
    ++count;
  }
  entry = err ? NULL : etar_EntrySeekName(archive, "notes/b.txt", &err);
  if (entry && entry->size < (int64_t)sizeof text) etar_Read(entry, text, (int32_t)entry->size, &err);
  etar_Close(archive, NULL);
  if (Failed(&err, "reading an entry")) return 1;
  printf("notes/b.txt holds: %s", text);
  return count == 3 && strcmp(text, "second note\n") == 0 ? 0 : 1;
}
