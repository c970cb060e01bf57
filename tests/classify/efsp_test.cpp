/*
 * Tests pairs of image bands, lists of such pairs, and the ways they are made, copied, reduced,
 * printed and stored in files. MakePair fills a pair with known values and SamePair compares two
 * of them after a copy or a trip through a file. The fixture gives each test its own toolkit
 * handle, temporary directory and error slot. The tests on storage write through one handle, close
 * it, and read through another. Refusals are checked from both sides: the error that is reported,
 * and the absence of a new file, lost data or blocks left on the heap.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "efsp.h"
#include "ehfa.h"
#include "eimg.h"
#include "eint.h"
#include "emsc.h"
#include "eprj.h"
#include "esel.h"
#include "taviron_testing.h"

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

namespace {

// The assertion needs a function returning void, and on failure it leaves only this helper; the
// test that called it goes on.
void SetText(Emif_String &target, const char *text) { ASSERT_NE(nullptr, emif_EmifStringFromString(&target, text)); }

// A pair with every field set, map information included.
Efsp_Pair *MakePair(int32_t xband, int32_t yband) {
  // Apart from the theme name the fields are given values unlike those of a new pair, whose scales
  // are 1 and whose offsets are 0, so a field lost on the way shows up in SamePair.
  Efsp_Pair *pair = efsp_PairCreate(nullptr);
  SetText(pair->infilename, "/data/scene.img");
  SetText(pair->inthemename, "");
  pair->xband = xband;
  pair->yband = yband;
  SetText(pair->xlayer, "(:Layer_1)");
  SetText(pair->ylayer, "(:Layer_3)");
  SetText(pair->outdirname, "/data");
  SetText(pair->outfilename, "fs13.fsp.img");
  pair->width = 256;
  pair->height = 128;
  pair->xscale = 0.5;
  pair->xoffset = -3.25;
  pair->yscale = 2;
  pair->yoffset = 7;
  pair->mapinfo = eprj_MapInfoCreate(nullptr);
  eprj_MapInfoProjectionNameSet(pair->mapinfo, "Unknown", nullptr);
  eprj_MapInfoUnitsSet(pair->mapinfo, "other", nullptr);
  // The corners are pixel centres and agree with the size above: from 0 to 255 in steps of 1 makes
  // 256 columns, from 127 down to 0 makes 128 rows.
  eprj_MapInfoUpperLeftCenterSet(pair->mapinfo, 0, 127, nullptr);
  eprj_MapInfoLowerRightCenterSet(pair->mapinfo, 255, 0, nullptr);
  eprj_MapInfoPixelSizeSet(pair->mapinfo, 1, 1, nullptr);
  return pair;
}

// A string that was never set and an empty one read the same, so a comparison does not tell them
// apart.
std::string Str(const Emif_String &s) { return s.string ? s.string : ""; }

// Field by field, map information included.
::testing::AssertionResult SamePair(const Efsp_Pair &a, const Efsp_Pair &b) {
  if (Str(a.infilename) != Str(b.infilename) || Str(a.inthemename) != Str(b.inthemename) ||
      Str(a.xlayer) != Str(b.xlayer) || Str(a.ylayer) != Str(b.ylayer) || Str(a.outdirname) != Str(b.outdirname) ||
      Str(a.outfilename) != Str(b.outfilename))
    return ::testing::AssertionFailure() << "strings differ";
  // The numbers are compared exactly, without a tolerance: copying and storing must bring back the
  // same doubles.
  if (a.xband != b.xband || a.yband != b.yband || a.width != b.width || a.height != b.height ||
      a.xscale != b.xscale || a.xoffset != b.xoffset || a.yscale != b.yscale || a.yoffset != b.yoffset)
    return ::testing::AssertionFailure() << "numbers differ";
  // Negating both pointers turns them into truth values, so two different addresses count as alike
  // and only a missing one on a single side fails.
  if (!a.mapinfo != !b.mapinfo) return ::testing::AssertionFailure() << "map information present in one only";
  if (a.mapinfo) {
    const Eprj_MapInfo &m = *a.mapinfo, &n = *b.mapinfo;
    // The corner and size members are followed without a null check, so map information compared
    // here must have its corners and pixel size set, as MakePair does.
    if (std::string(m.proName.data ? m.proName.data : "") != (n.proName.data ? n.proName.data : "") ||
        m.upperLeftCenter->x != n.upperLeftCenter->x || m.upperLeftCenter->y != n.upperLeftCenter->y ||
        m.lowerRightCenter->x != n.lowerRightCenter->x || m.pixelSize->width != n.pixelSize->width)
      return ::testing::AssertionFailure() << "map information differs";
  }
  return ::testing::AssertionSuccess();
}

// Google Test builds a new fixture for each test, so no file or error carries over from one test
// to the next. The handle in init is passed on to the calls that open or write files.
class EfspPairs : public ::testing::Test {
protected:
  void SetUp() override { init = eint_InitToolkit(nullptr); }
  Eint_InitToolkitData *init = nullptr;
  taviron::testing::TempDir dir{"efsp"};
  ErrorSlot err;
};

TEST_F(EfspPairs, CopiesAreDeepAndListsCopyPairByPair) {
  Efsp_Pair *source = MakePair(0, 2);
  Efsp_Pair *copy = efsp_PairCopy(source, nullptr, &err);
  ASSERT_NE(nullptr, copy);
  EXPECT_TRUE(SamePair(*source, *copy));
  // Different addresses show that the copy has map information and strings of its own; deleting
  // the source below would otherwise leave it with dangling pointers.
  EXPECT_NE(source->mapinfo, copy->mapinfo);
  EXPECT_NE(source->infilename.string, copy->infilename.string);
  efsp_PairDelete(source, &err);
  EXPECT_EQ("/data/scene.img", Str(copy->infilename));  // intact after the source went
  efsp_PairDelete(copy, &err);

  EXPECT_EQ(nullptr, efsp_PairCopy(nullptr, nullptr, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairCopy", 1, "Error - Invalid Efsp_Pair"));

  Efsp_PairList *list = efsp_PairListCreate(3, &err);
  ASSERT_NE(nullptr, list);
  // A list copied into a given list needs the same number of pairs there: three into two is
  // refused, and the target is not resized.
  Efsp_PairList *two = efsp_PairListCreate(2, &err);
  EXPECT_EQ(nullptr, efsp_PairListCopy(list, two, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListCopy", 2, "Error - Counts in pairlists not the same."));
  efsp_PairListDelete(two, &err);
  efsp_PairListDelete(list, &err);
}

// A list whose count claims pairs it does not hold (no array, or a missing pair) is refused by the
// stored form and by the write, which makes no file for it.
TEST_F(EfspPairs, ListsWithoutTheirPairsAreRefused) {
  Efsp_PairList *list = efsp_PairListCreate(2, &err);
  ASSERT_NE(nullptr, list);
  // Both pointers are kept because the loop damages the list in two ways and has to mend it after
  // each.
  Efsp_Pair *second = list->fspair[1];
  Efsp_Pair **pairs = list->fspair;
  const std::string file = dir / "pairs.fsp.img";
  for (const bool noArray : {true, false}) {
    SCOPED_TRACE(noArray ? "no array" : "a missing pair");
    if (noArray) list->fspair = nullptr;
    else list->fspair[1] = nullptr;
    EXPECT_EQ(nullptr, efsp_PairListToNode(list, &err));
    EXPECT_TRUE(Reported(err, "efsp_PairListToNode", 1, "Error - Invalid Efsp_PairList."));
    EXPECT_EQ(-1, efsp_PairListWrite(file.c_str(), list, init, &err));
    EXPECT_TRUE(err);
    EXPECT_FALSE(std::filesystem::exists(file));
    // The array goes back first, since the next line indexes through it. Once mended, the list can
    // take the second kind of damage, and the final delete finds both pairs.
    list->fspair = pairs;
    list->fspair[1] = second;
  }
  efsp_PairListDelete(list, &err);
}

// Neither the list nor the pair is written over a node of its name that holds something else: a
// raster layer named "FS_PairList" or "FS_Pair" keeps its pixels, and the refused write reports it.
TEST_F(EfspPairs, ListsAreNotWrittenOverNodesOfOtherKinds) {
  const std::string image = dir / "named.img";
  // The part in parentheses names a layer inside the file, so the layer gets exactly the node name
  // the list would be stored under.
  const std::string layerName = image + "(:FS_PairList)";
  Eimg_Layer *layer = eimg_LayerCreate(layerName.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 8, 8, init, &err, 0);
  ASSERT_NE(nullptr, layer) << taviron::testing::Chain(err);
  eimg_LayerClose(layer, &err);
  Efsp_PairList *list = efsp_PairListCreate(1, &err);
  Efsp_Pair *pair = MakePair(0, 1);
  ASSERT_NE(nullptr, efsp_PairCopy(pair, list->fspair[0], &err));
  EXPECT_EQ(-1, efsp_PairListWrite(image.c_str(), list, init, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListWrite", 6)) << taviron::testing::Chain(err);
  // The pair alone, below the root where a layer is named "FS_Pair".
  const std::string pairLayer = image + "(:FS_Pair)";
  layer = eimg_LayerCreate(pairLayer.c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 8, 8, init, &err, 0);
  ASSERT_NE(nullptr, layer) << taviron::testing::Chain(err);
  eimg_LayerClose(layer, &err);
  Ehfa_File *file = ehfa_FileOpen(image.c_str(), "r+b", init, &err);
  ASSERT_NE(nullptr, file) << taviron::testing::Chain(err);
  // The path \":\" is the root, so the pair would go to a node named \"FS_Pair\" right below it,
  // where the second layer now stands.
  EXPECT_EQ(-1, efsp_PairWrite(file, ":", pair, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairWrite", 2)) << taviron::testing::Chain(err);
  ehfa_FileClose(file, nullptr);
  // Opening both layers again with their width of 8 shows that their nodes are still layers after
  // the refused writes.
  for (const std::string &name : {layerName, pairLayer}) {
    SCOPED_TRACE(name);
    layer = eimg_LayerOpen(name.c_str(), init, &err, 0);
    ASSERT_NE(nullptr, layer) << taviron::testing::Chain(err);
    EXPECT_EQ(8, layer->width);
    eimg_LayerClose(layer, nullptr);
  }
  efsp_PairDelete(pair, nullptr);
  efsp_PairListDelete(list, nullptr);
}

// A list of more pairs than memory holds is refused at once, with nothing left allocated;
// ordinary counts are made. (While a case runs, the heap refuses one allocation far past any
// ordinary list, so that a list made pair by pair stops there instead of filling the machine.)
TEST_F(EfspPairs, CountsThatMemoryCannotHoldAreRefusedAtOnce) {
  const struct {
    const char *what;
    int32_t count;
    bool made;
  } cases[] = {{"INT32_MAX pairs", INT32_MAX, false},
               {"2^30 pairs", 1 << 30, false},
               {"a thousand pairs", 1000, true},
               {"none", 0, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before the list is made, so that the comparison at the end of the pass covers the
    // refused lists as well as those made and deleted.
    const int64_t live = emsc_TestLiveBlocks();
    Efsp_PairList *list = nullptr;
    {
      // The limit holds only inside this block, so the checks and the deletion run with a normal
      // heap. A thousand pairs stay below 100000 allocations as long as a pair needs fewer than
      // about a hundred.
      taviron::testing::FailAllocation bound(100000);
      list = efsp_PairListCreate(c.count, &err);
    }
    if (c.made) {
      ASSERT_NE(nullptr, list) << taviron::testing::Chain(err);
      EXPECT_EQ(c.count, list->count);
      efsp_PairListDelete(list, nullptr);
    } else {
      EXPECT_EQ(nullptr, list);
      EXPECT_TRUE(Reported(err, "efsp_PairListCreate", 2, "Error allocating memory for Efsp_Pair"))
          << taviron::testing::Chain(err);
    }
    EXPECT_EQ(live, emsc_TestLiveBlocks());
  }
}

TEST_F(EfspPairs, ReduceKeepsTheSelectedPairsOrAllWhenNoneIsSelected) {
  Efsp_PairList *list = efsp_PairListCreate(4, &err);
  // Each pair is marked with its position, 10 to 13, so the bands of the reduced list tell which
  // pairs were kept and in what order.
  for (int32_t i = 0; i < 4; ++i) list->fspair[i]->xband = 10 + i;
  Esel_Selection *selection = esel_SelectionCreate(4);
  for (auto [bits, expected] : {std::pair{std::vector<int32_t>{0, 2}, std::vector<int32_t>{10, 12}},
                                std::pair{std::vector<int32_t>{}, std::vector<int32_t>{10, 11, 12, 13}}}) {
    // One selection serves both cases, so it is emptied first; otherwise bits 0 and 2 would still
    // be set in the case that selects nothing.
    for (int32_t i = 0; i < 4; ++i) esel_SelectionClear(selection, i);
    for (int32_t bit : bits) esel_SelectionSet(selection, bit);
    Efsp_PairList *reduced = efsp_PairListReduce(list, selection, &err);
    ASSERT_NE(nullptr, reduced) << taviron::testing::Chain(err);
    std::vector<int32_t> bands;
    for (int32_t i = 0; i < reduced->count; ++i) bands.push_back(reduced->fspair[i]->xband);
    EXPECT_EQ(expected, bands);
    // The reduced list holds pairs of its own, which is why both lists can be deleted.
    EXPECT_NE(list->fspair[0], reduced->fspair[0]);
    efsp_PairListDelete(reduced, &err);
  }
  esel_SelectionDestroy(selection);
  efsp_PairListDelete(list, &err);
}

TEST_F(EfspPairs, PrintShowsEveryField) {
  Efsp_PairList *list = efsp_PairListCreate(1, &err);
  taviron::testing::CapturedOutput output;
  // The list is printed as it was created, so the expected text also fixes the defaults of a new
  // pair: scales of 1, offsets of 0, empty strings and no map information.
  efsp_PairListPrint(list);
  EXPECT_EQ("\nNumber of pairs = 1\nPair 0\n    Input file name = \n    Input theme name = \n    xband = 0\n"
            "    yband = 0\n    xlayer = \n    ylayer = \n    Output directory name = \n    Output file name = \n"
            "    width = 0\n    height = 0\n    xscale = 1.000000\n    xoffset = 0.000000\n    yscale = 1.000000\n"
            "    yoffset = 0.000000\n    mapinfo is not valid\n\n",
            output.Out());
  efsp_PairListDelete(list, &err);
}

// A pair written by each form reads back equal by the same form.
TEST_F(EfspPairs, StoredPairsReadBackEqual) {
  const std::string image = dir / "fs.img";
  {
    // The pair is stored beneath a layer, so one is made first, and closed before the forms open
    // the file themselves.
    Eimg_Layer *layer = eimg_LayerCreate((image + "(:Layer_1)").c_str(), EIMG_ATHEMATIC, EGDA_TYPE_U8, 8, 8, init,
                                         &err, 0);
    ASSERT_NE(nullptr, layer) << taviron::testing::Chain(err);
    eimg_LayerClose(layer, &err);
  }
  Efsp_Pair *pair = MakePair(1, 3);
  // One way of storing a pair, with its matching read. The read makes a new pair when it is given
  // null and otherwise fills the given one.
  struct Form {
    const char *name;
    std::function<bool(Eerr_ErrorReport **)> write;
    std::function<Efsp_Pair *(Efsp_Pair *, Eerr_ErrorReport **)> read;
  };
  // Opens and closes the file around a single call, so a read never works on the handle that did
  // the writing.
  auto withFile = [&](auto work) {
    Ehfa_File *file = ehfa_FileOpen(image.c_str(), "r+b", init, nullptr);
    auto result = work(file);
    ehfa_FileClose(file, nullptr);
    return result;
  };
  auto withLayer = [&](auto work) {
    Eimg_Layer *layer = eimg_LayerOpen((image + "(:Layer_1)").c_str(), init, nullptr, 0);
    auto result = work(layer);
    eimg_LayerClose(layer, nullptr);
    return result;
  };
  const Form forms[] = {
      {"node", [&](Eerr_ErrorReport **e) { return withFile([&](Ehfa_File *f) { return efsp_PairWrite(f, ":Layer_1", pair, e) == 0; }); },
       [&](Efsp_Pair *p, Eerr_ErrorReport **e) { return withFile([&](Ehfa_File *f) { return efsp_PairRead(f, ":Layer_1", p, 0, e); }); }},
      {"layer", [&](Eerr_ErrorReport **e) { return withLayer([&](Eimg_Layer *l) { return efsp_PairWriteToLayer(l, pair, e) == 0; }); },
       [&](Efsp_Pair *p, Eerr_ErrorReport **e) { return withLayer([&](Eimg_Layer *l) { return efsp_PairReadFromLayer(l, p, e); }); }},
      {"generic",
       [&](Eerr_ErrorReport **e) { return withLayer([&](Eimg_Layer *l) { return efsp_PairWriteToLayerGeneric(l, pair, init, e) == 0; }); },
       [&](Efsp_Pair *p, Eerr_ErrorReport **e) {
         return withLayer([&](Eimg_Layer *l) { return efsp_PairReadFromLayerGeneric(l, p, init, e); });
       }},
  };
  for (const Form &form : forms) {
    SCOPED_TRACE(form.name);
    // All forms write to the same layer, with xband going from 1 to 2, 3 and 4. A read that
    // returned what the form before had stored would therefore differ.
    pair->xband = pair->xband + 1;  // each form writes its own value over the last
    ASSERT_TRUE(form.write(&err)) << taviron::testing::Chain(err);
    Efsp_Pair *read = form.read(nullptr, &err);
    ASSERT_NE(nullptr, read) << taviron::testing::Chain(err);
    EXPECT_TRUE(SamePair(*pair, *read));
    // Into a given pair: its old contents are replaced.
    Efsp_Pair *given = MakePair(9, 9);
    // The given pair itself comes back, not a new one, so it must be deleted only once.
    EXPECT_EQ(given, form.read(given, &err));
    EXPECT_TRUE(SamePair(*pair, *given));
    efsp_PairDelete(given, nullptr);
    efsp_PairDelete(read, nullptr);
  }

  // The search read finds the pair of an entry above the path; without search it is not found.
  Ehfa_File *file = ehfa_FileOpen(image.c_str(), "r+b", init, nullptr);
  // The new entry has no pair of its own, but its parent holds the last one written, with xband 4.
  // That is the pair the search has to return.
  ASSERT_NE(nullptr, ehfa_EntryWrite(file, ":Layer_1", "Below", "Other", EHFA_LAST_CHILD, &err));
  Efsp_Pair *kept = MakePair(5, 6);
  EXPECT_EQ(nullptr, efsp_PairRead(file, ":Layer_1:Below", kept, 0, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairRead", 3, "Could not find FS_Pair node"));
  EXPECT_EQ(5, kept->xband);  // the caller's pair is left as it was
  Efsp_Pair *found = efsp_PairRead(file, ":Layer_1:Below", nullptr, 1, &err);
  ASSERT_NE(nullptr, found) << taviron::testing::Chain(err);
  EXPECT_TRUE(SamePair(*pair, *found));
  efsp_PairDelete(found, nullptr);
  efsp_PairDelete(kept, nullptr);
  ehfa_FileClose(file, nullptr);

  // The list file: a new file, then written over.
  Efsp_PairList *list = efsp_PairListCreate(2, &err);
  efsp_PairCopy(pair, list->fspair[0], &err);
  // The second pair has no map information while the first has, so the list file is tested with
  // both kinds.
  list->fspair[1]->yband = 4;
  const std::string listFile = dir / "pairs.fsl";
  for (int pass = 0; pass < 2; ++pass) {
    // Changes between the passes, so the second read shows that the file was really written over
    // and does not still hold the first list.
    list->fspair[1]->xband = pass;
    ASSERT_EQ(0, efsp_PairListWrite(listFile.c_str(), list, init, &err)) << taviron::testing::Chain(err);
    Efsp_PairList *read = efsp_PairListRead(listFile.c_str(), init, &err);
    ASSERT_NE(nullptr, read) << taviron::testing::Chain(err);
    ASSERT_EQ(2, read->count);
    EXPECT_TRUE(SamePair(*list->fspair[0], *read->fspair[0]));
    EXPECT_TRUE(SamePair(*list->fspair[1], *read->fspair[1]));
    efsp_PairListDelete(read, nullptr);
  }
  // Without the toolkit handle the write is refused before anything else, although the list and
  // the file are good.
  EXPECT_EQ(-1, efsp_PairListWrite(listFile.c_str(), list, nullptr, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListWrite", 1, "Toolkit has not been initialized"));
  // A refused list makes no file.
  const std::string unmade = dir / "unmade.fsl";
  EXPECT_EQ(-1, efsp_PairListWrite(unmade.c_str(), nullptr, init, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListWrite", 6));
  EXPECT_FALSE(std::filesystem::exists(unmade));
  EXPECT_EQ(nullptr, efsp_PairListRead((dir / "missing.fsl").c_str(), init, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListRead", 2));
  efsp_PairListDelete(list, nullptr);
  efsp_PairDelete(pair, nullptr);
}

TEST_F(EfspPairs, EveryBandCombinationWithItsScaling) {
  const std::string image = dir / "bands.img";
  {
    // Three bands: 0..255, 0..127, 10..10.
    Estr_StringList *names = eimg_LayerNameStackCreate(image.c_str(), 3, nullptr);
    Eimg_LayerStack *stack =
        eimg_LayerStackCreate(names, EIMG_ATHEMATIC, EGDA_TYPE_U8, 256, 1, init, &err, EIMG_OPTION_STATISTICS, 0);
    ASSERT_NE(nullptr, stack) << taviron::testing::Chain(err);
    Egda_BaseDataStack *rects = eimg_PixelRectStackCreate(3, 256, 1, EGDA_TYPE_U8, nullptr);
    // One row of 256 pixels sets the ranges: band 0 runs through 0 to 255, band 1 holds each value
    // from 0 to 127 twice, and band 2 has the single value 10.
    for (int32_t c = 0; c < 256; ++c) {
      rects->layers[0]->origin[c] = static_cast<uint8_t>(c);
      rects->layers[1]->origin[c] = static_cast<uint8_t>(c / 2);
      rects->layers[2]->origin[c] = 10;
    }
    ASSERT_EQ(0, eimg_LayerStackWrite(stack, 0, 0, 256, 1, rects, &err));
    eimg_PixelRectStackDelete(rects, nullptr);
    eimg_LayerStackClose(stack, &err);
    // The error slot is looked at after the close, so a failure while closing the stack counts
    // too.
    ASSERT_FALSE(err) << taviron::testing::Chain(err);
    eimg_LayerNameStackDelete(names, nullptr);
  }
  auto create = [&](int32_t mode, int32_t lowerOnX, int32_t size) {
    Estr_StringList *names = eimg_LayerNameStackCreate(image.c_str(), 3, nullptr);
    Eimg_LayerStack *stack = eimg_LayerStackOpen(names, init, nullptr, 0);
    // The names are needed only to open the stack and can go before the pairs are made.
    eimg_LayerNameStackDelete(names, nullptr);
    Efsp_PairList *list = efsp_PairListCreateFromFile(image.c_str(), stack, mode, lowerOnX, size, init, &err);
    if (!list) eimg_LayerStackClose(stack, nullptr);  // stays with the caller on failure
    return list;
  };
  const struct {
    int32_t mode, lowerOnX, size;
    int32_t xband, yband, width, height;
    // Band units covered by one cell in x and y. Filling 64 cells with 0 to 255 leaves 63 steps
    // between the first and last cell, so a cell covers 255 / 63, about 4.05 units.
    double cx, cy;
  } cases[] = {
      {EFSP_SCALE_SQUARE, 1, 256, 0, 1, 256, 128, 1.0, 1.0},
      {EFSP_SCALE_UNIT, 1, 0, 0, 1, 256, 128, 1.0, 1.0},
      {EFSP_SCALE_FILL, 1, 64, 0, 1, 64, 64, 255.0 / 63, 127.0 / 63},
      {EFSP_SCALE_SQUARE, 0, 256, 1, 0, 128, 256, 1.0, 1.0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.mode * 10 + c.lowerOnX);
    Efsp_PairList *list = create(c.mode, c.lowerOnX, c.size);
    ASSERT_NE(nullptr, list) << taviron::testing::Chain(err);
    ASSERT_EQ(3, list->count);
    const Efsp_Pair &pair = *list->fspair[0];
    EXPECT_EQ(c.xband, pair.xband);
    EXPECT_EQ(c.yband, pair.yband);
    EXPECT_EQ(c.width, pair.width);
    EXPECT_EQ(c.height, pair.height);
    // The scale is the reciprocal of the cell size: it turns a band value into a cell number.
    EXPECT_DOUBLE_EQ(1 / c.cx, pair.xscale);
    EXPECT_DOUBLE_EQ(1 / c.cy, pair.yscale);
    EXPECT_DOUBLE_EQ(0, pair.xoffset);
    // Bands are counted from 0 and layer names from 1, so band 0 is \"(:Layer_1)\".
    EXPECT_EQ(std::string("(:Layer_") + char('1' + c.xband) + ")", Str(pair.xlayer));
    EXPECT_EQ(image, Str(pair.infilename));
    EXPECT_EQ(" ", Str(pair.outfilename));
    ASSERT_NE(nullptr, pair.mapinfo);
    EXPECT_DOUBLE_EQ(c.cx, pair.mapinfo->pixelSize->width);
    // The cell rule puts the largest values in the last column and the first row.
    const double maxX = c.xband == 0 ? 255 : 127, maxY = c.yband == 0 ? 255 : 127;
    // For 64 cells, 255 * 63 / 255 should give 63 but may come out just below it, and the cast
    // would cut that to 62; the small addition prevents this.
    EXPECT_EQ(pair.width - 1, static_cast<int32_t>(maxX * pair.xscale - pair.xoffset + 1e-9));
    // Rows count downwards from the largest y value, so the column rule is turned round: the
    // greatest value gives height - 1, which is row 0.
    EXPECT_EQ(0, (pair.height - 1) - static_cast<int32_t>(maxY * pair.yscale - pair.yoffset + 1e-9));
    // The band of one value: one cell along it, never a division by a zero range.
    const Efsp_Pair &flat = *list->fspair[1];
    EXPECT_GE(flat.width, 1);
    EXPECT_GE(flat.height, 1);
    EXPECT_TRUE(std::isfinite(flat.xscale) && std::isfinite(flat.yscale));
    efsp_PairListDelete(list, nullptr);
  }
  std::vector<std::pair<int32_t, int32_t>> order;
  Efsp_PairList *list = create(EFSP_SCALE_UNIT, 0, 0);
  for (int32_t i = 0; i < list->count; ++i) order.emplace_back(list->fspair[i]->xband, list->fspair[i]->yband);
  // Three bands make 3 * 2 / 2 = 3 pairs. With the higher band on x, each band is paired with all
  // those below it before the next one starts.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {2, 0}, {2, 1}}), order);
  efsp_PairListDelete(list, nullptr);

  // One cell leaves 1 - 1 = 0 steps to spread the range over, so there is no cell size, and the
  // call is refused.
  EXPECT_EQ(nullptr, create(EFSP_SCALE_FILL, 1, 1));
  EXPECT_TRUE(Reported(err, "efsp_PairListCreateFromFile", 7));
  EXPECT_EQ(nullptr, efsp_PairListCreateFromFile(image.c_str(), nullptr, 0, 1, 256, init, &err));
  EXPECT_TRUE(Reported(err, "efsp_PairListCreateFromFile", 1, "Must have at least 2 layers"));
}

TEST_F(EfspPairs, AllocationFailuresAreReportedAndLeakNothing) {
  Efsp_PairList *list = efsp_PairListCreate(3, &err);
  for (int32_t i = 0; i < 3; ++i) {
    Efsp_Pair *pair = MakePair(i, i + 1);
    efsp_PairCopy(pair, list->fspair[i], &err);
    efsp_PairDelete(pair, nullptr);
  }
  Efsp_PairList *made = nullptr;
  // The count has to be above zero, so that a sweep which never made an allocation fail cannot
  // pass for a good one.
  EXPECT_LT(0, taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = efsp_PairListCopy(list, nullptr, e)) != nullptr; },
                                            [&] { efsp_PairListDelete(made, nullptr); }).heap);
  const std::string file = dir / "sweep.fsl";
  // The file is written before the sweep starts, so the failures fall on the reading alone.
  ASSERT_EQ(0, efsp_PairListWrite(file.c_str(), list, init, &err));
  taviron::testing::SweepOptions options;
  options.steadyHeap = false;  // the toolkit's design dictionaries are built once
  EXPECT_LT(0, taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **e) { return (made = efsp_PairListRead(file.c_str(), init, e)) != nullptr; },
                                            [&] { efsp_PairListDelete(made, nullptr); }, options).heap);
  // A write into a file that did not stand yet leaves none when it fails, nor a journal.
  const std::string fresh = dir / "fresh.fsl";
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **e) {
        // The absence of the file is checked inside the swept call, right after each failed write
        // and before anything else can remove it.
        if (efsp_PairListWrite(fresh.c_str(), list, init, e) == 0) return true;
        EXPECT_FALSE(std::filesystem::exists(fresh));
        EXPECT_FALSE(std::filesystem::exists(fresh + "-journal"));
        return false;
      },
      [&] { std::filesystem::remove(fresh); }, options);
  efsp_PairListDelete(list, nullptr);
}

} // namespace
