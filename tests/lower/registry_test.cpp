// The run-time registry of kinds: lookups by code and name within a family, the newest entry
// shadowing older ones, the door for plug-ins, and the teardowns of the toolkit record.
#include "registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "edll.h"
#include "eknd.h"
#include "taviron_testing.h"

namespace {

using namespace taviron::lower;
using namespace taviron::testing;

struct Shape {
  double size;
};
struct ShapeFunctions {
  double (*area)(const Shape *shape);
  int32_t (*corners)(void);
};

} // namespace

template <> struct taviron::lower::TableFiller<ShapeFunctions> {
  template <class Kind> static constexpr ShapeFunctions Make() {
    ShapeFunctions t{};
    TAVIRON_SLOT(t, Kind, area, Area);
    TAVIRON_SLOT(t, Kind, corners, Corners);
    return t;
  }
};

namespace {

constexpr KindFamily<ShapeFunctions> kShapes{"test shape"};

struct Square {
  static constexpr int32_t kCode = 4;
  static double Area(const Shape *s) { return s->size * s->size; }
  static int32_t Corners() { return 4; }
};
struct Triangle {
  static constexpr int32_t kCode = 3;
  static int32_t Corners() { return 3; }
};
// Registered from this file, as a kind's own file registers it.
const RegisterKind<ShapeFunctions, Square> kSquare{kShapes, "square"};

TEST(KindRegistry, FindsAKindByCodeOrNameWithinItsFamily) {
  const RegisterKind<ShapeFunctions, Triangle> triangle{kShapes, "triangle"};
  ASSERT_NE(nullptr, kShapes.Find(4));
  EXPECT_EQ((&taviron::lower::kTableOf<ShapeFunctions, Square>), kShapes.Find(4));
  const Shape two{2};
  EXPECT_EQ(4.0, kShapes.Find(4)->area(&two));
  EXPECT_EQ(kShapes.Find(3), kShapes.FindByName("triangle"));
  EXPECT_EQ(nullptr, kShapes.Find(3)->area); // a slot the kind lacks stays null
  EXPECT_EQ(3, kShapes.FindByName("triangle")->corners());

  // Another family, a code or name nobody has, null arguments.
  const int32_t other = 0;
  const KindRegistration stranger("test colour", 4, "square", &other);
  EXPECT_EQ(kShapes.Find(4)->corners(), 4);
  EXPECT_EQ(&other, FindKind("test colour", 4));
  EXPECT_EQ(nullptr, kShapes.Find(5));
  EXPECT_EQ(nullptr, kShapes.FindByName("circle"));
  EXPECT_EQ(nullptr, FindKind(nullptr, 4));
  EXPECT_EQ(nullptr, FindKindByName("test shape", nullptr));
  // The family is compared by its text, not its address (a plug-in has strings of its own).
  const std::string family = "test shape";
  EXPECT_EQ(kShapes.Find(4), FindKind(family.c_str(), 4));
}

TEST(KindRegistry, TheNewestEntryShadowsOlderOnesUntilItEnds) {
  const ShapeFunctions first{nullptr, nullptr}, second{nullptr, nullptr};
  {
    const KindRegistration a(kShapes.name, 4, "square", &first);
    EXPECT_EQ(&first, kShapes.Find(4));
    {
      const KindRegistration b(kShapes.name, 4, "square", &second);
      EXPECT_EQ(&second, kShapes.Find(4));
      EXPECT_EQ(&second, kShapes.FindByName("square"));
      const std::vector<taviron::lower::KindEntry> entries = taviron::lower::KindsOf(kShapes.name);
      ASSERT_GE(entries.size(), 3u);
      EXPECT_EQ(&second, entries[0].table); // newest first
      EXPECT_EQ(&first, entries[1].table);
    }
    EXPECT_EQ(&first, kShapes.Find(4));
  }
  // An older entry ending first leaves the newer one in place; the package's own is back at the end.
  auto *older = new KindRegistration(kShapes.name, 4, "square", &first);
  {
    const KindRegistration newer(kShapes.name, 4, "square", &second);
    delete older;
    EXPECT_EQ(&second, kShapes.Find(4));
  }
  EXPECT_EQ((&taviron::lower::kTableOf<ShapeFunctions, Square>), kShapes.Find(4));
}

TEST(KindRegistry, TheDoorRegistersAndRemovesEntries) {
  const ShapeFunctions table{nullptr, nullptr};
  ErrorSlot err;
  EXPECT_EQ(nullptr, eknd_KindRegister(nullptr, 1, "x", &table, &err));
  EXPECT_TRUE(Reported(err, "eknd_KindRegister", 1, "Invalid input family"));
  EXPECT_EQ(nullptr, eknd_KindRegister("test shape", 1, "x", nullptr, &err));
  EXPECT_TRUE(Reported(err, "eknd_KindRegister", 1, "Invalid input table"));

  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        Eknd_Registration *entry = eknd_KindRegister("test shape", 4, "square", &table, e);
        if (!entry) return false;
        EXPECT_EQ(&table, eknd_KindFind("test shape", 4));
        EXPECT_EQ(&table, eknd_KindFindByName("test shape", "square"));
        eknd_KindRemove(entry);
        return true;
      });
  EXPECT_EQ((&taviron::lower::kTableOf<ShapeFunctions, Square>), eknd_KindFind("test shape", 4));
  eknd_KindRemove(nullptr);

  // The same kind registered twice is two entries; an entry removed twice is removed once, and
  // the other stays (a plug-in unloaded twice over).
  Eknd_Registration *first = eknd_KindRegister("test shape", 7, "", &table, &err);
  Eknd_Registration *second = eknd_KindRegister("test shape", 7, "", &table, &err);
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  eknd_KindRemove(second);
  eknd_KindRemove(second);
  EXPECT_EQ(&table, eknd_KindFindByName("test shape", ""));
  eknd_KindRemove(first);
  EXPECT_EQ(nullptr, eknd_KindFind("test shape", 7));
  eknd_KindRemove(first);
}

// The caller's load operation: the plug-in registered its kinds as it was loaded.
void *LoadNothing(const char *, Edll_Handle, const char *, int32_t, Eerr_ErrorReport **) { return nullptr; }

TEST(KindRegistry, APluginLoadedThroughTheDllManagerRegistersItsKinds) {
  const std::string path = std::string(TAVIRON_PLUGIN_DIR) + "/plugin_kinds.so";
  EXPECT_EQ(nullptr, kShapes.FindByName("hexagon"));
  ErrorSlot err;
  edll_InstanceOpenByClassName("Shapes", path.c_str(), "hexagons", 0, LoadNothing, nullptr, &err);
  ASSERT_EQ(nullptr, err.get()) << taviron::testing::Chain(err);
  const ShapeFunctions *hexagon = kShapes.FindByName("hexagon");
  ASSERT_NE(nullptr, hexagon);
  EXPECT_EQ(hexagon, kShapes.Find(6));
  EXPECT_EQ(6, hexagon->corners());
  EXPECT_EQ(0, edll_InstanceClose("hexagons")); // unloaded: its entry went with it
  EXPECT_EQ(nullptr, kShapes.FindByName("hexagon"));
}

// The teardowns registered last run first.
std::vector<std::string> tornDown;
void TearA(Eint_InitToolkitData *) { tornDown.push_back("a"); }
void TearB(Eint_InitToolkitData *) { tornDown.push_back("b"); }

TEST(KindRegistry, ToolkitTeardownsRunNewestFirst) {
  constexpr taviron::lower::ToolkitTeardown a{&TearA}, b{&TearB};
  const KindRegistration first(taviron::lower::kToolkitTeardowns.name, 0, "a", &a);
  const KindRegistration second(taviron::lower::kToolkitTeardowns.name, 0, "b", &b);
  Eint_InitToolkitData record{};
  tornDown.clear();
  taviron::lower::TearDownToolkit(&record);
  ASSERT_GE(tornDown.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{"b", "a"}), std::vector<std::string>(tornDown.begin(), tornDown.begin() + 2));
  tornDown.clear();
  taviron::lower::TearDownToolkit(nullptr);
  EXPECT_TRUE(tornDown.empty());
}

} // namespace
