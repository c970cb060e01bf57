/*
 * Checks how layer names such as "f.img(:a:b)", node paths such as ":a:b" and plain file names are
 * taken apart and put together again. Table rows go through one efnp call each; a returned heap
 * string passes to Take, which copies and frees it, while a refusal must leave a fatal report that
 * ExpectReport compares and drops. Because the report is dropped there, the same error slot can
 * serve the next call. The last test repeats some of these calls while allocations fail and
 * compares the count of live heap blocks before and after.
 */
#include "efnp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emsc.h"
#include "taviron_testing.h"

namespace {

// Takes a heap string from the layer and frees it.
std::string Take(char *text) {
  // A null result becomes the word "<null>", since a std::string cannot be built from a null
  // pointer. A failed call then shows up as a readable mismatch, and tests that expect a refusal
  // can compare with that word.
  std::string copy = text ? text : "<null>";
  emsc_HeapFree(text);
  return copy;
}

// Checks that the slot holds a report of reporter, and drops it.
void ExpectReport(Eerr_ErrorReport *&err, const char *reporter, const std::string &context) {
  // A failed assertion returns from this helper alone, so the reads of err below are never reached
  // with a null pointer, but the calling test goes on.
  ASSERT_NE(err, nullptr) << context;
  EXPECT_STREQ(err->reporter, reporter) << context;
  EXPECT_EQ(err->severity, EERR_FATAL) << context;
  // The slot is taken by reference so that the deletion works on the caller's own pointer and not
  // on a copy of it.
  eerr_DeleteErrorReportEx(&err);
}

} // namespace

// A node part comes either in parentheses at the end, with commas between several paths, or as a
// bare ":path" after the file name. A colon behind a single letter belongs to a drive when a slash
// or nothing follows, so "C:/data/x.img" has no node while "a:Layer_1" is file "a" with node
// ":Layer_1".
TEST(EfnpFileNodeList, ParsesBothFormsAndDriveLetters) {
  struct Case {
    const char *name;
    const char *file;
    std::vector<std::string> nodes;
  } cases[] = {
      {"image.img", "image.img", {}},
      {"image.img(:Layer_1)", "image.img", {":Layer_1"}},
      {"dir/x.ovr(:Annotation)", "dir/x.ovr", {":Annotation"}},
      {"f.img(:a:b)", "f.img", {":a:b"}},
      {"f.img(:a,:b:c)", "f.img", {":a", ":b:c"}},
      {"f.img(:)", "f.img", {":"}},
      {"f.img:Layer_1", "f.img", {":Layer_1"}},
      {"f.img:a:b", "f.img", {":a:b"}},
      {"/data/run (2)/f.img(:Map Composition)", "/data/run (2)/f.img", {":Map Composition"}},
      {"copy (old)", "copy (old)", {}},           // parentheses without ":" are part of the file
      {"C:/data/x.img", "C:/data/x.img", {}},      // drive letter, no node
      {"C:\\data\\x.img:Layer_1", "C:\\data\\x.img", {":Layer_1"}},
      {"C:/data/x.img(:Layer_1)", "C:/data/x.img", {":Layer_1"}},
      {"a:Layer_1", "a", {":Layer_1"}},            // one-letter file, not a drive
      {"C:", "C:", {}},                            // a drive alone
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    Efnp_NodeList *list = efnp_FileNodeListParse(c.name, &err);
    ASSERT_NE(list, nullptr) << c.name;
    EXPECT_EQ(err, nullptr);
    ASSERT_EQ(list->fileCount, 1) << c.name;
    EXPECT_STREQ(list->files[0], c.file) << c.name;
    // The count is asserted before the loop because the loop runs to the expected size; a shorter
    // list would otherwise be read past its end.
    ASSERT_EQ(list->nodeCount, static_cast<int32_t>(c.nodes.size())) << c.name;
    // The comparison is between a char pointer and a std::string, so it goes by content. With no
    // expected nodes the loop does not run and list->nodes is not looked at.
    for (size_t i = 0; i < c.nodes.size(); ++i) EXPECT_EQ(list->nodes[i], c.nodes[i]) << c.name;
    efnp_FreeNodeList(list, &err);
    EXPECT_EQ(err, nullptr);
  }
}

// The rows cover a null or empty name, a node without a file, an unclosed parenthesis, text behind
// the closing one, empty node names from doubled or trailing colons, list entries that are empty
// or lack their ":", and a parenthesis inside a bare node path.
TEST(EfnpFileNodeList, RejectsInvalidNames) {
  for (const char *name : {static_cast<const char *>(nullptr), "", "(:a)", ":a", "f.img(:a",
                           "f.img(:a)x", "f.img(:a::b)", "f.img(:a:)", "f.img::a", "f.img(:a,)",
                           "f.img(:a,b)", "f.img:a(b"}) {
    Eerr_ErrorReport *err = nullptr;
    const std::string context = name ? name : "(null)";
    EXPECT_EQ(efnp_FileNodeListParse(name, &err), nullptr) << context;
    ExpectReport(err, "efnp_FileNodeListParse", context);
  }
  // A null list together with a null error slot has to be accepted; there is nothing to compare,
  // so a crash would be the failure.
  efnp_FreeNodeList(nullptr, nullptr);
}

TEST(EfnpFileNodeList, FreeingAListWhoseCountsClaimMissingArrays) {
  // A caller's list may count files or nodes it holds no array for: freed, it frees the
  // arrays it has and the record, and reads no string through null.
  const int64_t live = emsc_TestLiveBlocks();
  // The four rounds combine present and absent arrays. An absent array is still counted, as 3
  // files or 2 nodes, so a loop that trusted the count alone would index a null pointer.
  for (const bool withFiles : {false, true}) {
    for (const bool withNodes : {false, true}) {
      auto *list = static_cast<Efnp_NodeList *>(emsc_HeapMalloc(sizeof(Efnp_NodeList)));
      ASSERT_NE(list, nullptr);
      list->files = withFiles ? static_cast<char **>(emsc_HeapMalloc(sizeof(char *))) : nullptr;
      // The one entry is null, so the free also meets an empty place inside an array that does
      // exist.
      if (withFiles) list->files[0] = nullptr;
      list->nodes = withNodes ? static_cast<char **>(emsc_HeapMalloc(sizeof(char *))) : nullptr;
      if (withNodes) list->nodes[0] = nullptr;
      list->fileCount = withFiles ? 1 : 3;
      list->nodeCount = withNodes ? 1 : 2;
      Eerr_ErrorReport *err = nullptr;
      efnp_FreeNodeList(list, &err);
      EXPECT_EQ(err, nullptr) << withFiles << withNodes;
    }
  }
  // The rounds allocate 4 records, 2 file arrays and 2 node arrays; an unchanged count of live
  // blocks shows that all 8 were given back.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}

TEST(EfnpFileNodeList, GetAndSetParts) {
  // The mask selects which pieces come back. File and node part together are always written in the
  // parenthesised form, so "x.map:Comps" returns as "x.map(:Comps)". A name without a node yields
  // an empty string for the node pieces, not null and not a report, and with two nodes the zero
  // arguments select the first one.
  struct Case {
    const char *name;
    int32_t mask;
    const char *expected;
  } cases[] = {
      {"x.map(:Comps:Map Composition)", EFNP_FILE_PART, "x.map"},
      {"x.map(:Comps:Map Composition)", EFNP_NODE_PART, ":Comps:Map Composition"},
      {"x.map(:Comps:Map Composition)", EFNP_PARENT_PATH, ":Comps"},
      {"x.map(:Comps:Map Composition)", EFNP_NODE_NAME, "Map Composition"},
      {"x.map(:Comps)", EFNP_FILE_PART | EFNP_NODE_PART, "x.map(:Comps)"},
      {"x.map:Comps", EFNP_FILE_PART | EFNP_NODE_PART, "x.map(:Comps)"},
      {"x.map", EFNP_NODE_PART, ""},
      {"x.map", EFNP_NODE_NAME, ""},
      {"x.map", EFNP_FILE_PART | EFNP_NODE_PART, "x.map"},
      {"x.img(:a,:b)", EFNP_NODE_PART, ":a"},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take(efnp_FileNodeListGet(c.name, c.mask, 0, 0, &err)), c.expected)
        << c.name << " " << c.mask;
    EXPECT_EQ(err, nullptr);
  }

  Eerr_ErrorReport *err = nullptr;
  // A mask of 0 asks for no piece at all and is refused instead of giving an empty string.
  EXPECT_EQ(efnp_FileNodeListGet("x.map", 0, 0, 0, &err), nullptr);
  ExpectReport(err, "efnp_FileNodeListGet", "mask 0");
  // The unclosed parenthesis is found by the parser, whose report ends up one link below that of
  // the get function. The newest report is therefore at the head of the chain.
  EXPECT_EQ(efnp_FileNodeListGet("x.map(:a", EFNP_FILE_PART, 0, 0, &err), nullptr);
  ASSERT_NE(err, nullptr);
  ASSERT_NE(err->next, nullptr); // the parse failure is chained
  EXPECT_STREQ(err->next->reporter, "efnp_FileNodeListParse");
  eerr_DeleteErrorReportEx(&err);

  // Setting the node part supplies a leading ":" when the path lacks one. With the file part alone
  // in the mask, or with a null path, the result is the bare file name.
  EXPECT_EQ(Take(efnp_FileNodeListSet("f.fsp", ":FS_PairList", EFNP_NODE_PART, 0, &err)),
            "f.fsp(:FS_PairList)");
  EXPECT_EQ(Take(efnp_FileNodeListSet("f.fsp", "Layer_1", EFNP_NODE_PART, 0, &err)),
            "f.fsp(:Layer_1)");
  EXPECT_EQ(Take(efnp_FileNodeListSet("f.fsp", ":a", EFNP_FILE_PART, 0, &err)), "f.fsp");
  EXPECT_EQ(Take(efnp_FileNodeListSet("f.fsp", nullptr, EFNP_NODE_PART, 0, &err)), "f.fsp");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efnp_FileNodeListSet("", ":a", EFNP_NODE_PART, 0, &err), nullptr);
  ExpectReport(err, "efnp_FileNodeListSet", "empty file");
}

TEST(EfnpFileNodeList, SetRefusesInvalidNodePaths) {
  // Each of these would end the node part early: the name would stand for another node or another
  // file ("in.img(:x)" below, a folder "in.img(:x)" leading elsewhere).
  for (const char *path : {"x)(:Layer_1", ":x)/../../other.img(:Layer_1", "::a", ":a:", "a(b", ":a)"}) {
    Eerr_ErrorReport *err = nullptr;
    // On refusal Take is given null and answers "<null>", so the check reads like the ones for
    // successful calls.
    EXPECT_EQ(Take(efnp_FileNodeListSet("in.img", path, EFNP_NODE_PART, 0, &err)), "<null>") << path;
    ExpectReport(err, "efnp_FileNodeListSet", path);
  }
  // A node path that reads back is kept as it was, the root and a file holding "(:" included.
  struct Case {
    // The root ":" is a valid node part here. In "d(:x/in.img" the "(:" belongs to a folder name,
    // and the composed name must still be read as that whole file followed by ":a".
    const char *file, *path, *expected;
  } cases[] = {{"in.img", ":", "in.img(:)"},
               {"in.img", "a:b", "in.img(:a:b)"},
               {"d(:x/in.img", ":a", "d(:x/in.img(:a)"},
               {"C:/in.img", "Layer_1", "C:/in.img(:Layer_1)"}};
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take(efnp_FileNodeListSet(c.file, c.path, EFNP_NODE_PART, 0, &err)), c.expected);
    EXPECT_EQ(err, nullptr) << c.path;
  }
}

// The split looks at the last colon and knows nothing of parentheses, so a whole layer name is cut
// inside its node part. When the last colon is also the first character, the parent is the root
// ":" and not an empty string.
TEST(EfnpNodeName, SplitsAtTheLastColonAndJoins) {
  struct Case {
    const char *path, *parent, *name;
  } cases[] = {
      {":a:b", ":a", "b"},
      {":Annotation", ":", "Annotation"},
      {":a:b:c", ":a:b", "c"},
      {"f.img(:Layer_1)", "f.img(", "Layer_1)"}, // a layer name: the node part follows
      {"C:/x.img:Layer_1", "C:/x.img", "Layer_1"},
  };
  for (const Case &c : cases) {
    Eerr_ErrorReport *err = nullptr;
    Efnp_NodeName *parsed = efnp_NodeNameParse(c.path, &err);
    ASSERT_NE(parsed, nullptr) << c.path;
    EXPECT_STREQ(parsed->parentPath, c.parent) << c.path;
    EXPECT_STREQ(parsed->nodeName, c.name) << c.path;
    efnp_FreeNodeName(parsed, &err);
    EXPECT_EQ(err, nullptr);
  }
  // Refused are paths that leave no node name, such as ":" and ":a:", and those without a
  // separating colon. The colon in "C:/x" belongs to the drive and does not count as one.
  for (const char *bad : {static_cast<const char *>(nullptr), "", ":", ":a:", "plain", "C:/x"}) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efnp_NodeNameParse(bad, &err), nullptr) << (bad ? bad : "(null)");
    ExpectReport(err, "efnp_NodeNameParse", bad ? bad : "(null)");
  }

  // The join places exactly one colon between the two parts: ":a" with "b", ":a:" with "b" and
  // ":a" with ":b" all give ":a:b". A null or empty parent stands for the root.
  struct Join {
    const char *parent, *name, *expected;
  } joins[] = {
      {":", "StyleLibrary", ":StyleLibrary"},
      {":a", "b", ":a:b"},
      {":a:", "b", ":a:b"},
      {nullptr, "b", ":b"},
      {"", "b", ":b"},
      {":a", ":b", ":a:b"},
  };
  for (const Join &j : joins) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take(efnp_PathJoin(j.parent, j.name, &err)), j.expected);
    EXPECT_EQ(err, nullptr);
  }
  Eerr_ErrorReport *err = nullptr;
  EXPECT_EQ(efnp_PathJoin(":a", "", &err), nullptr);
  ExpectReport(err, "efnp_PathJoin", "empty name");
  // A node name is one node: it neither reaches below another node nor ends a layer name's node
  // part.
  for (const char *name : {"b:c", ":b:c", "::b", ":", "b)", "b(:c)", "(b"}) {
    EXPECT_EQ(efnp_PathJoin(":a", name, &err), nullptr) << name;
    ExpectReport(err, "efnp_PathJoin", name);
  }
}

TEST(EfnpNodePath, GetSetAndLengthByPosition) {
  // Positions count nodes from 1 at the left or from -1 at the right, and 0 means the last node.
  // For the parent path the position names the node whose parent is wanted: in ":a:b:c" position 2
  // is "b", so the answer is ":a", and position 1 gives the root.
  struct Get {
    const char *path;
    int32_t part, position;
    const char *expected; // null: a report
  } gets[] = {
      {":a:b:c", EFNP_NODE_NAME, 1, "a"},
      {":a:b:c", EFNP_NODE_NAME, 3, "c"},
      {":a:b:c", EFNP_NODE_NAME, 0, "c"},
      {":a:b:c", EFNP_NODE_NAME, -1, "c"},
      {":a:b:c", EFNP_NODE_NAME, -3, "a"},
      {":a:b:c", EFNP_PARENT_PATH, 0, ":a:b"},
      {":a:b:c", EFNP_PARENT_PATH, 2, ":a"},
      {":a:b:c", EFNP_PARENT_PATH, 1, ":"},
      {":Map Composition", EFNP_PARENT_PATH, 0, ":"},
      {"a:b", EFNP_NODE_NAME, -1, "b"}, // the leading ":" may be left out
      {":a:b:c", EFNP_NODE_NAME, 4, nullptr},
      {":a:b:c", EFNP_NODE_NAME, -4, nullptr},
      {":", EFNP_NODE_NAME, 0, nullptr},
      {":a::c", EFNP_NODE_NAME, 0, nullptr},
      {":a", EFNP_NODE_PART, 0, nullptr},
  };
  for (const Get &g : gets) {
    Eerr_ErrorReport *err = nullptr;
    char *piece = efnp_NodePathGet(g.path, g.part, g.position, &err);
    const std::string context = std::string(g.path) + " " + std::to_string(g.position);
    if (g.expected) {
      EXPECT_EQ(Take(piece), g.expected) << context;
      EXPECT_EQ(err, nullptr);
    } else {
      EXPECT_EQ(piece, nullptr) << context;
      ExpectReport(err, "efnp_NodePathGet", context);
    }
  }

  // Position 0 appends here, whereas the get function takes it as the last node. For ":a:b"
  // positions 1 and 2 replace a node, 3 is one past the end and appends, and 4 is refused; -1 and
  // -2 replace from the right and never append.
  struct Set {
    const char *path, *name;
    int32_t position;
    const char *expected;
  } sets[] = {
      {":", "Map Composition", 0, ":Map Composition"},  // parent path + name
      {":a", "Map Composition", 0, ":a:Map Composition"},
      {nullptr, "FS_PairList", 0, ":FS_PairList"},
      {":a:b", "x", 1, ":x:b"},
      {":a:b", "x", 2, ":a:x"},
      {":a:b", "x", 3, ":a:b:x"},
      {":a:b", "x", -1, ":a:x"},
      {":a:b", "x", -2, ":x:b"},
      {":Layer_1", "Orig_Layer", 1, ":Orig_Layer"}, // set at the position of the length
      {":a:b", "x", 4, nullptr},
      {":a:b", "x", -3, nullptr},
      {":a:b", "x:y", 0, nullptr},
      {":a:b", "", 0, nullptr},
      {"::", "x", 0, nullptr},
  };
  for (const Set &s : sets) {
    Eerr_ErrorReport *err = nullptr;
    char *path = efnp_NodePathSet(s.path, s.name, EFNP_NODE_NAME, s.position, &err);
    const std::string context = std::string(s.path ? s.path : "(null)") + " " + s.name + " " +
                                std::to_string(s.position);
    if (s.expected) {
      EXPECT_EQ(Take(path), s.expected) << context;
      EXPECT_EQ(err, nullptr);
    } else {
      EXPECT_EQ(path, nullptr) << context;
      ExpectReport(err, "efnp_NodePathSet", context);
    }
  }
  Eerr_ErrorReport *err = nullptr;
  // Just the node name can be set in a path; asking to set the parent path is refused.
  EXPECT_EQ(efnp_NodePathSet(":a", "b", EFNP_PARENT_PATH, 0, &err), nullptr);
  ExpectReport(err, "efnp_NodePathSet", "part 192");

  // The length is the number of nodes. The root and a null path have none, and -1 marks a
  // malformed path, here one with an empty node between two colons.
  EXPECT_EQ(efnp_NodePathLength(":a:b:c"), 3);
  EXPECT_EQ(efnp_NodePathLength(":Layer_1"), 1);
  EXPECT_EQ(efnp_NodePathLength(":"), 0);
  EXPECT_EQ(efnp_NodePathLength(nullptr), 0);
  EXPECT_EQ(efnp_NodePathLength(":a::b"), -1);
  EXPECT_STREQ(efnp_NodePathRoot(), ":");
}

TEST(EfnpNodePath, OriginalLayerNameOfATransformLayer) {
  // The node list of a layer name, its length, the node set there, and the name composed again.
  Eerr_ErrorReport *err = nullptr;
  char *node = efnp_FileNodeListGet("out.fft(:Layer_1)", EFNP_NODE_PART, 0, 0, &err);
  ASSERT_NE(node, nullptr);
  // The length of ":Layer_1" is 1, so the set at that position replaces the last node. Position 0
  // would append and give ":Layer_1:Orig_Layer".
  char *path = efnp_NodePathSet(node, "Orig_Layer", EFNP_NODE_NAME, efnp_NodePathLength(node), &err);
  EXPECT_EQ(Take(efnp_FileNodeListSet("out.fft", path, EFNP_NODE_PART, 0, &err)),
            "out.fft(:Orig_Layer)");
  EXPECT_EQ(err, nullptr);
  // Both strings belong to the caller. They are freed here because the calls that read them have
  // returned.
  emsc_HeapFree(node);
  emsc_HeapFree(path);
}

TEST(EfnpFileName, BaseNamesJoinsComparisonsAndExternalForm) {
  // Both kinds of slash separate components, and a slash at the end is ignored, so "dir/sub/"
  // still names "sub". Paths made of slashes alone have no last component and are refused below.
  struct Base {
    const char *path, *expected;
  } bases[] = {
      {"/usr/lib/taviron/importer.so", "importer.so"},
      {"importer.dll", "importer.dll"},
      {"C:\\prog\\font.dll", "font.dll"},
      {"dir/sub/", "sub"},
  };
  for (const Base &b : bases) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(Take(efnp_FileNameGet(b.path, &err)), b.expected);
    EXPECT_EQ(err, nullptr);
  }
  for (const char *bad : {static_cast<const char *>(nullptr), "", "/", "//"}) {
    Eerr_ErrorReport *err = nullptr;
    EXPECT_EQ(efnp_FileNameGet(bad, &err), nullptr);
    ExpectReport(err, "efnp_FileNameGet", bad ? bad : "(null)");
  }

  Eerr_ErrorReport *err = nullptr;
  // A "/" is inserted when the folder does not already end in one; a null folder leaves the file
  // name as it is.
  EXPECT_EQ(Take(efnp_FileNameAddName("/home/u/prefs", "antstyles.ads", &err)),
            "/home/u/prefs/antstyles.ads");
  EXPECT_EQ(Take(efnp_FileNameAddName("/home/u/prefs/", "antstyles.ads", &err)),
            "/home/u/prefs/antstyles.ads");
  EXPECT_EQ(Take(efnp_FileNameAddName(nullptr, "antstyles.ads", &err)), "antstyles.ads");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efnp_FileNameAddName("/d", nullptr, &err), nullptr);
  ExpectReport(err, "efnp_FileNameAddName", "null name");

  // Names are compared character by character: the star is no wildcard, case counts, and two null
  // names are equal.
  EXPECT_TRUE(efnp_FileNameEquals("*.img", "*.img"));
  EXPECT_FALSE(efnp_FileNameEquals("*.img", "*.IMG"));
  EXPECT_TRUE(efnp_FileNameEquals(nullptr, nullptr));
  EXPECT_FALSE(efnp_FileNameEquals("a", nullptr));
  EXPECT_EQ(efnp_FileNameLength("C:\\"), 3);
  EXPECT_EQ(efnp_FileNameLength(nullptr), 0);

  EXPECT_EQ(Take(efnp_FileNameExternalToInternal("data\\sub\\x.img", &err)), "data/sub/x.img");
  EXPECT_EQ(Take(efnp_FileNameExternalToInternal("/plain/x.img", &err)), "/plain/x.img");
  EXPECT_EQ(err, nullptr);
  EXPECT_EQ(efnp_FileNameExternalToInternal(nullptr, &err), nullptr);
  ExpectReport(err, "efnp_FileNameExternalToInternal", "null");
}

TEST(EfnpAllocation, ParsersReportAndLeakNothingWhenMemoryRunsOut) {
  const int64_t live = emsc_TestLiveBlocks();
  // Each step frees its own result and tells the sweep whether there was one. The free calls also
  // run after a failure, when the pointer is null. The lambdas capture nothing, which lets them be
  // stored as plain function pointers.
  struct Step {
    const char *what;
    bool (*call)(Eerr_ErrorReport **);
  } steps[] = {
      {"FileNodeListParse", [](Eerr_ErrorReport **err) {
         Efnp_NodeList *list = efnp_FileNodeListParse("f.img(:a,:b:c)", err);
         efnp_FreeNodeList(list, nullptr);
         return list != nullptr;
       }},
      {"NodeNameParse", [](Eerr_ErrorReport **err) {
         Efnp_NodeName *name = efnp_NodeNameParse(":a:b", err);
         efnp_FreeNodeName(name, nullptr);
         return name != nullptr;
       }},
      {"FileNodeListGet", [](Eerr_ErrorReport **err) {
         char *part = efnp_FileNodeListGet("f.img(:a:b)", EFNP_FILE_PART | EFNP_NODE_PART, 0, 0, err);
         emsc_HeapFree(part);
         return part != nullptr;
       }},
      {"NodePathSet", [](Eerr_ErrorReport **err) {
         char *path = efnp_NodePathSet(":a", "b", EFNP_NODE_NAME, 0, err);
         emsc_HeapFree(path);
         return path != nullptr;
       }},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    taviron::testing::SweepAllocationFailures(step.call, {.limit = 50});
  }
  // Taken over all the steps, this shows that a parse broken off halfway gave back the pieces it
  // had already allocated.
  EXPECT_EQ(emsc_TestLiveBlocks(), live);
}
