/* File types: a list of the kinds of file an application offers, made from its text
   ("info(*.info)"); the type of a file name found, its description, and a name given the type's
   extension. */
#include <stdio.h>
#include <string.h>

#include "eflt.h"
#include "emsc.h"

int main(void) {
  Eerr_ErrorReport *err = NULL;
  /* "name(template, template, ...)": the types of the filter of that name, or plain types. */
  Eflt_FileTypeList *list = eflt_FileTypeLoad(NULL, "notes(*.txt, *.csv)", NULL, 0);
  Eflt_FileType *type = NULL;
  char *extended = NULL;
  int32_t score = 0;
  int ok;
  FILE *file = fopen("roads.csv", "w");

  if (file) fputs("name,width\nHigh Street,7.5\n", file), fclose(file);
  printf("%d types\n", eflt_FileTypeListCount(list));
  type = eflt_FileTypeDetermine("roads.csv", 1, 0, NULL, list, &score, &err);
  if (!type || err) {
    fprintf(stderr, "filetypes: no type for roads.csv\n");
    if (err) eerr_PrintErrorReport(err, 1, NULL);
    return 1;
  }
  printf("roads.csv: template %s, score %d\n", type->templateName, score);
  /* Names given the type's extension, as a save dialog does. */
  extended = eflt_AutoExtend(type, "parcels", type->templateName, &err);
  if (!extended) {
    fprintf(stderr, "filetypes: no name for parcels\n");
    if (err) eerr_PrintErrorReport(err, 1, NULL);
    return 1;
  }
  printf("parcels becomes %s\n", extended);
  /* The type found is a member of the list: it goes with the list. */
  ok = strcmp(type->templateName, "*.csv") == 0 && strcmp(extended, "parcels.csv") == 0;
  emsc_HeapFree(extended);
  eflt_FileTypeListFree(list);
  return ok ? 0 : 1;
}
