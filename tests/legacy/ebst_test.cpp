// The red-black search tree: its rules after every insertion, repeats, walks, the dump and the
// reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ebst.h"
#include "emsc.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Exercises the red-black tree through its C calls and, where a test needs it, through the node
// and tree fields directly. Keys are wrapped as Ebst_Data, Insert creates and links a node in one
// step, and Validate works out the tree's rules again from the links instead of trusting the
// stored count. Trees are held by TreePtr, so a test that stops early still frees the nodes and
// keys left in them. The string callbacks record releases in two file-wide variables that the
// fixture resets before each test. Failures arrive as reports in an ErrorSlot, which a test resets
// when it goes on after an expected one.
Ebst_Data Int(int32_t value) {
  Ebst_Data d{};
  d.integer = value;
  return d;
}
Ebst_Data Real(double value) {
  Ebst_Data d{};
  d.real = value;
  return d;
}
Ebst_Data Pointer(void *value) {
  Ebst_Data d{};
  d.pointer = value;
  return d;
}

// Walks every path of the tree: search order, parent links, the root black, no red node with a
// red child, equal black height on every path, and height at most twice the black height. Returns
// the number of nodes, -1 (with a failure) when a rule is broken.
struct Validated {
  int32_t nodes = 0;
  // Black nodes on a path from the root down to a missing child, the root included. Root 2 black
  // with red children 1 and 3 gives 1, while the height is 2.
  int32_t blackHeight = 0;
  int32_t height = 0;
};

// Takes the order as a parameter because the key's type is not looked up in the tree. The figures
// reach the caller through out only for a non-empty tree that passed; on a failure or an empty
// tree, out is left as it was.
template <class Less>
::testing::AssertionResult Validate(const Ebst_Tree *tree, Less less, Validated *out = nullptr) {
  if (!tree->root) {
    if (tree->count != 0) return ::testing::AssertionFailure() << "empty tree with count " << tree->count;
    return ::testing::AssertionSuccess();
  }
  if (tree->root->parent) return ::testing::AssertionFailure() << "root with a parent";
  if (tree->root->color == EBST_RED) return ::testing::AssertionFailure() << "red root";
  Validated v;
  // Negative until the first path ends; that path's black count then becomes the measure for the
  // others.
  int32_t pathBlack = -1;
  std::string problem;
  // Iterative depth-first walk with the black count and depth of each node.
  struct Item {
    const Ebst_Node *node;
    int32_t black;
    int32_t depth;
  };
  // An explicit stack keeps a badly unbalanced tree from exhausting the call stack. The root
  // enters with no black node above it and depth 1.
  std::vector<Item> stack{{tree->root, 0, 1}};
  // Stops after the first node with a problem, so a broken link is not followed further. If one
  // node breaks several rules, the last one checked gives the message.
  while (!stack.empty() && problem.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const Ebst_Node *n = item.node;
    ++v.nodes;
    if (n->tree != tree) problem = "node of another tree";
    // Counts this node too, so the children inherit a figure that covers the whole path above
    // them.
    const int32_t black = item.black + (n->color == EBST_RED ? 0 : 1);
    if (n->color == EBST_RED && ((n->left && n->left->color == EBST_RED) || (n->right && n->right->color == EBST_RED)))
      problem = "red node with a red child";
    // Compares a child with its direct parent only. A 7 placed to the right of 3, itself left of
    // 5, passes here; the ordered walk further down catches it as 3, 7, 5.
    if (n->left && (n->left->parent != n || !less(n->left->data, n->data))) problem = "left child out of order";
    if (n->right && (n->right->parent != n || !less(n->data, n->right->data))) problem = "right child out of order";
    // A node with one child also ends a path on its empty side, so a lone black child below it
    // shows up as a difference in black height.
    if (!n->left || !n->right) { // a path ends below this node
      if (pathBlack < 0) pathBlack = black;
      if (black != pathBlack) problem = "black heights differ";
      v.height = std::max(v.height, item.depth);
    }
    if (n->left) stack.push_back({n->left, black, item.depth + 1});
    if (n->right) stack.push_back({n->right, black, item.depth + 1});
  }
  if (!problem.empty()) return ::testing::AssertionFailure() << problem;
  v.blackHeight = pathBlack;
  // With a black root and no two reds in a row, at most every second node of a path is red. A
  // black height of 3 therefore allows a height of 6 and no more.
  if (v.height > 2 * v.blackHeight)
    return ::testing::AssertionFailure() << "height " << v.height << " above twice the black height " << v.blackHeight;
  // The tree's count is of nodes, not insertions: a repeated key raises its node's repeats and
  // leaves this number alone.
  if (v.nodes != tree->count) return ::testing::AssertionFailure() << v.nodes << " nodes, count " << tree->count;
  // Every key greater than its predecessor in order.
  ErrorSlot err;
  const Ebst_Node *prev = nullptr;
  int32_t walked = 0;
  // The cast is needed because ebst_TreeMin takes a non-const tree; the walk itself only reads.
  for (Ebst_Node *n = ebst_TreeMin(const_cast<Ebst_Tree *>(tree), &err); n; n = ebst_NodeNext(n, &err)) {
    if (prev && !less(prev->data, n->data)) return ::testing::AssertionFailure() << "walk out of order";
    prev = n;
    ++walked;
  }
  // Catches a walk that ends early: its keys would be in order and yet some nodes never visited.
  if (walked != tree->count) return ::testing::AssertionFailure() << "walk gave " << walked;
  if (out) *out = v;
  return ::testing::AssertionSuccess();
}

// Strictly less, so two nodes with equal keys fail Validate instead of passing as neighbours.
bool IntLess(const Ebst_Data &a, const Ebst_Data &b) { return a.integer < b.integer; }
// False both ways when a NaN is involved, so Validate with this order would reject a tree holding
// one. The NaN test validates before it inserts any.
bool RealLess(const Ebst_Data &a, const Ebst_Data &b) { return a.real < b.real; }

// Returns void because the ASSERT macros need it; a failure ends this helper, not the calling
// test. The node pointer is not handed out, since inserting an equal key releases the offered node
// and only the first one stays.
void Insert(Ebst_Tree *tree, Ebst_Data data) {
  ErrorSlot err;
  Ebst_Node *node = ebst_NodeCreate(tree, data, &err);
  ASSERT_NE(node, nullptr) << taviron::testing::Chain(err);
  ebst_NodeInsert(tree, node, &err);
  ASSERT_EQ(err.get(), nullptr) << taviron::testing::Chain(err);
}

struct TreeDeleter {
  void operator()(Ebst_Tree *tree) const { ebst_TreeFree(tree); }
};
using TreePtr = std::unique_ptr<Ebst_Tree, TreeDeleter>;

// Passes no callbacks, which suits integer and double keys; caller keys need at least compare and
// free. The slot is local, so a failed creation is seen by the caller only as a null TreePtr.
TreePtr MakeTree(int32_t keyType) {
  ErrorSlot err;
  return TreePtr(ebst_TreeCreate(keyType, nullptr, nullptr, nullptr, &err));
}

// Caller keys: heap strings, counted as they are released.
int released = 0;
// Copies of the released strings in order of release, so a test can tell which key was freed and
// not just how many.
std::vector<std::string> releasedKeys;
int32_t CompareStrings(void *a, void *b, Eerr_ErrorReport **) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
void FreeString(void *key) {
  ++released;
  // The text must be copied before the free below; afterwards the key can no longer be read.
  releasedKeys.emplace_back(static_cast<const char *>(key));
  std::free(key);
}
void PrintString(void *key, FILE *file) { std::fputs(static_cast<const char *>(key), file); }
// A comparison that fails on the key "bad".
int32_t CompareOrFail(void *a, void *b, Eerr_ErrorReport **err) {
  // Looks only at the first argument, so the failure depends on the tree passing the offered or
  // searched key first and the stored key second.
  if (std::strcmp(static_cast<const char *>(a), "bad") == 0) {
    *err = eerr_CreateErrorReport("CompareOrFail", 7, 2, *err, "bad key");
    // Zero also means equal. The tree has to notice the report before using this result, or "bad"
    // would be counted as a repeat of whichever key it met.
    return 0;
  }
  return CompareStrings(a, b, err);
}

std::string Dump(Ebst_Tree *tree) {
  char *text = nullptr;
  size_t size = 0;
  FILE *file = open_memstream(&text, &size);
  ebst_TreePrint(tree, file);
  // The stream must be closed before text and size are read: open_memstream guarantees them only
  // after a flush or close. The buffer then belongs to this function, hence the free.
  std::fclose(file);
  std::string out(text, size);
  std::free(text);
  return out;
}

class EbstTest : public taviron::testing::FolderTest {
protected:
  void SetUp() override {
    FolderTest::SetUp();
    // These are globals and outlive a test, so without the reset the exact release counts would
    // depend on which tests ran before.
    released = 0;
    releasedKeys.clear();
  }
};

// Sorted input is the worst case for a plain search tree: without rebalancing, 1000 keys would
// form a chain 1000 deep. Validating after each insertion names the first one that breaks a rule.
TEST_F(EbstTest, AscendingInsertionsStayBalanced) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER);
  ASSERT_TRUE(tree);
  for (int32_t i = 1; i <= 1000; ++i) {
    Insert(tree.get(), Int(i));
    ASSERT_TRUE(Validate(tree.get(), IntLess)) << "after " << i;
  }
  EXPECT_EQ(ebst_TreeCount(tree.get()), 1000);
  Validated v;
  ASSERT_TRUE(Validate(tree.get(), IntLess, &v));
  EXPECT_LE(v.height, 2 * v.blackHeight);
  ErrorSlot err;
  EXPECT_EQ(ebst_NodeData(ebst_TreeMin(tree.get(), &err)).integer, 1);
  EXPECT_EQ(ebst_NodeData(ebst_TreeMax(tree.get(), &err)).integer, 1000);
  Ebst_Node *found = ebst_TreeSearch(tree.get(), Int(777), &err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(ebst_NodeData(found).integer, 777);
  EXPECT_EQ(err.get(), nullptr);
}

TEST_F(EbstTest, RandomSequencesAgreeWithMap) {
  // The fixed seed makes the sequence repeat on each run, so a failing range and step can be
  // reproduced.
  std::mt19937 random(86);
  // The ranges set how often keys repeat. Range 8 has only 17 possible keys, so nearly all of the
  // 3000 insertions are repeats; range 100000 has 200001, so most are new nodes.
  for (const int32_t range : {8, 100, 100000}) {
    TreePtr tree = MakeTree(EBST_KEY_INTEGER);
    std::map<int32_t, int32_t> reference;
    std::uniform_int_distribution<int32_t> key(-range, range);
    for (int step = 0; step < 3000; ++step) {
      const int32_t k = key(random);
      Insert(tree.get(), Int(k));
      // The map's value counts insertions of the key, which is what ebst_NodeCount must return for
      // it.
      ++reference[k];
      // Validate visits the whole tree, so it runs on a sample: steps 0, 97, 194 and so on, then
      // once more after the loop.
      if (step % 97 == 0) {
        ASSERT_TRUE(Validate(tree.get(), IntLess)) << "range " << range << " step " << step;
      }
    }
    ASSERT_TRUE(Validate(tree.get(), IntLess));
    ASSERT_EQ(ebst_TreeCount(tree.get()), static_cast<int32_t>(reference.size()));
    ErrorSlot err;
    auto it = reference.begin();
    for (Ebst_Node *n = ebst_TreeMin(tree.get(), &err); n; n = ebst_NodeNext(n, &err), ++it) {
      // Must stop the test here: if the tree had more nodes than the map, the next line would
      // dereference the end iterator.
      ASSERT_NE(it, reference.end());
      EXPECT_EQ(ebst_NodeData(n).integer, it->first);
      EXPECT_EQ(ebst_NodeCount(n), it->second);
    }
    // The other half of the comparison: the tree must not run out of nodes before the map does.
    EXPECT_EQ(it, reference.end());
    // Backwards too.
    auto back = reference.rbegin();
    for (Ebst_Node *n = ebst_TreeMax(tree.get(), &err); n; n = ebst_NodePrev(n, &err), ++back)
      EXPECT_EQ(ebst_NodeData(n).integer, back->first);
    EXPECT_EQ(back, reference.rend());
    EXPECT_EQ(err.get(), nullptr);
    // Range 8 probes each integer from -10 to 10, with two keys beyond each end that cannot be
    // present. Range 100000 moves in steps of 2000, which keeps the number of searches small.
    for (int probe = -range - 2; probe <= range + 2; probe += std::max(1, range / 50)) {
      Ebst_Node *n = ebst_TreeSearch(tree.get(), Int(probe), &err);
      EXPECT_EQ(n != nullptr, reference.count(probe) == 1) << probe;
      // An absent key leaves a report in the slot, so it is emptied before the next search.
      err.Reset();
    }
  }
}

TEST_F(EbstTest, DoubleKeysAndNaN) {
  TreePtr tree = MakeTree(EBST_KEY_DOUBLE);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-1e6, 1e6);
  for (int i = 0; i < 2000; ++i) Insert(tree.get(), Real(value(random)));
  ASSERT_TRUE(Validate(tree.get(), RealLess));
  // Read from the tree instead of assumed to be 2000, since random values may repeat.
  const int32_t before = ebst_TreeCount(tree.get());
  // A NaN is a key of its own after every number, and a second NaN repeats it: no number counts
  // it as a repeat.
  const int32_t rootRepeats = tree->root->repeats;
  // The root's key is kept because an insertion starts its comparisons there, where a NaN wrongly
  // taken as equal would be counted. It is looked up again by key below, as rebalancing may move
  // another node to the root.
  Ebst_Data rootKey = tree->root->data;
  Insert(tree.get(), Real(std::nan("")));
  Insert(tree.get(), Real(-std::nan("")));
  // Two insertions, one new node: the sign of a NaN does not make it a different key.
  EXPECT_EQ(ebst_TreeCount(tree.get()), before + 1);
  EXPECT_EQ(ebst_TreeSearch(tree.get(), rootKey, nullptr)->repeats, rootRepeats);
  ErrorSlot err;
  Ebst_Node *last = ebst_TreeMax(tree.get(), &err);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(std::isnan(last->data.real));
  EXPECT_EQ(last->repeats, 2);
  EXPECT_EQ(ebst_TreeSearch(tree.get(), Real(std::nan("")), &err), last);
  EXPECT_FALSE(err);

  // A NaN inserted first does not take the numbers after it as its repeats.
  TreePtr first = MakeTree(EBST_KEY_DOUBLE);
  Insert(first.get(), Real(std::nan("")));
  for (double v : {3.0, 1.0, 2.0, 1.0}) Insert(first.get(), Real(v));
  // Five insertions give four nodes: 1, 2, 3 and the NaN, with 1.0 offered twice.
  EXPECT_EQ(ebst_TreeCount(first.get()), 4);
  std::vector<double> keys;
  std::vector<int32_t> repeats;
  for (Ebst_Node *n = ebst_TreeMin(first.get(), &err); n; n = ebst_NodeNext(n, &err)) {
    keys.push_back(n->data.real);
    repeats.push_back(n->repeats);
  }
  ASSERT_EQ(keys.size(), 4u);
  // The NaN is left out of the vector comparison and checked on its own, since it never equals
  // itself.
  EXPECT_EQ(std::vector<double>(keys.begin(), keys.begin() + 3), (std::vector<double>{1, 2, 3}));
  EXPECT_TRUE(std::isnan(keys[3]));
  EXPECT_EQ(repeats, (std::vector<int32_t>{2, 1, 1, 1}));
  EXPECT_EQ(ebst_TreeSearch(first.get(), Real(2), &err)->data.real, 2);
  EXPECT_FALSE(err);
}

// A subtree freed out of its tree leaves the tree first: the tree holds no freed node, counts
// the rest, walks and searches it in order, takes new keys and is freed whole afterwards.
TEST_F(EbstTest, ASubtreeFreedLeavesItsTree) {
  // Zero stands for whichever node is the root here, not for the key 0, as the choice below shows.
  for (const int32_t removed : {40, 63, 0}) { // an inner node, a leaf, the root
    SCOPED_TRACE(removed);
    TreePtr tree = MakeTree(EBST_KEY_INTEGER);
    for (int32_t i = 0; i < 100; ++i) Insert(tree.get(), Int(i));
    ErrorSlot err;
    Ebst_Node *node = removed ? ebst_TreeSearch(tree.get(), Int(removed), &err) : tree->root;
    ASSERT_NE(node, nullptr);
    std::vector<int32_t> gone;
    // Collects the subtree's keys before it is freed. ebst_NodeNext climbs out of the subtree into
    // the rest of the tree, so the loop has to stop at the subtree's greatest node.
    for (Ebst_Node *n = ebst_NodeMin(node, &err); n; n = ebst_NodeNext(n, &err)) {
      gone.push_back(n->data.integer);
      if (n == ebst_NodeMax(node, &err)) break;
    }
    ebst_NodeFree(node);
    // Freeing the root takes all 100 keys, so the count must be 0 and the later walk empty. Order
    // and count are what is checked from here on, not the colour rules.
    EXPECT_EQ(ebst_TreeCount(tree.get()), 100 - static_cast<int32_t>(gone.size()));
    std::vector<int32_t> left;
    for (Ebst_Node *n = ebst_TreeMin(tree.get(), &err); n; n = ebst_NodeNext(n, &err)) left.push_back(n->data.integer);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 100; ++i)
      if (std::find(gone.begin(), gone.end(), i) == gone.end()) expected.push_back(i);
    EXPECT_EQ(left, expected);
    // Searched without a slot because the key is now absent and would leave a report, which the
    // check of err at the end would count as a failure.
    EXPECT_EQ(ebst_TreeSearch(tree.get(), Int(gone.front()), nullptr), nullptr);
    Insert(tree.get(), Int(gone.front()));
    EXPECT_EQ(ebst_TreeCount(tree.get()), 101 - static_cast<int32_t>(gone.size()));
    ASSERT_NE(ebst_TreeSearch(tree.get(), Int(gone.front()), &err), nullptr);
    EXPECT_FALSE(err);
  }
}

TEST_F(EbstTest, RepeatsCountInOneNode) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER);
  for (int i = 0; i < 3; ++i) Insert(tree.get(), Int(5));
  EXPECT_EQ(ebst_TreeCount(tree.get()), 1);
  ErrorSlot err;
  Ebst_Node *node = ebst_TreeSearch(tree.get(), Int(5), &err);
  EXPECT_EQ(ebst_NodeCount(node), 3);
  // At the limit of its 32 bits the count stays there: it never turns negative.
  node->repeats = INT32_MAX - 1;
  // From INT32_MAX - 1 the first insertion reaches the limit and the next two must leave it there.
  for (int i = 0; i < 3; ++i) Insert(tree.get(), Int(5));
  EXPECT_EQ(ebst_NodeCount(node), INT32_MAX);
  EXPECT_EQ(ebst_TreeCount(tree.get()), 1);
}

TEST_F(EbstTest, CallerKeysAreReleasedOnceEach) {
  ErrorSlot err;
  TreePtr tree(ebst_TreeCreate(EBST_KEY_CALLER, CompareStrings, FreeString, PrintString, &err));
  ASSERT_TRUE(tree);
  Insert(tree.get(), Pointer(strdup("b")));
  Insert(tree.get(), Pointer(strdup("a")));
  char *second = strdup("b");
  // The tree already holds a "b", so this string is freed during the call and second must not be
  // used afterwards.
  Insert(tree.get(), Pointer(second));
  // The offered equal key was released at once.
  EXPECT_EQ(released, 1);
  EXPECT_EQ(releasedKeys, std::vector<std::string>{"b"});
  EXPECT_EQ(ebst_TreeCount(tree.get()), 2);
  // Lives on the stack, so the search may compare it but must never release it, unlike a key given
  // to a node.
  char probe[] = "b";
  EXPECT_EQ(ebst_NodeCount(ebst_TreeSearch(tree.get(), Pointer(probe), &err)), 2);
  // Nodes print in key order, indented two spaces per level: "a" comes first although it is the
  // child, and the root "b" follows with less indent.
  EXPECT_EQ(Dump(tree.get()), "Tree Data: Node Count 2\n"
                              "    Color: RED\n    Count: 1\n    Data : a\n"
                              "  Color: BLACK\n  Count: 2\n  Data : b\n\n");
  // The two keys still in the tree are released now, which with the earlier "b" makes 3, one for
  // each strdup.
  tree.reset();
  EXPECT_EQ(released, 3);
}

// A node already linked (in this tree or another) is refused: taking it as an equal key would free
// it while the tree still holds it.
TEST_F(EbstTest, ALinkedNodeIsNotInsertedAgain) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER), other = MakeTree(EBST_KEY_INTEGER);
  std::vector<Ebst_Node *> nodes;
  // This order needs no rotation: 2 stays the root with 1 and 3 as leaves, so nodes[1] is key 1
  // and nodes[2] is key 3. The cases below rely on that.
  for (int32_t k : {2, 1, 3}) {
    nodes.push_back(ebst_NodeCreate(tree.get(), Int(k), nullptr));
    ebst_NodeInsert(tree.get(), nodes.back(), nullptr);
  }
  Insert(other.get(), Int(7));
  // The roots get cases of their own because a root has no parent: a test of the parent link alone
  // would take it for an unlinked node.
  const struct {
    const char *what;
    Ebst_Tree *into;
    Ebst_Node *node;
  } cases[] = {{"the root again", tree.get(), tree->root},
               {"a leaf again", tree.get(), nodes[1]},
               {"a leaf into another tree", other.get(), nodes[2]},
               {"another tree's root", tree.get(), other->root}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ErrorSlot err;
    ebst_NodeInsert(c.into, c.node, &err);
    EXPECT_TRUE(Reported(err, "ebst_NodeInsert", 1, "Invalid Argument(s)"));
    EXPECT_TRUE(Validate(tree.get(), IntLess));
    EXPECT_TRUE(Validate(other.get(), IntLess));
    EXPECT_EQ(ebst_TreeCount(tree.get()), 3);
    EXPECT_EQ(ebst_TreeCount(other.get()), 1);
    // Still 1 for each key, so a refused node was not counted as a repeat of itself.
    for (int32_t k : {1, 2, 3}) EXPECT_EQ(ebst_NodeCount(ebst_TreeSearch(tree.get(), Int(k), &err)), 1) << k;
  }
}

TEST_F(EbstTest, FailedComparisonLeavesTheNodeToTheCaller) {
  ErrorSlot err;
  TreePtr tree(ebst_TreeCreate(EBST_KEY_CALLER, CompareOrFail, FreeString, nullptr, &err));
  Insert(tree.get(), Pointer(strdup("a")));
  Ebst_Node *node = ebst_NodeCreate(tree.get(), Pointer(strdup("bad")), &err);
  ebst_NodeInsert(tree.get(), node, &err);
  // The comparison's own report, with its code 7, must come through to the caller.
  EXPECT_TRUE(Reported(err, "CompareOrFail", 7, "bad key"));
  EXPECT_EQ(ebst_TreeCount(tree.get()), 1);
  EXPECT_EQ(node->parent, nullptr);
  EXPECT_EQ(tree->root->left, nullptr);
  EXPECT_EQ(tree->root->right, nullptr);
  // The failed insertion did not take the node, so the test frees it, and its key with it; that is
  // the single release counted below. Had the tree kept a link, its own freeing would release the
  // node twice.
  ebst_NodeFree(node); // still the caller's
  EXPECT_EQ(released, 1);
  err.Reset();
  char bad[] = "bad";
  EXPECT_EQ(ebst_TreeSearch(tree.get(), Pointer(bad), &err), nullptr);
  EXPECT_TRUE(Reported(err, "CompareOrFail", 7, "bad key"));
  // Without a slot the comparison's report is dropped and nothing is linked.
  Ebst_Node *other = ebst_NodeCreate(tree.get(), Pointer(strdup("bad")), nullptr);
  ASSERT_NE(other, nullptr);
  ebst_NodeInsert(tree.get(), other, nullptr);
  EXPECT_EQ(ebst_TreeCount(tree.get()), 1);
  ebst_NodeFree(other);
}

TEST_F(EbstTest, DumpOfThreeNodes) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER);
  for (int32_t k : {2, 1, 3}) Insert(tree.get(), Int(k));
  EXPECT_EQ(Dump(tree.get()), "Tree Data: Node Count 3\n"
                              "    Color: RED\n    Count: 1\n    Data : 1\n"
                              "  Color: BLACK\n  Count: 1\n  Data : 2\n"
                              "    Color: RED\n    Count: 1\n    Data : 3\n\n");
  TreePtr reals = MakeTree(EBST_KEY_DOUBLE);
  Insert(reals.get(), Real(2.5));
  EXPECT_EQ(Dump(reals.get()), "Tree Data: Node Count 1\n  Color: BLACK\n  Count: 1\n  Data : 2.5\n\n");
  // The temporary tree lives until the end of the full expression, so the pointer stays valid
  // while Dump runs.
  EXPECT_EQ(Dump(MakeTree(EBST_KEY_INTEGER).get()), "Tree Data: Node Count 0\n\n");
  // Nothing is expected of these two calls but that they return with a null tree or a null file.
  ebst_TreePrint(nullptr, stdout);
  ebst_TreePrint(tree.get(), nullptr);
}

TEST_F(EbstTest, WalkEnds) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER);
  for (int32_t k : {4, 2, 6}) Insert(tree.get(), Int(k));
  ErrorSlot err;
  // Running off either end is the normal finish of a walk: null with an empty slot, unlike a null
  // node, which is reported.
  EXPECT_EQ(ebst_NodeNext(ebst_TreeMax(tree.get(), &err), &err), nullptr);
  EXPECT_EQ(ebst_NodePrev(ebst_TreeMin(tree.get(), &err), &err), nullptr);
  EXPECT_EQ(err.get(), nullptr);
  TreePtr empty = MakeTree(EBST_KEY_INTEGER);
  // An empty tree has no least or greatest node and that is no error, whereas searching one is
  // reported.
  EXPECT_EQ(ebst_TreeMin(empty.get(), &err), nullptr);
  EXPECT_EQ(ebst_TreeMax(empty.get(), &err), nullptr);
  EXPECT_EQ(err.get(), nullptr);
}

TEST_F(EbstTest, BadArgumentsAndTheirWordings) {
  TreePtr tree = MakeTree(EBST_KEY_INTEGER);
  Insert(tree.get(), Int(1));
  struct Case {
    const char *name;
    // Makes the failing call and checks its null result itself, where there is one; the loop below
    // checks only the report.
    std::function<void(Eerr_ErrorReport **)> call;
    const char *reporter;
    const char *message;
  };
  // The wordings are matched exactly: some calls say "Invalid Argument(s)" and others "Invalid
  // Arguments". A key that is not found is reported by ebst_NodeSearch, although the test calls
  // ebst_TreeSearch.
  const Case cases[] = {
      {"caller keys without free", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeCreate(EBST_KEY_CALLER, CompareStrings, nullptr, nullptr, e), nullptr); },
       "ebst_TreeCreate", "Invalid Argument(s)"},
      {"caller keys without compare", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeCreate(EBST_KEY_CALLER, nullptr, FreeString, nullptr, e), nullptr); },
       "ebst_TreeCreate", "Invalid Argument(s)"},
      {"unknown key type", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeCreate(3, nullptr, nullptr, nullptr, e), nullptr); },
       "ebst_TreeCreate", "Invalid Argument(s)"},
      {"min of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeMin(nullptr, e), nullptr); }, "ebst_TreeMin", "Invalid Argument(s)"},
      {"max of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeMax(nullptr, e), nullptr); }, "ebst_TreeMax", "Invalid Argument(s)"},
      {"search of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeSearch(nullptr, Int(1), e), nullptr); }, "ebst_TreeSearch", "Invalid Argument(s)"},
      {"node of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_NodeCreate(nullptr, Int(1), e), nullptr); }, "ebst_NodeCreate", "Invalid Argument(s)"},
      {"insert null", [&](Eerr_ErrorReport **e) { ebst_NodeInsert(tree.get(), nullptr, e); }, "ebst_NodeInsert", "Invalid Argument(s)"},
      {"node min of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_NodeMin(nullptr, e), nullptr); }, "ebst_NodeMin", "Invalid Argument(s)"},
      {"node max of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_NodeMax(nullptr, e), nullptr); }, "ebst_NodeMax", "Invalid Argument(s)"},
      {"absent key", [&](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeSearch(tree.get(), Int(2), e), nullptr); }, "ebst_NodeSearch", "Invalid Arguments"},
      {"empty tree", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_TreeSearch(MakeTree(0).get(), Int(2), e), nullptr); }, "ebst_NodeSearch", "Invalid Arguments"},
      {"next of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_NodeNext(nullptr, e), nullptr); }, "ebst_NodeNext", "Invalid Arguments"},
      {"prev of null", [](Eerr_ErrorReport **e) { EXPECT_EQ(ebst_NodePrev(nullptr, e), nullptr); }, "ebst_NodePrev", "Invalid Arguments"},
  };
  for (const Case &c : cases) {
    // A new slot for each case, so a report from one cannot satisfy the next.
    ErrorSlot err;
    c.call(&err);
    EXPECT_TRUE(Reported(err, c.reporter, 1, c.message)) << c.name;
  }
  // The slot is never cleared: a report already there stays beneath the new one.
  Eerr_ErrorReport *held = nullptr;
  // A raw pointer, so both reports pile up in one chain with the newest at its head; it has to be
  // deleted by hand at the end.
  EXPECT_EQ(ebst_NodeMin(nullptr, &held), nullptr);
  EXPECT_EQ(ebst_NodeMax(nullptr, &held), nullptr);
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(held->reporter, "ebst_NodeMax");
  ASSERT_NE(held->next, nullptr);
  EXPECT_STREQ(held->next->reporter, "ebst_NodeMin");
  eerr_DeleteErrorReportEx(&held);
  // No slot: no tree, and the others only return.
  EXPECT_EQ(ebst_TreeCreate(EBST_KEY_INTEGER, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(ebst_TreeMin(nullptr, nullptr), nullptr);
  // Negative, so a null tree can be told from an empty one, whose count is 0.
  EXPECT_EQ(ebst_TreeCount(nullptr), -1);
  EXPECT_EQ(ebst_NodeCount(nullptr), -1);
  const Ebst_Data zero = ebst_NodeData(nullptr);
  EXPECT_EQ(std::memcmp(zero.bytes, "\0\0\0\0\0\0\0\0", 8), 0);
  ebst_NodeFree(nullptr);
  ebst_TreeFree(nullptr);
}

TEST_F(EbstTest, PointerFillsTheEightDataBytes) {
  ErrorSlot err;
  TreePtr tree(ebst_TreeCreate(EBST_KEY_CALLER, CompareStrings, FreeString, nullptr, &err));
  char *key = strdup("key");
  Ebst_Node *node = ebst_NodeCreate(tree.get(), Pointer(key), &err);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(ebst_NodeData(node).pointer, key);
  // A new node starts red with a count of 1 before it belongs to the tree; becoming the root is
  // what turns it black. The node can be read after the insertion because its key is new and the
  // tree keeps it.
  EXPECT_EQ(node->color, EBST_RED);
  EXPECT_EQ(ebst_NodeCount(node), 1);
  ebst_NodeInsert(tree.get(), node, &err);
  EXPECT_EQ(node->color, EBST_BLACK);
}

TEST_F(EbstTest, OutOfMemory) {
  // Shared by both lambdas: the first leaves the finished tree here and the second frees it.
  Ebst_Tree *made = nullptr;
  taviron::testing::SweepAllocationFailures(
      [&](Eerr_ErrorReport **err) {
        made = ebst_TreeCreate(EBST_KEY_INTEGER, nullptr, nullptr, nullptr, err);
        if (!made) {
          EXPECT_TRUE(Reported(*err, "ebst_TreeCreate", 2, "Out Of Memory"));
          return false;
        }
        Ebst_Node *node = ebst_NodeCreate(made, Int(1), err);
        if (!node) {
          EXPECT_TRUE(Reported(*err, "ebst_NodeCreate", 2, "Out Of Memory"));
          // The run that ends in false has to clean up after itself: the tree was made before the
          // node failed, and the next run overwrites the pointer.
          ebst_TreeFree(made);
          return false;
        }
        ebst_NodeInsert(made, node, err);
        return true;
      },
      [&] { ebst_TreeFree(made); });
}

} // namespace
