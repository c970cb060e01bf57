#include "eflt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "eflt_testing.h"
#include "emsc.h"

namespace {

using namespace taviron::testing;

class EfltDetermine : public FilterTest {
protected:
  void SetUp() override {
    FilterTest::SetUp();
    LoadPlugIn();
  }
  // A suggested type "*.img" and its score for a path decided by name.
  Eflt_FileType *ByName(const char *path, Eflt_FileType *suggested, const Eflt_FileTypeList *list, int32_t &score) {
    ErrorSlot err;
    score = -1;
    Eflt_FileType *type = eflt_FileTypeDetermine(path, 0, 0, suggested, list, &score, &err);
    EXPECT_FALSE(err) << Chain(err);
    return type;
  }
  Eflt_FileType *Decide(const std::string &path, int32_t isDirectory, Eflt_FileType *suggested,
                        const Eflt_FileTypeList *list, int32_t &score) {
    ErrorSlot err;
    score = -1;
    Eflt_FileType *type = eflt_FileTypeDetermine(path.c_str(), 1, isDirectory, suggested, list, &score, &err);
    EXPECT_FALSE(err) << Chain(err);
    return type;
  }
};

TEST_F(EfltDetermine, ByNameTheSuggestedTypeKeepsItsPlaceUnlessATemplateMatches) {
  TypeList image, pseudo, list, stars, dotStars, none;
  image.Load("image(*.img)");
  pseudo.list = eflt_FileTypeAppendToList(nullptr, eflt_FileTypeCreateFromTemplate("p", "*.img", 1, nullptr, nullptr, nullptr));
  list.Load("tiff(*.tif)").Load("any(*)");
  stars.Load("any(*.*)");
  dotStars.Load("all(*, *.*)");
  none.Load("tiff(*.tif)");
  Eflt_FileType *img = image[0];
  struct Case {
    const char *path;
    Eflt_FileType *suggested;
    const Eflt_FileTypeList *list;
    const Eflt_FileType *type;
    int32_t score;
  };
  const Case cases[] = {
      {"/data/x.img", img, list.list, img, 70},
      {"/data/x.doc", img, nullptr, img, 30},
      {"/data/x.doc", img, list.list, img, 30},      // the list's "*" does not count over a kept type
      {"/data/x.tif", img, list.list, list[0], 70},  // an apparent type of the list
      {"/data/x.doc", pseudo[0], nullptr, pseudo[0], 40},
      {"/data/x.img", pseudo[0], nullptr, pseudo[0], 70},
      {"/data/x.doc", nullptr, list.list, list[1], 10}, // no match: the catch-all
      {"/data/x.doc", nullptr, stars.list, stars[0], 10},
      {"/data/x.doc", nullptr, dotStars.list, dotStars[0], 10}, // "*" before "*.*"
      {"/data/x.doc", nullptr, none.list, nullptr, 0},
      {"/data/x.doc", nullptr, nullptr, nullptr, 0},
      {"*.tif", nullptr, none.list, none[0], 70},   // a name with wild cards finds its example
      {"x.tif/", nullptr, none.list, none[0], 70},  // the last component of the path
      {"/data/x.doc", list[1], nullptr, list[1], 10}, // a catch-all suggestion
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int32_t score;
    EXPECT_EQ(ByName(c.path, c.suggested, c.list, score), c.type);
    EXPECT_EQ(score, c.score);
  }

  // The default raster type is tried first.
  TypeList raster;
  raster.Load("any(*.*)").Load("TAVIRON Image(*.tif)");
  int32_t score;
  EXPECT_EQ(ByName("x.tif", img, raster.list, score), raster[1]);
  EXPECT_EQ(score, 70);
}

TEST_F(EfltDetermine, ArgumentsAreCheckedFirst) {
  TypeList list;
  list.Load("any(*)");
  for (const char *path : {"", static_cast<const char *>(nullptr)}) {
    ErrorSlot err;
    int32_t score = 55;
    EXPECT_EQ(eflt_FileTypeDetermine(path, 0, 0, nullptr, list.list, &score, &err), nullptr);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->code, 2398);
    EXPECT_EQ(err->severity, EERR_WARNING);
    EXPECT_STREQ(err->reporter, "eflt_FileTypeDetermine");
    EXPECT_STREQ(err->message, "Invalid attempt to determine the type of a NULL or empty file name.");
    EXPECT_EQ(score, 55);
  }
  ErrorSlot err;
  const std::string missing = Path("missing.img");
  EXPECT_EQ(eflt_FileTypeDetermine(missing.c_str(), 1, 0, nullptr, list.list, nullptr, &err), nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->code, 2407);
  EXPECT_EQ(err->severity, EERR_WARNING);
  EXPECT_EQ(err.Message(), "Could not determine the type of file " + missing + " because it was unreadable");
  // Names alone need no file.
  EXPECT_EQ(eflt_FileTypeDetermine(missing.c_str(), 0, 0, nullptr, list.list, nullptr, &err), list[0]);
}

TEST_F(EfltDetermine, FiltersTestDirectoriesAndFilesByTheirContents) {
  TypeList list;
  list.Load("directories").Load("magic").Load("data(*.dat)");
  Eflt_FileType *directory = list[0], *magic = list[2], *pseudo = list[3], *data = list[4];
  const std::string dir = Path("d.tdir"), file = Path("f.mgc"), dull = Path("g.mgc"), pse = Path("p.pse");
  std::filesystem::create_directory(dir);
  WriteText(dir + "/marker", "");
  WriteText(file, "MAGICm and more");
  WriteText(dull, "plain");
  WriteText(pse, "MAGICp");

  int32_t score;
  EXPECT_EQ(Decide(dir, 1, nullptr, list.list, score), directory);
  EXPECT_EQ(score, 90);
  EXPECT_EQ(Decide(file, 0, nullptr, list.list, score), magic);
  EXPECT_EQ(score, 90);
  // A pseudo type is never taken by its template: its test finds it.
  EXPECT_EQ(Decide(pse, 0, nullptr, list.list, score), pseudo);
  EXPECT_EQ(score, 90);
  // Refused by the filter and matched by no other template: the tests go on, nothing is found.
  EXPECT_EQ(Decide(dull, 0, nullptr, list.list, score), nullptr);
  EXPECT_EQ(score, 0);
  // The suggested type is tested first.
  EXPECT_EQ(Decide(file, 0, magic, list.list, score), magic);
  EXPECT_EQ(score, 90);
  // A directory is never tested against a file type, a file never against a directory type.
  for (const std::string &line : {"0:Test Directory:" + file, "0:Test Directory:" + dull, "0:Test Directory:" + pse,
                                  "1:Test Magic:" + dir, "1:Test Pseudo:" + dir, "0:Test Odd:" + dir}) {
    EXPECT_EQ(Tested().find(line + "\n"), std::string::npos) << line << " in\n" << Tested();
  }
  EXPECT_NE(Tested().find("0:Test Directory:" + dir + "\n"), std::string::npos);

  // Without a list only the suggested type counts.
  EXPECT_EQ(Decide(file, 0, magic, nullptr, score), magic);
  EXPECT_EQ(score, 90);
  EXPECT_EQ(Decide(dull, 0, magic, nullptr, score), nullptr);
  EXPECT_EQ(Decide(dull, 0, data, nullptr, score), data);
  EXPECT_EQ(score, 30);
  EXPECT_EQ(Decide(dir, 1, data, nullptr, score), nullptr);
  EXPECT_EQ(Decide(dull, 0, nullptr, nullptr, score), nullptr);
  EXPECT_EQ(score, 0);
}

TEST_F(EfltDetermine, FastScansTakeABuiltInTemplateBeforeTheRemainingPlugInTests) {
  TypeList list;
  list.Load("magic").Load("data(*.dat)");
  const std::string file = Path("x.dat");
  WriteText(file, "MAGICp");
  int32_t score;
  EXPECT_EQ(Decide(file, 0, nullptr, list.list, score), list[2]);
  EXPECT_EQ(score, 70);
  EXPECT_EQ(Tested().find(file), std::string::npos) << "no plug-in type was to be tested:\n" << Tested();

  // Without fast scans every plug-in type is tested first: the pseudo type's filter accepts it.
  SetFlag("zav", "fast_directory_scans", false);
  EXPECT_EQ(Decide(file, 0, nullptr, list.list, score), list[1]);
  EXPECT_EQ(score, 90);
  EXPECT_NE(Tested().find("1:Test Magic:" + file), std::string::npos);
}

TEST_F(EfltDetermine, SingleTestsAndOrdinaryDirectories) {
  TypeList list;
  list.Load("directories").Load("data(*.dat)").Load("magic");
  Eflt_FileType *directory = list[0], *data = list[2], *pseudo = list[4];
  const std::string file = Path("x.dat"), dir = Path("d.tdir"), plainDir = Path("plain");
  WriteText(file, "x");
  std::filesystem::create_directory(dir);
  std::filesystem::create_directory(plainDir);

  struct Case {
    const Eflt_FileType *type;
    std::string path;
    const char *templateName;
    int32_t isDirectory, result;
  };
  const Case cases[] = {
      {nullptr, file, "*.dat", 0, 1},  // no type: a readable file matching the template
      {nullptr, file, "*.doc", 0, 0},
      {nullptr, file, nullptr, 0, 0},  // no pattern at all
      {nullptr, Path("gone.dat"), "*.dat", 0, 0},
      {data, file, nullptr, 0, 1},     // fast scans: the name is enough
      {data, file, nullptr, 1, 0},     // a file type is no directory type
      {directory, dir, nullptr, 0, 0}, // nor the other way round
      {directory, dir, nullptr, 1, 1}, // fast scans: its filter is not asked
      {nullptr, dir, "*.tdir", 1, 0},  // a directory needs a type
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path + " " + (c.templateName ? c.templateName : "-"));
    EXPECT_EQ(eflt_FileTest(c.type, c.path.c_str(), c.templateName, c.isDirectory), c.result);
  }
  // A pseudo type's pattern loses its own extension before it is matched, and its filter decides.
  const std::string pse = Path("p");
  WriteText(pse, "MAGICp");
  EXPECT_EQ(eflt_FileTest(pseudo, pse.c_str(), nullptr, 0), 1);
  WriteText(pse, "other");
  EXPECT_EQ(eflt_FileTest(pseudo, pse.c_str(), nullptr, 0), 0);

  EXPECT_EQ(eflt_IsNormalDir(nullptr, plainDir.c_str(), nullptr), 1);
  EXPECT_EQ(eflt_IsNormalDir(directory, plainDir.c_str(), nullptr), 1);
  EXPECT_EQ(eflt_IsNormalDir(directory, dir.c_str(), nullptr), 0); // a directory of a type
  EXPECT_EQ(eflt_IsNormalDir(nullptr, file.c_str(), nullptr), 0);
  EXPECT_EQ(eflt_IsNormalDir(nullptr, nullptr, nullptr), 0);
}

TEST_F(EfltDetermine, ExtensionsAreAddedAndCut) {
  TypeList list;
  list.Load("image(*.img)").Load("magic").Load("any(*.*)").Load("up(*.a/../../b)").Load("dots(*..)");
  Eflt_FileType *image = list[0], *pseudo = list[2], *any = list[3], *up = list[4], *dots = list[5];
  const std::string plainDir = Path("folder");
  std::filesystem::create_directory(plainDir);
  struct Case {
    const Eflt_FileType *type;
    std::string name;
    const char *templateName;
    std::string extended;
  };
  const Case cases[] = {
      {image, "/data/name", nullptr, "/data/name.img"},
      {image, "/data/name.tif", nullptr, "/data/name.tif"}, // a name with a dot stays
      {image, "/da.ta/name", nullptr, "/da.ta/name.img"},   // dots of directories do not count
      {image, "name", "*.tif", "name.tif"},                 // the template's extension first
      {image, "name", "*.t?f", "name.img"},                 // unless it has wild cards
      {pseudo, "name", nullptr, "name"},                    // pseudo types add nothing
      {nullptr, "name", "*.dat", "name.dat"},
      {nullptr, "name", nullptr, "name"},
      {any, "name", nullptr, "name"},
      {image, "", nullptr, ""},
      {image, plainDir, nullptr, plainDir + "/"},
      {image, plainDir + "/", nullptr, plainDir + "/"},
      // A suffix holding a "/" would take the name out of its folder: it is no extension.
      {up, "/data/name", nullptr, "/data/name"},
      {image, "/data/name", "*.a/b", "/data/name.img"},
      {nullptr, "/data/name", "*.x/../../etc/passwd", "/data/name"},
      // A name ending in "/" (no folder here) has no file part to extend: ".." would be its parent.
      {dots, "/data/missing/", nullptr, "/data/missing/"},
      {image, "/data/missing/", nullptr, "/data/missing/"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    char *extended = eflt_AutoExtend(c.type, c.name.c_str(), c.templateName, &err);
    ASSERT_NE(extended, nullptr) << Chain(err);
    EXPECT_EQ(extended, c.extended);
    // Cutting gives the name back where a suffix was added.
    if (c.extended != c.name && c.extended.back() != '/') {
      EXPECT_EQ(eflt_DeExtend(c.type, extended, c.templateName), 1);
      EXPECT_EQ(extended, c.name);
    }
    emsc_HeapFree(extended);
  }
  ErrorSlot err;
  char *empty = eflt_AutoExtend(image, nullptr, nullptr, &err);
  EXPECT_STREQ(empty, "");
  emsc_HeapFree(empty);

  struct Cut {
    const Eflt_FileType *type;
    const char *path, *templateName;
    int32_t result;
    const char *after;
  };
  const Cut cuts[] = {
      {image, "a.img", nullptr, 1, "a"},  {image, "a.IMG", nullptr, 0, "a.IMG"}, {image, "a.tif", nullptr, 0, "a.tif"},
      {image, "a.tif", "*.tif", 1, "a"},  {image, "a", nullptr, 0, "a"},         {pseudo, "a.pse", nullptr, 0, "a.pse"},
      {nullptr, "a.img", nullptr, 0, "a.img"}, {up, "x/y.a/../../b", nullptr, 0, "x/y.a/../../b"},
  };
  for (const Cut &c : cuts) {
    std::string path = c.path;
    EXPECT_EQ(eflt_DeExtend(c.type, path.data(), c.templateName), c.result) << c.path;
    EXPECT_STREQ(path.c_str(), c.after);
  }
  EXPECT_EQ(eflt_DeExtend(image, nullptr, nullptr), 0);
}

} // namespace
