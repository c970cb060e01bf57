/* A balanced (red-black) binary search tree over keys of one of three kinds: a 32-bit integer, a
   double, or a caller's pointer ordered by the caller's comparison. An equal key is stored once:
   its node counts the repeats. Nodes are created unlinked, inserted, searched and walked in
   order; nothing removes a single node, the tree is freed whole.

   Unlike most of the library these functions never clear the error slot on entry: they only
   store a report on failure. Insertion and search read the slot after every comparison (a report
   left there by the comparison ends them), so pass a slot holding null. Every report has severity
   2 and names the function. */
#ifndef TAVIRON_EBST_H
#define TAVIRON_EBST_H

#include <stdint.h>
#include <stdio.h>

#include "eerr.h"

#include "taviron_export.h"

TAVIRON_BEGIN_DECLS

/* Key kinds. */
#define EBST_KEY_INTEGER 0 /* the 32-bit integer of the data */
#define EBST_KEY_DOUBLE 1  /* the double of the data; a NaN orders after every number and
                              equals another NaN */
#define EBST_KEY_CALLER 2  /* the caller's pointer of the data, ordered by the comparison */

/* Node colours; any colour other than red is black. */
#define EBST_RED 0
#define EBST_BLACK 1

/* The 8 data bytes of a node: its key. */
typedef union {
  int32_t integer;
  double real;
  void *pointer;
  unsigned char bytes[8];
} Ebst_Data;

/* The caller's comparison: negative when keyA orders before keyB, 0 when equal, positive after;
   it may store a report in err, which ends the insertion or search. */
typedef int32_t (*Ebst_CompareFunc)(void *keyA, void *keyB, Eerr_ErrorReport **err);
/* Releases a caller's key when its node is freed. */
typedef void (*Ebst_FreeFunc)(void *key);
/* Writes a caller's key for ebst_TreePrint. */
typedef void (*Ebst_PrintFunc)(void *key, FILE *file);

typedef struct Ebst_Node Ebst_Node;
typedef struct Ebst_Tree Ebst_Tree;

struct Ebst_Tree {
  int32_t keyType; /* EBST_KEY_... */
  Ebst_CompareFunc compare; /* key type EBST_KEY_CALLER only, like the two below */
  Ebst_FreeFunc freeKey;
  Ebst_PrintFunc printKey; /* may be null */
  Ebst_Node *root;      /* null when empty */
  int32_t count;        /* distinct keys (nodes) */
};

struct Ebst_Node {
  Ebst_Tree *tree;
  Ebst_Node *parent; /* null at the root */
  Ebst_Node *left;
  Ebst_Node *right;
  int32_t color; /* EBST_RED, else black */
  int32_t repeats; /* 1 when created, one more for every later insertion of an equal key (up to
                      INT32_MAX, where it stays) */
  Ebst_Data data;
};

/* A new empty tree. Key type EBST_KEY_CALLER needs both compare and freeKey: else 1 "Invalid
   Argument(s)"; allocation failure 2 "Out Of Memory"; null in both cases and when err is null. */
Ebst_Tree *ebst_TreeCreate(int32_t keyType, Ebst_CompareFunc compare, Ebst_FreeFunc freeKey,
                           Ebst_PrintFunc printKey, Eerr_ErrorReport **err);
/* Frees every node (releasing caller keys through the free callback) and the tree; null ignored. */
void ebst_TreeFree(Ebst_Tree *tree);
/* The number of nodes; -1 for a null tree. */
int32_t ebst_TreeCount(const Ebst_Tree *tree);
/* The leftmost / rightmost node; null tree: 1 "Invalid Argument(s)". Null for an empty tree. */
Ebst_Node *ebst_TreeMin(Ebst_Tree *tree, Eerr_ErrorReport **err);
Ebst_Node *ebst_TreeMax(Ebst_Tree *tree, Eerr_ErrorReport **err);
/* ebst_NodeSearch from the root; null tree: 1 "Invalid Argument(s)". */
Ebst_Node *ebst_TreeSearch(Ebst_Tree *tree, Ebst_Data key, Eerr_ErrorReport **err);
/* Writes the tree: "Tree Data: Node Count n", then every node in key order, three lines each
   indented by two spaces per level (the root at level 1): colour ("RED" / "BLACK"), repeat count
   and key, then an empty line. Nothing when either argument is null. */
void ebst_TreePrint(Ebst_Tree *tree, FILE *file);

/* A new unlinked red node holding the data, repeat count 1. Null tree: 1 "Invalid Argument(s)";
   allocation failure: 2 "Out Of Memory". */
Ebst_Node *ebst_NodeCreate(Ebst_Tree *tree, Ebst_Data data, Eerr_ErrorReport **err);
/* Links the node into the tree and rebalances it. A key already present counts one more repeat
   in its node and frees the offered node (releasing its caller key): it must not be used
   afterwards. A report left by the comparison leaves the node unlinked and the caller's. Null tree
   or node, or a node linked in a tree already: 1 "Invalid Argument(s)". */
void ebst_NodeInsert(Ebst_Tree *tree, Ebst_Node *node, Eerr_ErrorReport **err);
/* The node holding a key equal to key in the subtree of start. Null start or absent key: 1
   "Invalid Arguments"; a report of the comparison ends the search with null. */
Ebst_Node *ebst_NodeSearch(Ebst_Node *start, Ebst_Data key, Eerr_ErrorReport **err);
/* Leftmost / rightmost node of the subtree; null node: 1 "Invalid Argument(s)". */
Ebst_Node *ebst_NodeMin(Ebst_Node *node, Eerr_ErrorReport **err);
Ebst_Node *ebst_NodeMax(Ebst_Node *node, Eerr_ErrorReport **err);
/* In-order successor / predecessor, null past the end without a report; null node: 1 "Invalid
   Arguments". */
Ebst_Node *ebst_NodeNext(Ebst_Node *node, Eerr_ErrorReport **err);
Ebst_Node *ebst_NodePrev(Ebst_Node *node, Eerr_ErrorReport **err);
/* The node's data; all zero for a null node. */
Ebst_Data ebst_NodeData(const Ebst_Node *node);
/* The node's repeat count; -1 for a null node. */
int32_t ebst_NodeCount(const Ebst_Node *node);
/* Frees the node's whole subtree (releasing caller keys); a null node or one without a tree is
   ignored. A subtree linked in its tree is taken out of it first (the tree's count drops by its
   nodes; the rest is still searched and walked in order, though no longer balanced). */
void ebst_NodeFree(Ebst_Node *node);

TAVIRON_END_DECLS

#endif
