// The red-black search tree. The descent of insertion and search is one template per key type,
// so the key type is looked at once per call, not once per comparison.
#include "ebst.h"

#include "efio.h"
#include "emsc.h"
#include "internal.h"

#include <cmath>
#include <cstdint>

namespace lower = taviron::lower;

namespace {

// Keeps distinct keys in a red-black tree ordered by integer, by double or by a comparison the
// caller supplies. ebst_NodeCreate makes a detached node; ebst_NodeInsert then links it or, when
// an equal key is present, raises that node's repeat count and frees the offered one. WithOrder
// picks the comparison from the tree's key type and hands it to the Insert and Search templates,
// and Insert ends in Rebalance, which recolours and rotates. Stepping and freeing follow the left,
// right and parent links without a stack, so a change to one link must keep the others consistent.
constexpr const char *kInvalidArguments = "Invalid Argument(s)";
constexpr const char *kInvalidArgumentsPlain = "Invalid Arguments";

// Comparisons of a key being inserted or searched for ("key") with a node's ("node"): negative
// goes left, positive right, 0 is the node.
struct IntegerOrder {
  // False means the order cannot fail: Insert and Search compile out their look at *err, so err
  // may be null for such trees.
  static constexpr bool kReports = false;
  int32_t operator()(const Ebst_Data &key, const Ebst_Data &node, Eerr_ErrorReport **) const {
    // Compares rather than subtracts, because a difference such as INT32_MIN - 1 would overflow.
    return key.integer < node.integer ? -1 : (node.integer < key.integer ? 1 : 0);
  }
};

struct DoubleOrder {
  static constexpr bool kReports = false;
  // A NaN orders after every number and equals another NaN: one total order, so that a NaN is
  // neither counted as a repeat of some number nor takes every later number as its own repeat.
  int32_t operator()(const Ebst_Data &key, const Ebst_Data &node, Eerr_ErrorReport **) const {
    if (node.real > key.real) return -1;
    if (key.real > node.real) return 1;
    // Equal numbers stop here, 0.0 and -0.0 among them, so what goes on has at least one NaN. A
    // NaN key against node 5 gives 1 and goes right; key 5 against a NaN node gives -1 and goes
    // left.
    if (key.real == node.real) return 0;
    const bool keyNaN = std::isnan(key.real), nodeNaN = std::isnan(node.real);
    return keyNaN == nodeNaN ? 0 : (keyNaN ? 1 : -1);
  }
};

// Passes the two key pointers to the caller's function, offered key first. That function must
// follow the same sign rule and must be consistent between calls, or a later search takes a
// different path from the insertion.
struct CallerOrder {
  static constexpr bool kReports = true;
  Ebst_CompareFunc compare;
  int32_t operator()(const Ebst_Data &key, const Ebst_Data &node, Eerr_ErrorReport **err) const {
    return compare(key.pointer, node.pointer, err);
  }
};

// Calls f with the order of the tree's key type.
template <class F> auto WithOrder(const Ebst_Tree *tree, F &&f) {
  // f is instantiated for all three orders, and each instance must return the same type for the
  // auto return to compile. The default serves EBST_KEY_CALLER, the one other type ebst_TreeCreate
  // accepts.
  switch (tree->keyType) {
  case EBST_KEY_INTEGER:
    return f(IntegerOrder{});
  case EBST_KEY_DOUBLE:
    return f(DoubleOrder{});
  default:
    return f(CallerOrder{tree->compare});
  }
}

// Lifts x's right child y into x's place and makes x its left child. y's old left subtree holds
// keys between x and y, so it becomes x's right subtree and the sorted order is unchanged.
// x->right must not be null.
void RotateLeft(Ebst_Tree *tree, Ebst_Node *x) {
  Ebst_Node *y = x->right;
  x->right = y->left;
  if (y->left) y->left->parent = x;
  // y takes over x's parent before x->parent is overwritten below; the old parent, or the root,
  // still has to be pointed at y.
  y->parent = x->parent;
  if (!x->parent)
    tree->root = y;
  else if (x == x->parent->left)
    x->parent->left = y;
  else
    x->parent->right = y;
  y->left = x;
  x->parent = y;
}

// The mirror of RotateLeft: x->left must not be null, and its right subtree moves under x.
void RotateRight(Ebst_Tree *tree, Ebst_Node *x) {
  Ebst_Node *y = x->left;
  x->left = y->right;
  if (y->right) y->right->parent = x;
  y->parent = x->parent;
  if (!x->parent)
    tree->root = y;
  else if (x == x->parent->right)
    x->parent->right = y;
  else
    x->parent->left = y;
  y->right = x;
  x->parent = y;
}

// A missing child counts as black, so callers may pass a null uncle or parent.
bool IsRed(const Ebst_Node *node) { return node && node->color == EBST_RED; }

// Restores the red-black rules after the red node was linked as a leaf.
void Rebalance(Ebst_Tree *tree, Ebst_Node *node) {
  // The one rule that can be broken here is a red node under a red parent. A red uncle lets the
  // fault be recoloured two levels up, where the loop looks again; otherwise one or two rotations
  // end it, since the new parent is black.
  while (node != tree->root && IsRed(node->parent)) {
    Ebst_Node *parent = node->parent;
    Ebst_Node *grand = parent->parent; // a red parent is never the root
    if (parent == grand->left) {
      Ebst_Node *uncle = grand->right;
      if (IsRed(uncle)) {
        parent->color = EBST_BLACK;
        uncle->color = EBST_BLACK;
        grand->color = EBST_RED;
        node = grand;
        continue;
      }
      // An inner grandchild is first turned into an outer one. Inserting 3, 1, 2 gets here with
      // node 2: rotating 1 left puts 2 above 1, then 2 turns black, 3 red, and rotating 3 right
      // leaves 2 over 1 and 3.
      if (node == parent->right) {
        node = parent;
        RotateLeft(tree, node);
        parent = node->parent;
      }
      parent->color = EBST_BLACK;
      grand->color = EBST_RED;
      RotateRight(tree, grand);
    } else {
      Ebst_Node *uncle = grand->left;
      if (IsRed(uncle)) {
        parent->color = EBST_BLACK;
        uncle->color = EBST_BLACK;
        grand->color = EBST_RED;
        node = grand;
        continue;
      }
      if (node == parent->left) {
        node = parent;
        RotateRight(tree, node);
        parent = node->parent;
      }
      parent->color = EBST_BLACK;
      grand->color = EBST_RED;
      // Inserting 1, 2, 3 gets here directly: the uncle is null, 2 turns black, 1 turns red, and
      // rotating 1 left makes 2 the root.
      RotateLeft(tree, grand);
    }
  }
  // Recolouring can leave the root red; blackening it adds one black node to every path alike, so
  // the paths stay equal.
  tree->root->color = EBST_BLACK;
}

template <class Order>
void Insert(Ebst_Tree *tree, Ebst_Node *node, Order order, Eerr_ErrorReport **err) {
  Ebst_Node *parent = nullptr;
  int32_t last = 0;
  for (Ebst_Node *at = tree->root; at;) {
    last = order(node->data, at->data, err);
    if constexpr (Order::kReports) {
      // Nothing has been changed yet at this point, so a failed comparison leaves the tree as it
      // was.
      if (*err) return; // the offered node stays the caller's
    }
    if (last == 0) {
      // The count is 32 bits: at its limit it stays there rather than turn negative.
      if (at->repeats < INT32_MAX) ++at->repeats;
      // Frees the key as well where the tree has a caller's key type. The caller must not use its
      // node pointer after a repeat; the stored node and its original key remain.
      ebst_NodeFree(node);
      return;
    }
    parent = at;
    // last keeps the sign of the final comparison, which below decides the side of parent the new
    // leaf goes on.
    at = last < 0 ? at->left : at->right;
  }
  node->tree = tree;
  node->parent = parent;
  node->left = node->right = nullptr;
  node->color = EBST_RED;
  if (!parent)
    tree->root = node;
  else if (last < 0)
    parent->left = node;
  else
    parent->right = node;
  // Counts nodes, not insertions: the keys 5, 5, 7 give a count of 2, with 5 holding 2 repeats.
  ++tree->count;
  Rebalance(tree, node);
}

template <class Order>
Ebst_Node *Search(Ebst_Node *at, const Ebst_Data &key, Order order, Eerr_ErrorReport **err) {
  while (at) {
    const int32_t c = order(key, at->data, err);
    if constexpr (Order::kReports) {
      // A null result here means the comparison failed, not that the key is absent;
      // ebst_NodeSearch tells the two apart by the slot.
      if (*err) return nullptr;
    }
    if (c == 0) return at;
    at = c < 0 ? at->left : at->right;
  }
  return nullptr;
}

// The comparisons read the slot: a caller without one gets a slot of the call's own.
class Slot {
public:
  // err_ points either at the caller's slot or at local_, which is why the class cannot be copied:
  // a copy would point into the first object. A report already in the caller's slot would read as
  // a failed comparison.
  explicit Slot(Eerr_ErrorReport **err) : err_(err ? err : &local_) {}
  ~Slot() {
    if (local_) eerr_DeleteErrorReportEx(&local_);
  }
  Slot(const Slot &) = delete;
  Slot &operator=(const Slot &) = delete;
  Eerr_ErrorReport **Get() const { return err_; }

private:
  Eerr_ErrorReport *local_ = nullptr;
  Eerr_ErrorReport **err_;
};

// Prints in key order, left subtree first, with two spaces of indent per level. The recursion goes
// as deep as the tree is high.
void PrintNodes(const Ebst_Tree *tree, const Ebst_Node *node, int32_t depth, FILE *file) {
  if (!node) return;
  PrintNodes(tree, node->left, depth + 1, file);
  const auto indent = [&] {
    for (int32_t i = 0; i < depth; ++i) efio_Fprintf(file, "  ");
  };
  indent();
  efio_Fprintf(file, "Color: %s\n", node->color == EBST_RED ? "RED" : "BLACK");
  indent();
  efio_Fprintf(file, "Count: %ld\n", static_cast<long>(node->repeats));
  indent();
  efio_Fprintf(file, "Data : ");
  switch (tree->keyType) {
  case EBST_KEY_INTEGER:
    efio_Fprintf(file, "%ld", static_cast<long>(node->data.integer));
    break;
  case EBST_KEY_DOUBLE:
    efio_Fprintf(file, "%g", node->data.real);
    break;
  default:
    if (tree->printKey) tree->printKey(node->data.pointer, file);
    break;
  }
  efio_Fprintf(file, "\n");
  PrintNodes(tree, node->right, depth + 1, file);
}

} // namespace

extern "C" {

Ebst_Tree *ebst_TreeCreate(int32_t keyType, Ebst_CompareFunc compare, Ebst_FreeFunc freeKey,
                           Ebst_PrintFunc printKey, Eerr_ErrorReport **err) try {
  if (!err) return nullptr;
  const bool known = keyType == EBST_KEY_INTEGER || keyType == EBST_KEY_DOUBLE || keyType == EBST_KEY_CALLER;
  // A tree of caller keys needs both a comparison and a free function, as it owns its keys;
  // printKey may be null, and then the key is left blank in the printout.
  if (!known || (keyType == EBST_KEY_CALLER && (!compare || !freeKey))) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  auto *tree = static_cast<Ebst_Tree *>(emsc_HeapMalloc(sizeof(Ebst_Tree)));
  if (!tree) {
    lower::Report(err, __func__, 2, "Out Of Memory");
    return nullptr;
  }
  // root and count are not set here, so an empty tree depends on emsc_HeapMalloc returning zeroed
  // memory.
  tree->keyType = keyType;
  tree->compare = compare;
  tree->freeKey = freeKey;
  tree->printKey = printKey;
  return tree;
} TAVIRON_GUARD(err, nullptr)

void ebst_TreeFree(Ebst_Tree *tree) try {
  if (!tree) return;
  // The nodes go first because ebst_NodeFree still reads the key type and free function from the
  // tree and writes its root and count.
  ebst_NodeFree(tree->root);
  emsc_HeapFree(tree);
} TAVIRON_GUARD_QUIET_VOID

int32_t ebst_TreeCount(const Ebst_Tree *tree) try { return tree ? tree->count : -1; } TAVIRON_GUARD_QUIET(-1)

Ebst_Node *ebst_TreeMin(Ebst_Tree *tree, Eerr_ErrorReport **err) try {
  if (!tree) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  // An empty tree gives null without a report, unlike a null tree.
  return tree->root ? ebst_NodeMin(tree->root, err) : nullptr;
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_TreeMax(Ebst_Tree *tree, Eerr_ErrorReport **err) try {
  if (!tree) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  return tree->root ? ebst_NodeMax(tree->root, err) : nullptr;
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_TreeSearch(Ebst_Tree *tree, Ebst_Data key, Eerr_ErrorReport **err) try {
  if (!tree) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  // An empty tree passes a null start node, which ebst_NodeSearch reports as invalid arguments.
  return ebst_NodeSearch(tree->root, key, err);
} TAVIRON_GUARD(err, nullptr)

void ebst_TreePrint(Ebst_Tree *tree, FILE *file) try {
  if (!tree || !file) return;
  efio_Fprintf(file, "Tree Data: Node Count %ld\n", static_cast<long>(tree->count));
  PrintNodes(tree, tree->root, 1, file);
  efio_Fprintf(file, "\n");
} TAVIRON_GUARD_QUIET_VOID

Ebst_Node *ebst_NodeCreate(Ebst_Tree *tree, Ebst_Data data, Eerr_ErrorReport **err) try {
  if (!tree) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  auto *node = static_cast<Ebst_Node *>(emsc_HeapMalloc(sizeof(Ebst_Node)));
  if (!node) {
    lower::Report(err, __func__, 2, "Out Of Memory");
    return nullptr;
  }
  node->tree = tree;
  node->color = EBST_RED;
  // The first occurrence counts, so a node inserted once reports 1 from ebst_NodeCount.
  node->repeats = 1;
  node->data = data;
  return node;
} TAVIRON_GUARD(err, nullptr)

void ebst_NodeInsert(Ebst_Tree *tree, Ebst_Node *node, Eerr_ErrorReport **err) try {
  // A node linked in a tree already (this one or another) is no node to offer: as an equal key it
  // would be freed while its tree still holds it.
  const bool linked = node && (node->parent || node->left || node->right || (node->tree && node->tree->root == node) ||
                               (tree && tree->root == node));
  if (!tree || !node || linked) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return;
  }
  WithOrder(tree, [&](auto order) {
    if constexpr (decltype(order)::kReports) {
      Slot slot(err);
      Insert(tree, node, order, slot.Get());
    } else {
      Insert(tree, node, order, err);
    }
  });
} TAVIRON_GUARD_VOID(err)

Ebst_Node *ebst_NodeSearch(Ebst_Node *start, Ebst_Data key, Eerr_ErrorReport **err) try {
  // The search covers only the subtree under start; a key elsewhere in the tree is not found.
  if (!start || !start->tree) {
    lower::Report(err, __func__, 1, kInvalidArgumentsPlain);
    return nullptr;
  }
  return WithOrder(start->tree, [&](auto order) {
    Ebst_Node *found = nullptr;
    bool compared = true; // false when the comparison reported
    if constexpr (decltype(order)::kReports) {
      Slot slot(err);
      found = Search(start, key, order, slot.Get());
      // Read before the block ends, since the Slot's destructor deletes a report held in its own
      // storage.
      compared = !*slot.Get();
    } else {
      found = Search(start, key, order, err);
    }
    // The name is written out because __func__ inside the lambda would name the lambda's call
    // operator.
    if (!found && compared) lower::Report(err, "ebst_NodeSearch", 1, kInvalidArgumentsPlain);
    return found;
  });
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_NodeMin(Ebst_Node *node, Eerr_ErrorReport **err) try {
  if (!node) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  while (node->left) node = node->left;
  return node;
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_NodeMax(Ebst_Node *node, Eerr_ErrorReport **err) try {
  if (!node) {
    lower::Report(err, __func__, 1, kInvalidArguments);
    return nullptr;
  }
  while (node->right) node = node->right;
  return node;
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_NodeNext(Ebst_Node *node, Eerr_ErrorReport **err) try {
  if (!node) {
    lower::Report(err, __func__, 1, kInvalidArgumentsPlain);
    return nullptr;
  }
  if (node->right) {
    node = node->right;
    while (node->left) node = node->left;
    return node;
  }
  while (node->parent && node == node->parent->right) node = node->parent;
  return node->parent;
} TAVIRON_GUARD(err, nullptr)

Ebst_Node *ebst_NodePrev(Ebst_Node *node, Eerr_ErrorReport **err) try {
  if (!node) {
    lower::Report(err, __func__, 1, kInvalidArgumentsPlain);
    return nullptr;
  }
  if (node->left) {
    node = node->left;
    while (node->right) node = node->right;
    return node;
  }
  while (node->parent && node == node->parent->left) node = node->parent;
  return node->parent;
} TAVIRON_GUARD(err, nullptr)

Ebst_Data ebst_NodeData(const Ebst_Node *node) try {
  if (!node) return Ebst_Data{};
  return node->data;
} TAVIRON_GUARD_QUIET(Ebst_Data{})

int32_t ebst_NodeCount(const Ebst_Node *node) try { return node ? node->repeats : -1; } TAVIRON_GUARD_QUIET(-1)

// Frees the subtree bottom-up through the parent links, left before right, each node after its
// children, without recursion.
void ebst_NodeFree(Ebst_Node *node) try {
  if (!node || !node->tree) return;
  Ebst_Node *const top = node;
  Ebst_Tree *tree = node->tree;
  // Only caller keys are pointers to release; integer and double keys live inside the node.
  const bool releases = tree->keyType == EBST_KEY_CALLER && tree->freeKey;
  // A subtree linked in its tree leaves it first, so that the tree holds no freed node; its nodes
  // no longer count.
  bool linked = true;
  if (Ebst_Node *parent = top->parent)
    (parent->left == top ? parent->left : parent->right) = nullptr;
  else if (tree->root == top)
    tree->root = nullptr;
  else
    linked = false;
  top->parent = nullptr;
  int32_t freed = 0;
  for (Ebst_Node *at = top;;) {
    if (at->left) {
      at = at->left;
      continue;
    }
    if (at->right) {
      at = at->right;
      continue;
    }
    Ebst_Node *parent = at->parent;
    const bool last = at == top;
    // Clearing the parent's link makes the loop move on when it returns there; otherwise it would
    // descend again into freed memory. For 2 over 1 and 3 the order is 1, 3, 2.
    if (!last) (parent->left == at ? parent->left : parent->right) = nullptr;
    if (releases) tree->freeKey(at->data.pointer);
    emsc_HeapFree(at);
    ++freed;
    if (last) break;
    at = parent;
  }
  // A detached node was never counted, so freeing one, as Insert does with a repeat, leaves the
  // count alone.
  if (linked) tree->count = tree->root ? tree->count - freed : 0;
} TAVIRON_GUARD_QUIET_VOID

} // extern "C"
