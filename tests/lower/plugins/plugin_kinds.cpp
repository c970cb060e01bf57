// A plug-in that brings a kind of its own: it registers its table through the library's door when
// it is loaded and removes it before it is unloaded.
#include <stdint.h>

#include "eknd.h"

namespace {

// The test's table of a shape: an area (none here) and a count of corners.
struct ShapeTable {
  double (*area)(const void *shape);
  int32_t (*corners)(void);
};
int32_t Hexagon() { return 6; }
const ShapeTable kHexagon{nullptr, &Hexagon};

struct Registrar {
  Eknd_Registration *entry = eknd_KindRegister("test shape", 6, "hexagon", &kHexagon, nullptr);
  ~Registrar() { eknd_KindRemove(entry); }
} registrar;

} // namespace
