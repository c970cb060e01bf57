// Text measured and drawn by the FreeType font server, for the test programs that load it (they
// define TAVIRON_LOADS_FREETYPE_SERVER, and the build gives them TAVIRON_FREETYPE_SERVERS and
// TAVIRON_DEJAVU_FDB_DIR).
#ifndef TAVIRON_TESTS_SUPPORT_FONT_TESTING_H
#define TAVIRON_TESTS_SUPPORT_FONT_TESTING_H

#ifdef TAVIRON_LOADS_FREETYPE_SERVER
#include <cstdlib>
#include <filesystem>
#include <string>

#include "taviron_testing.h"

namespace taviron::testing {

// The DejaVu faces, and the default font of text styles ("galaxy.otl", what texts outside a layer
// are measured with) served from DejaVu Sans, from a folder that lives as long as the object.
struct GalaxyFonts {
  TempDir dir{"taviron_fonts"};
  GalaxyFonts() {
    std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / "galaxy.otl");
    WriteText(dir / "galaxy.fdb", "version 3\n\n\"Galaxy\" \"galaxy.otl\" \"galaxy.otl\" \"galaxy\" left_to_right "
                                  "\"Galaxy\" \"FreeType\"\n");
    setenv("NORIX_FONT_PATH", (dir.str() + ":" + TAVIRON_DEJAVU_FDB_DIR).c_str(), 1);
    setenv("NORIX_FONT_SERVERS_PATH", TAVIRON_FREETYPE_SERVERS, 1);
  }
};

} // namespace taviron::testing
#endif

#endif
