// Folders and files of the source and build trees that the test programs use, defined by the
// build in a generated source of each program (taviron_tree_paths in the top CMakeLists.txt), so
// that no compile command holds an absolute path. A program defines only those it is given; the
// test kit gives every one the session manager. Plain char arrays, so usable during static
// initialisation.
#ifndef TAVIRON_TESTS_SUPPORT_TREE_PATHS_H
#define TAVIRON_TESTS_SUPPORT_TREE_PATHS_H

// Every test program: its folder's data (tests/<folder>/data) and the test session manager.
extern const char TAVIRON_TEST_DATA_DIR[];
extern const char TAVIRON_TEST_SESSION_MANAGER[];
// The DejaVu font list of the source tree and the build's FreeType font server folder, for the
// programs that load the server (they define TAVIRON_LOADS_FREETYPE_SERVER).
extern const char TAVIRON_DEJAVU_FDB_DIR[];
extern const char TAVIRON_FREETYPE_SERVERS[];
// The outline fonts the build makes.
extern const char TAVIRON_OUTLINE_FONT_DIR[];
// The vector-format plug-ins of the build, and the test formats.
extern const char TAVIRON_VECTOR_FORMATS[];
extern const char TAVIRON_TEST_VECTOR_FORMATS[];
extern const char TAVIRON_VECTOR_PLUGIN_DIR[];
// The test plug-ins of the lower layer, the session tests' listeners, the legacy tests' file
// filters, raster importers and database connections, and the test font servers.
extern const char TAVIRON_PLUGIN_DIR[];
extern const char TAVIRON_TEST_LISTENERS_DIR[];
extern const char TAVIRON_TEST_FILE_FILTERS[];
extern const char TAVIRON_TEST_IMPORTERS[];
extern const char TAVIRON_TEST_DBCONNECT_DIR[];
extern const char TAVIRON_TEST_GOOD_SERVERS[];
extern const char TAVIRON_TEST_FAULTY_SERVERS[];

#endif
