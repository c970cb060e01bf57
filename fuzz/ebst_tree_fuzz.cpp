// Random insertions and searches in the search tree, checked against std::map: the first byte
// chooses the key type (integer, double, caller's strings), then each 5 bytes are an operation
// (low bit of the first: insert or search) and a 32-bit key. After the sequence the walk in both
// directions must give the map's keys and counts, and the red-black rules must hold.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ebst.h"

namespace {

int32_t CompareText(void *a, void *b, Eerr_ErrorReport **) {
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
void FreeText(void *key) { std::free(key); }

// Black height of the subtree, -1 when a rule is broken.
int32_t Check(const Ebst_Node *node, const Ebst_Node *parent) {
  if (!node) return 0;
  if (node->parent != parent) return -1;
  if (node->color == EBST_RED && parent && parent->color == EBST_RED) return -1;
  const int32_t left = Check(node->left, node);
  const int32_t right = Check(node->right, node);
  if (left < 0 || left != right) return -1;
  return left + (node->color == EBST_RED ? 0 : 1);
}

template <class Key> struct Keys;
template <> struct Keys<int32_t> {
  static Ebst_Data Data(int32_t k) { Ebst_Data d{}; d.integer = k; return d; }
  static int32_t Of(const Ebst_Data &d) { return d.integer; }
};
template <> struct Keys<double> {
  // A small range of doubles, so that repeats happen; no NaN (the map could not hold it).
  static Ebst_Data Data(int32_t k) { Ebst_Data d{}; d.real = (k % 4096) / 8.0; return d; }
  static double Of(const Ebst_Data &d) { return d.real; }
};
template <> struct Keys<std::string> {
  static std::string Text(int32_t k) { return std::to_string(k % 5000); }
  static Ebst_Data Data(int32_t k) { Ebst_Data d{}; d.pointer = strdup(Text(k).c_str()); return d; }
  static std::string Of(const Ebst_Data &d) { return static_cast<const char *>(d.pointer); }
};

template <class Key> void Run(int32_t keyType, const uint8_t *data, size_t size) {
  Eerr_ErrorReport *err = nullptr;
  Ebst_Tree *tree = keyType == EBST_KEY_CALLER ? ebst_TreeCreate(keyType, CompareText, FreeText, nullptr, &err)
                                               : ebst_TreeCreate(keyType, nullptr, nullptr, nullptr, &err);
  if (!tree) std::abort();
  std::map<Key, int32_t> reference;
  for (size_t at = 0; at + 5 <= size; at += 5) {
    int32_t k;
    std::memcpy(&k, data + at + 1, sizeof k);
    if (keyType == EBST_KEY_CALLER) k = k < 0 ? -(k / 2) : k;
    Ebst_Data key = Keys<Key>::Data(k);
    const Key mapped = Keys<Key>::Of(key);
    if (data[at] & 1) {
      Ebst_Node *node = ebst_NodeCreate(tree, key, &err);
      if (!node) std::abort();
      ebst_NodeInsert(tree, node, &err);
      if (err) std::abort();
      ++reference[mapped];
    } else {
      Ebst_Node *found = ebst_TreeSearch(tree, key, &err);
      const auto it = reference.find(mapped);
      if ((found != nullptr) != (it != reference.end())) std::abort();
      if (found && (ebst_NodeCount(found) != it->second || Keys<Key>::Of(ebst_NodeData(found)) != mapped)) std::abort();
      if (!found == !err) std::abort(); // an absent key is reported, a present one is not
      eerr_DeleteErrorReportEx(&err);
      if (keyType == EBST_KEY_CALLER) std::free(key.pointer);
    }
  }
  if (ebst_TreeCount(tree) != static_cast<int32_t>(reference.size())) std::abort();
  if (tree->root && (tree->root->color == EBST_RED || Check(tree->root, nullptr) < 0)) std::abort();
  auto it = reference.begin();
  for (Ebst_Node *n = ebst_TreeMin(tree, &err); n; n = ebst_NodeNext(n, &err), ++it)
    if (it == reference.end() || Keys<Key>::Of(ebst_NodeData(n)) != it->first || ebst_NodeCount(n) != it->second)
      std::abort();
  if (it != reference.end()) std::abort();
  auto back = reference.rbegin();
  for (Ebst_Node *n = ebst_TreeMax(tree, &err); n; n = ebst_NodePrev(n, &err), ++back)
    if (back == reference.rend() || Keys<Key>::Of(ebst_NodeData(n)) != back->first) std::abort();
  if (back != reference.rend() || err) std::abort();
  ebst_TreeFree(tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  switch (data[0] % 3) {
  case 0:
    Run<int32_t>(EBST_KEY_INTEGER, data + 1, size - 1);
    break;
  case 1:
    Run<double>(EBST_KEY_DOUBLE, data + 1, size - 1);
    break;
  default:
    Run<std::string>(EBST_KEY_CALLER, data + 1, size - 1);
    break;
  }
  return 0;
}
