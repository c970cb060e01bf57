/*
 * Exercises the file-filter registry end to end: loading type lists from specification text,
 * sending file operations to a plug-in or the built-in filter, and reading layer information from
 * images. Each test starts with an empty registry, which its fixture provides, so a test that
 * needs "magic" first loads the plug-in "directories" that registers it. Type lists, layer records
 * and error slots then carry the results to the checks. The later tests run the layer queries
 * under failing allocations and load specifications from several threads at once, where the
 * outcome must still be whole records and one shared registry.
 */
#include "eflt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eflt_testing.h"
#include "egda.h"
#include "eimg.h"
#include "emsc.h"

namespace {

using namespace taviron::testing;

// Adds nothing to the fixture; it gives these tests their own suite name. The fixture forgets the
// registered filters before and after each test, so the index and count checks do not depend on
// test order.
class EfltRegistry : public FilterTest {};

// An image of two 7 x 5 u16 layers.
void MakeTwoLayers(const std::string &path) {
  ErrorSlot made;
  for (const char *layer : {"(:Layer_1)", "(:Layer_2)"})
    eimg_LayerClose(eimg_LayerCreate((path + layer).c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U16, 7, 5, nullptr, &made, 0),
                    &made);
  // A failed ASSERT returns from this helper only, not from the test that called it, so callers
  // wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_FALSE(made) << Chain(made);
}

TEST_F(EfltRegistry, AnUnregisteredNameLoadsItsPlugInWhoseInstancesShareOneTable) {
  TypeList dirs, magic;
  // The order matters: no plug-in is named "magic", so that name resolves only after "directories"
  // has registered both of its instances.
  dirs.Load("directories");
  ASSERT_EQ(dirs.LongNames(), (Names{"Test Directory", "Test Odd"}));
  magic.Load("magic"); // registered with the plug-in: nothing is loaded again
  ASSERT_EQ(magic.LongNames(), (Names{"Test Magic", "Test Pseudo"}));

  const Eflt_Filter *zero = dirs[0]->filter;
  const Eflt_Filter *one = magic[0]->filter;
  ASSERT_NE(zero, one);
  // Compares pointers, not contents: both instances use one function table, and the index is what
  // tells the plug-in which instance is being asked for.
  EXPECT_EQ(zero->funcs, one->funcs);
  EXPECT_EQ(zero->index, 0);
  EXPECT_EQ(one->index, 1);
  EXPECT_STREQ(one->title, "magic"); // given quoted
  // Filters are chained in the order they were registered, so instance 0 comes directly before
  // instance 1.
  EXPECT_EQ(zero->next, one);
  ASSERT_NE(zero->dllName, nullptr);
  EXPECT_STREQ(zero->dllName, one->dllName);
  // "directories.dll" is the shared object "directories.so".
  EXPECT_EQ(std::filesystem::path(zero->dllName).filename(), "directories.so");

  struct Expected {
    const Eflt_FileType *type;
    const char *templateName, *icon, *extension;
    int32_t pseudo, format, visibility, creatable;
  };
  const Expected expected[] = {
      {dirs[0], "*.tdir", "tdir", ".tdir", 0, EFLT_FORMAT_DIRECTORY, EFLT_VISIBILITY_USER, 0}, // "DIR", "user"
      {dirs[1], "*.odd", "odd", ".odd", 0, EFLT_FORMAT_FILE, EFLT_VISIBILITY_OTHER, 1},       // "folder", "true"
      {magic[0], "*.mgc", "mgc", ".mgc", 0, EFLT_FORMAT_FILE, EFLT_VISIBILITY_USER, 0},       // 6 columns
      {magic[1], "*.pse", "pse", ".pse", 1, EFLT_FORMAT_FILE, EFLT_VISIBILITY_USER, 0},       // "TRUE"
  };
  // The table puts the words and missing columns of the plug-in's type tables next to the values
  // they become. An unknown format word such as "folder" falls back to a plain file and is logged,
  // and the type is still kept.
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.templateName);
    EXPECT_STREQ(e.type->templateName, e.templateName);
    EXPECT_STREQ(e.type->iconName, e.icon);
    EXPECT_STREQ(e.type->extension, e.extension);
    EXPECT_EQ(e.type->pseudo, e.pseudo);
    EXPECT_EQ(e.type->format, e.format);
    EXPECT_EQ(e.type->visibility, e.visibility);
    EXPECT_EQ(e.type->creatable, e.creatable);
    EXPECT_EQ(eflt_FileTypeIsFiltered(e.type), 1);
  }
  // The format word of the second row of the first table is item 13 of its flat array.
  EXPECT_TRUE(Logged("Invalid format folder encountered in item 13 from FileFilter DLL.")) << ::testing::PrintToString(LogLines());
}

// The text of a type list loads plug-ins of the filter folders only: a name holding a path, in or
// out of them, loads nothing.
TEST_F(EfltRegistry, ATypeListLoadsOnlyPlugInsOfTheFilterFolders) {
  const std::string filters = TAVIRON_TEST_FILE_FILTERS;
  // Takes the last part of the folder's path, so "/build/filters" gives "filters". The name
  // "../filters/directories" then leads from the filter folder back to the same plug-in, which
  // shows that a path is refused even when it points at a real one.
  const std::string folder = filters.substr(filters.rfind('/') + 1);
  for (const std::string &name :
       {filters + "/directories", "../" + folder + "/directories", std::string("./directories"), std::string("..")}) {
    SCOPED_TRACE(name);
    TypeList list;
    list.Load(name.c_str());
    EXPECT_EQ(list.count(), 0);
  }
  // The control case: the bare name loads both types, so the zero counts above come from the paths
  // in the names and not from a plug-in that cannot be loaded.
  TypeList plain;
  plain.Load("directories");
  EXPECT_EQ(plain.count(), 2);
}

TEST_F(EfltRegistry, APlugInWithoutTitlesWarnsAndAShortTableIsRefused) {
  // No InstanceTitleListGet: the warning is printed, nothing registers, the items become plain
  // types.
  TypeList none;
  none.Load("notitles(*.nt)");
  EXPECT_NE(printed_.Err().find("WARNING: #1453 from eflt_DLLLoad"), std::string::npos) << printed_.Err();
  EXPECT_NE(printed_.Err().find("Could not find instanceTitleListGet in "), std::string::npos);
  ASSERT_EQ(none.count(), 1);
  // With no filter registered under the name, the item still yields a type, but one without a
  // filter. Its long name is the text before the parenthesis.
  EXPECT_EQ(eflt_FileTypeIsFiltered(none[0]), 0);
  EXPECT_STREQ(none[0]->longName, "notitles");

  // Five columns: the filter registers without types, the table is not read past its end (the
  // plug-in's array holds exactly ten strings) and all of it is freed.
  TypeList shortTypes;
  shortTypes.Load("shortcolumns");
  EXPECT_EQ(shortTypes.count(), 0);
  EXPECT_TRUE(Logged("gave 5 columns for the types of instance \"shortcolumns\"")) << ::testing::PrintToString(LogLines());
  // Unlike "notitles", this name now belongs to a registered filter, so the item is looked up
  // among that filter's types and does not become a plain type.
  shortTypes.Load("shortcolumns(*.sha)");
  EXPECT_EQ(shortTypes.count(), 0) << "the filter exists, and it has no type *.sha";
}

TEST_F(EfltRegistry, FileOperationsGoThroughTheTypesFilter) {
  // Frees the type list at once, but the filters stay registered. Without this call the name
  // "magic" below would find no filter.
  LoadPlugIn();
  TypeList types;
  types.Load("magic").Load("plain(*.txt)").Load("directories");
  // Each Load appends to the same list: "magic" fills places 0 and 1, "plain" place 2 and
  // "directories" places 3 and 4.
  Eflt_FileType *magic = types[0], *plain = types[2], *directory = types[3];
  ASSERT_STREQ(plain->templateName, "*.txt");

  char buffer[80];
  char one[] = "one", seven[] = "seven";
  ErrorSlot err;
  // The two strings go in as the first and the seventh of the trailing arguments. Finding both in
  // the text, along with instance 1, shows that the arguments arrive in their order and that the
  // filter's index is passed on.
  eflt_FileDescribe(magic, "a.mgc", buffer, sizeof buffer, one, nullptr, nullptr, nullptr, nullptr, nullptr, seven, &err);
  EXPECT_STREQ(buffer, "instance 1: a.mgc (one, seven)");

  const std::string from = Path("a.mgc"), to = Path("b.mgc");
  WriteText(from, "MAGICm");
  EXPECT_EQ(eflt_FileRename(magic, from.c_str(), to.c_str(), &err), 7); // the plug-in's answer
  EXPECT_EQ(eflt_FileDelete(magic, to.c_str(), &err), 1);
  EXPECT_FALSE(std::filesystem::exists(to));

  // The built-in filter renames and deletes plain files.
  const std::string text = Path("a.txt"), moved = Path("b.txt");
  WriteText(text, "x");
  // The built-in filter's results run opposite ways: rename returns 0 on success, while delete
  // returns 1 on success and 0 with a report when the file is already gone.
  EXPECT_EQ(eflt_FileRename(plain, text.c_str(), moved.c_str(), &err), 0);
  EXPECT_FALSE(err);
  EXPECT_EQ(ReadText(moved), "x");
  EXPECT_EQ(eflt_FileDelete(plain, moved.c_str(), &err), 1);
  EXPECT_EQ(eflt_FileDelete(plain, moved.c_str(), &err), 0);
  EXPECT_TRUE(err);

  EXPECT_EQ(eflt_FileModeSupported(magic), 1);
  EXPECT_EQ(eflt_FileModeSupported(directory), 0);
  // This type belongs to no list, so it has to be freed by hand below, unlike those held by the
  // type list.
  Eflt_FileType *fromTemplate = eflt_FileTypeCreateFromTemplate("x", "*.x", 0, nullptr, nullptr, nullptr);
  EXPECT_EQ(eflt_FileModeSupported(fromTemplate), 0); // "unfiltered"
  EXPECT_EQ(eflt_FileModeSupported(plain), 1);        // "default"
  eflt_FileTypeFree(fromTemplate);
  // The function takes no error slot, so a null type is answered with 0 and its report is printed.
  EXPECT_EQ(eflt_FileModeSupported(nullptr), 0);
  EXPECT_NE(printed_.Err().find("#3647 from eflt_FileModeSupported"), std::string::npos);

  // Verify asks the filter with the type's template unless another is given.
  const std::string dir = Path("d.tdir");
  std::filesystem::create_directory(dir);
  // The directory alone does not match; it verifies only once it holds the file "marker". The path
  // and type checks after that show that a null for either gives 0.
  EXPECT_EQ(eflt_FileTypeVerify(directory, dir.c_str(), nullptr, 1), 0);
  WriteText(dir + "/marker", "");
  EXPECT_EQ(eflt_FileTypeVerify(directory, dir.c_str(), nullptr, 1), 1);
  EXPECT_EQ(eflt_FileTypeVerify(directory, nullptr, nullptr, 1), 0);
  EXPECT_EQ(eflt_FileTypeVerify(nullptr, dir.c_str(), nullptr, 1), 0);

  EXPECT_EQ(eflt_FileCheckName(nullptr, "a", &err), 0);
  EXPECT_TRUE(Reported(err, "eflt_FileCheckName", 2918, "Null parameter passed to FileFilter checkname function"));
  EXPECT_EQ(eflt_FileDelete(magic, nullptr, &err), 0);
  EXPECT_TRUE(Reported(err, "eflt_FileDelete", 2936, "Null parameter passed to FileFilter delete function"));
  EXPECT_EQ(eflt_FileRename(nullptr, "a", "b", &err), 0);
  EXPECT_TRUE(Reported(err, "eflt_FileRename", 2956, "Null parameter passed to FileFilter rename function"));
}

TEST_F(EfltRegistry, CheckNameRefusesEachInvalidCharacter) {
  LoadPlugIn();
  TypeList types;
  types.Load("magic").Load("plain(*.txt)");
  // One type comes from the plug-in and the other uses the built-in filter. Both must end in the
  // same default check, which is why the report names eflt_DefaultCheckName for each.
  for (Eflt_FileType *type : {types[0], types[2]}) {
    for (const char *c = EFLT_INVALID_NAME_CHARACTERS; *c; ++c) {
      const std::string name = std::string("name") + *c + ".txt";
      SCOPED_TRACE(name);
      ErrorSlot err;
      EXPECT_EQ(eflt_FileCheckName(type, name.c_str(), &err), 0);
      // The characters are spelled out here and not taken from the macro, so a change to the macro
      // needs this text changed too. The quotation mark after # is one of the listed characters,
      // not the end of the list.
      const std::string message = "The filename \"" + name +
                                  "\" contained an invalid character. The characters \"!#\"(){}[]\" are not valid in "
                                  "filenames.";
      EXPECT_TRUE(Reported(err, "eflt_DefaultCheckName", 1611, message.c_str()));
    }
    // Spaces, several dots, a whole path with slashes and even an empty name pass: the check looks
    // for forbidden characters only, not for a usable name.
    for (const char *name : {"plain.txt", "with space-and_more.txt", "dots.a.b", "/dir/x.img", ""}) {
      ErrorSlot err;
      EXPECT_EQ(eflt_FileCheckName(type, name, &err), 1) << name;
      EXPECT_FALSE(err);
    }
  }
}

TEST_F(EfltRegistry, DefaultDescribeAlwaysTerminatesItsText) {
  const std::string file = Path("twelve.bytes");
  WriteText(file, "123456789012");
  const std::string whole = "Filename: " + file + " -- Size: 12";
  // The length counts the terminator: 1 leaves an empty string, 2 gives "F" and 9 gives
  // "Filename". The length of the whole text loses its last character, and one more is the first
  // that fits it.
  for (int32_t length : {1, 2, 9, static_cast<int32_t>(whole.size()), static_cast<int32_t>(whole.size() + 1), 400}) {
    // One byte more than the length passed on, filled with 'x', so that a write past the end
    // changes the last byte and is caught.
    std::vector<char> buffer(static_cast<std::size_t>(length) + 1, 'x');
    eflt_DefaultDescribe(-1, file.c_str(), buffer.data(), length, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr);
    EXPECT_EQ(std::string(buffer.data()), whole.substr(0, static_cast<std::size_t>(length) - 1)) << length;
    EXPECT_EQ(buffer[static_cast<std::size_t>(length)], 'x') << "written past the buffer";
  }
  // The buffer starts with text in it, to show that a missing file empties the buffer and does not
  // leave the old content behind.
  char buffer[16] = "untouched";
  eflt_DefaultDescribe(-1, Path("missing").c_str(), buffer, sizeof buffer, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr);
  EXPECT_STREQ(buffer, "");
}

TEST_F(EfltRegistry, LayerInfoIsAlwaysGivenAndValidOnlyWhenTheFilterAnswered) {
  // Even without a type the caller gets a record to free with eflt_LayerInfoFree. The valid flag,
  // not a null pointer, tells whether a filter answered, and -1 stands for no default band.
  Eflt_LayerInfo *info = eflt_FileGetLayerInfo(nullptr, "x.img");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->units, "unknown");
  EXPECT_STREQ(info->layerType, "unknown");
  EXPECT_EQ(info->pixelType, nullptr);
  EXPECT_EQ(info->valid, 0);
  EXPECT_EQ(info->defaultRed, -1);
  EXPECT_EQ(info->defaultGreen, -1);
  EXPECT_EQ(info->defaultBlue, -1);
  EXPECT_EQ(info->cellWidth, 1.0);
  eflt_LayerInfoFree(info);

  LoadPlugIn();
  TypeList types;
  types.Load("magic");
  info = eflt_FileGetLayerInfo(types[0], "good.mgc");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->valid, 1);
  EXPECT_STREQ(info->pixelType, "U8");
  EXPECT_STREQ(info->layerType, "truecolor");
  EXPECT_STREQ(info->units, "meters");
  // An ASSERT, because the next line reads the second name.
  ASSERT_EQ(estr_StringListCount(info->layerNames), 2);
  EXPECT_STREQ(info->layerNames->strings[1], "Layer_2");
  EXPECT_EQ(info->layerCount, 2);
  EXPECT_EQ(info->width, 10);
  EXPECT_EQ(info->height, 20);
  EXPECT_EQ(info->mapInfoStored, 1); // the plug-in's 5, as a flag
  EXPECT_EQ(info->mapInfoAvailable, 1);
  EXPECT_EQ(info->upperLeftX, 100);
  EXPECT_EQ(info->lowerRightY, 140);
  EXPECT_EQ(info->cellHeight, 3);
  EXPECT_EQ(info->defaultRed, 2);
  EXPECT_EQ(info->defaultBlue, 1);
  eflt_LayerInfoFree(info);

  // A report of the plug-in leaves the record invalid, its blanks "unknown".
  info = eflt_FileGetLayerInfo(types[0], "bad.mgc");
  EXPECT_EQ(info->valid, 0);
  EXPECT_EQ(info->mapInfoStored, 0);
  EXPECT_STREQ(info->layerType, "unknown");
  EXPECT_STREQ(info->units, "unknown");
  eflt_LayerInfoFree(info);

  // Paths with wild cards or empty ones are not asked about.
  for (const char *path : {"", "*.mgc"}) {
    info = eflt_FileGetLayerInfo(types[0], path);
    EXPECT_EQ(info->valid, 0);
    EXPECT_EQ(info->pixelType, nullptr);
    eflt_LayerInfoFree(info);
  }
}

TEST_F(EfltRegistry, TheDefaultFilterReadsTheLayersOfAnImage) {
  const std::string two = Path("two.img"), one = Path("one.img"), thematic = Path("thematic.img");
  ErrorSlot err;
  for (const char *layer : {"(:Layer_1)", "(:Layer_2)"})
    eimg_LayerClose(eimg_LayerCreate((two + layer).c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U16, 7, 5, nullptr, &err, 0), &err);
  eimg_LayerClose(eimg_LayerCreate((one + "(:Band)").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_F32, 3, 4, nullptr, &err, 0), &err);
  eimg_LayerClose(eimg_LayerCreate((thematic + "(:Classes)").c_str(), EIMG_THEMATIC, EGDA_TYPE_U8, 3, 4, nullptr, &err, 0),
                  &err);
  ASSERT_FALSE(err) << Chain(err);

  TypeList types;
  types.Load("image(*.img)");
  struct Case {
    std::string path;
    int32_t count, width, height;
    const char *pixelType, *layerType, *firstName;
    int32_t green, blue;
  };
  // Layer type and default bands follow from the layers: two athematic ones give truecolor with
  // bands 1, 2, 2, blue repeating the last since there is no third. A single layer serves all
  // three colours, as greyscale or, when thematic, as pseudocolor.
  const Case cases[] = {
      {two, 2, 7, 5, "U16", "truecolor", "Layer_1", 2, 2},
      {one, 1, 3, 4, "F32", "greyscale", "Band", 1, 1},
      {thematic, 1, 3, 4, "U8", "pseudocolor", "Classes", 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    Eflt_LayerInfo *info = eflt_FileGetLayerInfo(types[0], c.path.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->valid, 1);
    EXPECT_EQ(info->layerCount, c.count);
    ASSERT_EQ(estr_StringListCount(info->layerNames), c.count);
    EXPECT_STREQ(info->layerNames->strings[0], c.firstName);
    EXPECT_EQ(info->width, c.width);
    EXPECT_EQ(info->height, c.height);
    EXPECT_STREQ(info->pixelType, c.pixelType);
    EXPECT_STREQ(info->layerType, c.layerType);
    // No stored map information: the layer's own, available but not stored.
    EXPECT_EQ(info->mapInfoStored, 0);
    EXPECT_EQ(info->mapInfoAvailable, 1);
    // Without stored map information the corners are pixel positions counted from 0, with y
    // falling downward: 7 x 5 pixels end at x = 6 and y = -4.
    EXPECT_EQ(info->lowerRightX, c.width - 1);
    EXPECT_EQ(info->lowerRightY, 1 - c.height);
    EXPECT_EQ(info->defaultRed, 1);
    EXPECT_EQ(info->defaultGreen, c.green);
    EXPECT_EQ(info->defaultBlue, c.blue);
    eflt_LayerInfoFree(info);
  }
  // A file that is no image: a report, so an invalid record.
  const std::string text = Path("text.img");
  WriteText(text, "not an image");
  Eflt_LayerInfo *info = eflt_FileGetLayerInfo(types[0], text.c_str());
  EXPECT_EQ(info->valid, 0);
  EXPECT_EQ(info->layerCount, 0);
  eflt_LayerInfoFree(info);
}

// The default filter out of memory part way through an image: a report and every slot as it
// was, never a record with a name, a type or the units missing and no report, nor half of it
// left for the caller to find.
TEST_F(EfltRegistry, TheDefaultFilterWithoutMemoryFillsNoSlot) {
  const std::string two = Path("two.img");
  ASSERT_NO_FATAL_FAILURE(MakeTwoLayers(two));

  // The slots start at null and -7, values that no successful call gives here, so a slot that was
  // merely zeroed on failure also counts as touched.
  struct Slots {
    char *pixelType = nullptr, *layerType = nullptr, **names = nullptr, *units = nullptr;
    int32_t count = -7, width = -7, height = -7, stored = -7, available = -7;
    double ulx = -7, uly = -7, lrx = -7, lry = -7, cellWidth = -7, cellHeight = -7;
    bool Untouched() const {
      return !pixelType && !layerType && !names && !units && count == -7 && width == -7 && height == -7 &&
             stored == -7 && available == -7 && ulx == -7 && uly == -7 && lrx == -7 && lry == -7 &&
             cellWidth == -7 && cellHeight == -7;
    }
    // Frees the names before the array that holds them, using the count filled in with them, then
    // restores the starting values so that no freed pointer stays behind.
    void Free() {
      for (int32_t i = 0; names && i < count; ++i) emsc_HeapFree(names[i]);
      emsc_HeapFree(names);
      emsc_HeapFree(pixelType);
      emsc_HeapFree(layerType);
      emsc_HeapFree(units);
      *this = Slots();
    }
  } slots;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // Starts each run from untouched slots; values left from an earlier run would make the
        // check after a report fail or hide a partial result.
        slots = Slots();
        eflt_DefaultGetLayerInfo(-1, two.c_str(), &slots.pixelType, &slots.layerType, &slots.names, &slots.count,
                                 &slots.width, &slots.height, &slots.ulx, &slots.uly, &slots.lrx, &slots.lry,
                                 &slots.stored, &slots.available, &slots.cellWidth, &slots.cellHeight, &slots.units,
                                 e);
        // A report means that nothing was handed over, so there is nothing to free on this path.
        if (*e) {
          EXPECT_TRUE(slots.Untouched()) << Chain(*e);
          return false;
        }
        // Without a report the record must be complete, down to the text of both names. A partial
        // one is freed and returned as a failure, while a whole one is kept for the second
        // callback to free.
        const bool whole = slots.pixelType && slots.layerType && slots.units && slots.names && slots.count == 2 &&
                           slots.names[0] && slots.names[1] && std::string(slots.names[0]) == "Layer_1" &&
                           std::string(slots.names[1]) == "Layer_2" && std::string(slots.pixelType) == "U16";
        if (!whole) slots.Free(); // what a caller would free
        return whole;
      },
      [&] { slots.Free(); });
}

// Layer information out of memory: no record at all, or a whole one. A record that answers for
// the file (valid) holds every layer name; every record holds its units and layer type.
TEST_F(EfltRegistry, LayerInfoWithoutMemoryIsWholeOrNone) {
  const std::string two = Path("two.img");
  ASSERT_NO_FATAL_FAILURE(MakeTwoLayers(two));
  TypeList types;
  types.Load("image(*.img)");
  Eflt_LayerInfo *info = nullptr;
  SweepOptions options;
  // eflt_FileGetLayerInfo has no error slot, so the callback ignores the one it is given. A failed
  // allocation shows only as a null or an invalid record.
  options.reports = false;
  options.heapThrough = 400; // a plug-in that fails leaves the record invalid: the sweep goes on
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **) {
        info = eflt_FileGetLayerInfo(types[0], two.c_str());
        if (!info) return false;
        EXPECT_TRUE(info->units && info->layerType);
        // An invalid record may lack its names and pixel type, so these are checked only when the
        // record claims to answer for the file.
        if (info->valid) {
          EXPECT_EQ(estr_StringListCount(info->layerNames), 2);
          EXPECT_TRUE(info->pixelType);
        }
        const bool whole = info->valid == 1;
        // An invalid record is freed here and the pointer cleared, so the cleanup callback cannot
        // free it a second time.
        if (!whole) {
          eflt_LayerInfoFree(info);
          info = nullptr;
        }
        return whole;
      },
      [&] { eflt_LayerInfoFree(info); }, options);
}

TEST_F(EfltRegistry, ThreadsLoadingSpecificationsShareOneRegistry) {
  // The first loads race for the plug-in: every thread must see the same two filters, each with
  // its whole type list.
  constexpr int kThreads = 8;
  // Sized before the threads start, so it never reallocates under them. Thread t writes only
  // places 2t and 2t + 1, for example 6 and 7 for thread 3, and so needs no lock.
  std::vector<Eflt_FileTypeList *> lists(kThreads * 2, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&lists, t] {
      // Within a thread "directories" has to come first, because loading it is what makes "magic"
      // known.
      lists[2 * t] = eflt_FileTypeLoadEx(nullptr, "directories", nullptr, 1, 1, 1);
      lists[2 * t + 1] = eflt_FileTypeLoadEx(nullptr, "magic", nullptr, 1, 1, 1);
    });
  // The lists are read only after every thread has ended, which also keeps the checks on the
  // test's own thread.
  for (std::thread &thread : threads) thread.join();
  std::set<const Eflt_Filter *> filters;
  for (Eflt_FileTypeList *list : lists) {
    // Takes ownership of the list and frees it at the end of each pass. The set keeps only filter
    // addresses, which are compared and never followed.
    TypeList held(list);
    ASSERT_EQ(held.count(), 2);
    filters.insert(held[0]->filter);
    EXPECT_EQ(held[0]->filter, held[1]->filter);
  }
  // Sixteen lists must lead to just two filters; a plug-in registered twice in the race would add
  // further addresses.
  EXPECT_EQ(filters.size(), 2u);
}

} // namespace
