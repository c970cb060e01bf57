/* Convolution kernel libraries: named and described f64 matrices kept in plain text files, the
   editing operations that derive a new kernel from another, and the look-up of the kernels that
   compensate an imaging system's modulation transfer function.

   A library in memory is a dynamic list (edlm) of Eklb_Kernel pointers in file order; it owns its
   kernels, and no two of them share a name. A library file holds one block per kernel:

     "box"
     	"none"
     	2, 2 :
     	1, 1,
     	1, 1;

   the name and the description in double quotes (a quote or a backslash inside them written as
   \" and \\), rows and columns, then the values row by row, separated by commas and ended by a
   semicolon. Line breaks and blanks only separate; "#" starts a comment to the end of the line.
   Values are written with 17 significant digits, so they read back exactly. A library is saved
   whole into a new file beside the old one, which then replaces it: a save that fails leaves the
   old file as it was.

   Error slots: every function that takes one returns at once (null or 0, the outputs cleared)
   when the slot already holds a report, and never clears it; only eklb_Parse clears its slot.
   Reports have severity 2 and name the reporting function. */
#ifndef TAVIRON_EKLB_H
#define TAVIRON_EKLB_H

#include <stdint.h>
#include <stdio.h>

#include "edlm.h"
#include "eerr.h"
#include "egda.h"
#include "estr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* A kernel: it owns its name, description (heap strings) and matrix (f64, rows x columns). */
typedef struct Eklb_Kernel {
  char *name;
  char *description;
  Egda_BaseData *matrix;
} Eklb_Kernel;

/* The local data of a library parse: the kernel list being built, the row and column of the next
   value, the matrix being filled (the last kernel's) and the pending report (null while none). */
typedef struct Eklb_LocalData {
  Edlm_List *kernels;
  int32_t row;
  int32_t column;
  Egda_BaseData *matrix;
  Eerr_ErrorReport *report;
} Eklb_LocalData;

/* The largest kernel a library file may announce (rows x columns); a larger one is refused
   before anything is allocated. */
#define EKLB_MAX_KERNEL_ELEMENTS 4194304
/* Suffix given to a kernel read under a name the library already holds (as often as needed). */
#define EKLB_DUPLICATE_SUFFIX "_Duplicate_Name"

/* Source flags of eklb_Parse. */
#define EKLB_SOURCE_FILE 0 /* the argument names the file to read */
#define EKLB_SOURCE_TEXT 1 /* the argument is the library text itself */

/* ---- Libraries ---------------------------------------------------------------------------- */

/* The library read from the file; null with 1 "Error parsing kernel library file". */
Edlm_List *eklb_OpenKernelLibrary(const char *file, Eerr_ErrorReport **err);
/* Creates the file empty and returns its empty library: 1 "File already exists", 2 "Error
   creating file", 2 "Error closing file", 1 "Error parsing kernel library file". A file it made
   is removed again when it fails. */
Edlm_List *eklb_CreateKernelLibrary(const char *file, Eerr_ErrorReport **err);
/* Writes every kernel in list order into a new file beside `file`, which then replaces it:
   1 "Error opening output kernel library", 2 and 3 "Error in kernel list", 4 "Error saving
   kernel in file", 5 "Error closing kernel library file", 6 "Error replacing kernel library
   file", 7 "Error keeping the kernel library file's permissions". The new file takes the
   permission bits of the file it replaces (a link at that name is replaced by the file). On
   failure the file is left as it was. */
void eklb_SaveKernelLibrary(Edlm_List *library, const char *file, Eerr_ErrorReport **err);
/* Frees every kernel and the list; null is accepted. */
void eklb_CloseKernelLibrary(Edlm_List *library);
/* holder: any record whose first word is a library. Frees its kernels from the last to the
   first and the list, and clears the word; list errors are dropped. */
void eklb_FreeKernelList(void *holder);
/* A new string list with a copy of every name in list order: 1 "Error in kernel list", 2 "Error
   creating name list", 3 "Error in kernel list". */
Estr_StringList *eklb_GetKernelNames(Edlm_List *library, Eerr_ErrorReport **err);
/* The library's own kernel of that name (exact, case-sensitive), not a copy: 1 and 2 "Error in
   kernel list", 3 "Kernel not found". */
Eklb_Kernel *eklb_GetKernel(Edlm_List *library, const char *name, Eerr_ErrorReport **err);
/* Appends the kernel when no kernel of its name is in the library and returns 1 (the library
   takes the kernel); otherwise returns 0 and leaves both as they were (the caller keeps the
   kernel): 1 "Error in kernel list", 2 "Error adding kernel to list", 3 "Invalid kernel" (null,
   no f64 matrix, or a matrix without values, which a library file cannot hold). */
int32_t eklb_AddKernelToLibrary(Edlm_List *library, Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* Frees the kernel of that name and removes it: 1, 2, 3 "Error in kernel list", 4 "Kernel not
   found". */
void eklb_DeleteKernelFromLibrary(Edlm_List *library, const char *name, Eerr_ErrorReport **err);
/* The kernel of that name gives its place to `kernel` (which the library takes) and is freed;
   returns 1. When the new kernel's name is another that the library already holds nothing
   changes and 0 is returned. 1 "Error in kernel list", 2 "Kernel not found", 3 and 4 "Error in
   kernel list", 5 "Invalid kernel" (as for eklb_AddKernelToLibrary). */
int32_t eklb_ReplaceKernelInLibrary(Edlm_List *library, const char *name, Eklb_Kernel *kernel,
                                    Eerr_ErrorReport **err);

/* ---- Kernels ------------------------------------------------------------------------------ */

/* A new kernel with copies of both strings (null is taken as ""). A given matrix must be an f64
   matrix of rows x columns and is taken over, else 2 "Invalid matrix" (the matrix stays the
   caller's, as on every failure); without one a zero-filled rows x columns f64 matrix is made
   (3 "Error creating matrix"). 1 "Error creating kernel". */
Eklb_Kernel *eklb_CreateKernel(const char *name, const char *description, int32_t rows,
                               int32_t columns, Egda_BaseData *matrix, Eerr_ErrorReport **err);
/* A deep copy: 1 "Invalid kernel" (null, or no f64 matrix), 2 "Error copying matrix", 3 "Error
   creating new kernel". */
Eklb_Kernel *eklb_CopyKernel(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* Frees name, description, matrix and record; null is accepted. */
void eklb_FreeKernel(Eklb_Kernel *kernel);
/* Writes the kernel's block: 1 "Write error occurred while writing kernel" as soon as a print
   fails, 2 "Invalid kernel" (null, or no f64 matrix), 3 a value that is not finite, 4 a name or
   description too long to be read back (more than 4095 characters), 5 more values than a library
   file may announce (EKLB_MAX_KERNEL_ELEMENTS). Nothing is written on 2 to 5. */
void eklb_WriteKernel(FILE *file, const Eklb_Kernel *kernel, Eerr_ErrorReport **err);

/* ---- The parser --------------------------------------------------------------------------- */

/* Clears the slot and parses the library file (EKLB_SOURCE_FILE) or text (EKLB_SOURCE_TEXT);
   returns the library. On failure: 1 "Error parsing file" above the parser's report, null (the
   kernels read so far are freed). */
Edlm_List *eklb_Parse(int32_t sourceFlag, const char *file, Eerr_ErrorReport **err);
/* New local data with an empty kernel list; a list failure becomes the pending report (code 1
   "Error creating kernel list"). Null when the record cannot be allocated. */
Eklb_LocalData *eklb_LocalDataInit(void);
/* Frees the record only (the list is the parse result). */
void eklb_LocalDataFree(Eklb_LocalData *localData);
/* The parser's actions. Each returns 0, or -1 with the pending report set (and at once when one
   is pending already).
   - eklb_AddKernel: a kernel of a new rows x columns matrix (the truncated numbers; more than
     EKLB_MAX_KERNEL_ELEMENTS is refused, code 2) takes over name and description, which are
     freed; a name the list holds gets EKLB_DUPLICATE_SUFFIX as often as needed (a name that
     would grow past 4095 characters is refused, code 3); the kernel is appended and its matrix
     filled from row 0, column 0. 1 "Error adding kernel to kernel list".
   - eklb_AddNumber: the next value, row by row: 1 "Error in matrix" (no f64 matrix), 2 "Size
     mismatch in matrix" (the matrix is full).
   - eklb_CheckSize: at the end of a kernel every row must be filled: 1 "Size mismatch on
     matrix". */
int32_t eklb_AddKernel(Eklb_LocalData *localData, char *name, char *description, double rows,
                       double columns);
int32_t eklb_AddNumber(Eklb_LocalData *localData, double value);
int32_t eklb_CheckSize(Eklb_LocalData *localData, double rows);

/* ---- Editing ------------------------------------------------------------------------------ */

/* Every operation leaves its input as it is and returns a new kernel with copies of its name and
   description (the caller's), or null. S is the input (R rows, C columns), D the result; (i, j)
   is row i, column j from the upper left. Operations that make a new matrix report 1 "Invalid
   kernel", 2 "Error creating new kernel", 3 their inner step; operations that start from a copy
   report 1 "Error copying kernel", 2 their inner step. Inner steps report under the names
   "eklb_MatrixShiftRightFill" (and Left, Up, Down), "eklb_MatrixChangeSize",
   "eklb_MatrixReflectCopyULToLR" (and URToLL, LLToUR, LRToUL) and "eklb_MatrixNormalize", and
   the operation wraps them as "Error in <inner step>". Shift counts must not be negative (code
   3). */

/* Circular shifts: the count is taken modulo C (or R). */
Eklb_Kernel *eklb_KernelShiftRightCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftLeftCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftUpCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftDownCircular(const Eklb_Kernel *kernel, int32_t count, Eerr_ErrorReport **err);
/* Filling shifts: the places left behind take the fill value. */
Eklb_Kernel *eklb_KernelShiftRightFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftLeftFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftUpFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelShiftDownFill(const Eklb_Kernel *kernel, int32_t count, double fill, Eerr_ErrorReport **err);
/* Flips and quarter turns (ULLR: about the anti-diagonal; LLUR: about the main diagonal, the
   transpose). FlipULLR, FlipLLUR and the quarter turns give C x R. */
Eklb_Kernel *eklb_KernelFlipHorizontal(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelFlipVertical(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelFlipULLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelFlipLLUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotate90Counterclockwise(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotate180(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotate90Clockwise(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* Reflect copies: the named half (or triangle) mirrored onto the other; the middle row or column
   of an odd size stays. The triangle forms need a square kernel ("Kernel must be square"). */
Eklb_Kernel *eklb_KernelReflectCopyLeftToRight(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyRightToLeft(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyTopToBottom(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyBottomToTop(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyULToLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyURToLL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyLLToUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelReflectCopyLRToUL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* Rotate copies: the other half (or triangle) takes the point mirror through the centre,
   D(i, j) = S(R-1-i, C-1-j); any size. */
Eklb_Kernel *eklb_KernelRotateCopyLeftToRight(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyRightToLeft(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyTopToBottom(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyBottomToTop(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyULToLR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyURToLL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyLLToUR(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
Eklb_Kernel *eklb_KernelRotateCopyLRToUL(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* The centred rectangle of width x height (each at most the kernel's; 0 or less: nothing) set to
   value. */
Eklb_Kernel *eklb_KernelFillRectangle(const Eklb_Kernel *kernel, int32_t width, int32_t height, double value,
                                      Eerr_ErrorReport **err);
/* The centred disc of the radius set to value (a radius that is not a number: nothing); the
   centre of an even side is the cell before its middle. */
Eklb_Kernel *eklb_KernelFillCircle(const Eklb_Kernel *kernel, double radius, double value, Eerr_ErrorReport **err);
/* Every element divided by the sum of all elements, unless that sum is 0. Finite elements whose
   sum passes the largest double are divided by their true sum (taken over the elements scaled
   down by a power of two), not by the overflowed one. */
Eklb_Kernel *eklb_KernelNormalize(const Eklb_Kernel *kernel, Eerr_ErrorReport **err);
/* A rows x columns kernel of the fill value with the input laid over it centre on centre. */
Eklb_Kernel *eklb_KernelChangeSize(const Eklb_Kernel *kernel, int32_t rows, int32_t columns, double fill,
                                   Eerr_ErrorReport **err);

/* ---- MTF-compensation kernels ------------------------------------------------------------- */

/* The preferences naming the look-up table and the kernel file (empty: no look-up). */
#define EKLB_MTFC_CATEGORY "nitf"
#define EKLB_MTFC_LUT "mtfc_lut"
#define EKLB_MTFC_KERNELS "mtfc_kernels"
/* The look-up's limits: characters of a line and of a field. */
#define EKLB_MTFC_LINE_LENGTH 1024
#define EKLB_MTFC_FIELD_LENGTH 128

/* The 5 x 5 kernel that compensates the MTF of the imaging system the three keys name, from the
   comma-separated look-up table and kernel file of the preferences. A look-up line is "pattern,
   key 2, key 3, id 1, id 2": its pattern matches key1 letter by letter in any case, "*" matching
   any character, up to the end of either; an empty key or field matches any, otherwise the field
   without trailing blanks equals the key in any case. The first matching line's ids name the
   kernel: a block of a header line "id 1, id 2, ..." and five lines of five numbers (each field
   one finite number, blanks around it allowed; every block read up to the match is checked). On
   success rows and columns are 5 and *values a heap array of 25 doubles in row order
   (emsc_HeapFree); otherwise, also when nothing matches, 0, 0 and null. Reports: "GetIDByKeys" 1 "Could not open
   LUT file", 2 "Could not open kernel library file"; "ReadLine" 2 "Line too long for buffer";
   "ReadNextField" 1 "field missing" or "buffer too smal to hold field"; "ReadNextMTFCKernel" 1
   "too many fields", 2 "failure to read full matrix", 3 a value that is not a finite number;
   "eklb_MTFCGetKernel" 1 "file close failed", 2 "Missing rows, columns or values" (a null out
   pointer), 3 "Out of memory for the kernel". */
void eklb_MTFCGetKernel(const char *key1, const char *key2, const char *key3, int32_t *rows, int32_t *columns,
                        double **values, Eerr_ErrorReport **err);

TAVIRON_END_DECLS

#endif
