// Designs and dictionaries of designs: building and registering designs, from keyword lists
// and from item lists, and the self-contained definitions kept in files.
#include "emif.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "egda.h"
#include "egda_pixel.h"
#include "emif_internal.h"
#include "emsc.h"
#include "internal.h"
#include "keywords.h"

namespace lower = taviron::lower;
using namespace taviron::emif;
using taviron::lower::Shape;

namespace {

// True when the layout (or a layout it nests) is named `name`. Each shared layout is visited
// once, so a chain of designs nesting the one before twice costs no more than its length.
bool Nests(const DesignData &design, const std::string &name, std::set<const DesignData *> &seen) {
  // A layout already in the set had its items searched without a match, or the walk would have
  // ended there, so it is skipped. Items without a nested layout add nothing to the search.
  for (const ItemData &item : design.items) {
    if (!item.nested || !seen.insert(item.nested.get()).second) continue;
    if (item.nested->name == name || Nests(*item.nested, name, seen)) return true;
  }
  return false;
}
// Looks only below the given layout; its own name is not compared. BuildDesign therefore compares
// the name of the directly nested layout itself before calling this.
bool Nests(const DesignData &design, const std::string &name) {
  std::set<const DesignData *> seen;
  return Nests(design, name, seen);
}

// Builds a layout from its items; an empty result with `problem` set on failure.
DesignPtr BuildDesign(const std::string &name, std::vector<ItemSpec> specs, std::string &problem) {
  // An empty list is refused, so a layout built here has at least one item. ParseDefinition
  // refuses an item count of zero for its part as well.
  if (specs.empty()) {
    problem = "Design " + name + " has no items";
    return nullptr;
  }
  auto design = std::make_shared<DesignData>();
  design->name = name;
  // The names of the items taken so far, looked up by hash: a design read from a file may hold
  // any number of items, and comparing each with all before it would take their count squared.
  // The items' room is made first, so that the names seen stay where they are.
  design->items.reserve(specs.size());
  // Views into the names of items already stored, not copies. They hold as long as the item vector
  // does not reallocate, so the reserve above must cover all the specs.
  std::unordered_set<std::string_view> names;
  names.reserve(specs.size());
  int64_t offset = 0;
  for (ItemSpec &spec : specs) {
    if (!ValidType(spec.type)) {
      problem = lower::Format("Invalid item type %d for item %s of design %s", spec.type,
                              spec.name.c_str(), name.c_str());
      return nullptr;
    }
    if (spec.name.empty()) {
      problem = "Invalid item name in design " + name;
      return nullptr;
    }
    if (names.count(spec.name)) {
      problem = "Item " + spec.name + " appears twice in design " + name;
      return nullptr;
    }
    const int32_t base = Base(spec.type);
    if (IsNestedBase(base)) {
      if (!spec.nested) {
        problem = "Missing nested design for item " + spec.name + " of design " + name;
        return nullptr;
      }
      // The test goes by name, not by address, so a different layout that bears the same name
      // anywhere down the tree is refused too. One nesting tree then cannot hold this name at two
      // levels.
      if (spec.nested->name == name || Nests(*spec.nested, name)) {
        problem = "Design " + name + " nests itself (item " + spec.name + ")";
        return nullptr;
      }
      // The depth is one more than that of the deepest nested design. The limit also bounds the
      // recursion in Nests, Collect and SameLayoutSeen, which follow the nesting downwards.
      design->depth = std::max(design->depth, spec.nested->depth + 1);
      if (design->depth > kMaxDepth) {
        problem = lower::Format("Design %s nests designs more than %d deep", name.c_str(), kMaxDepth);
        return nullptr;
      }
    } else {
      // A nested layout given with a plain type is dropped, so that later code can test
      // item.nested alone without looking at the type again.
      spec.nested.reset();
    }
    if (base != EMIF_TYPE_ENUM) spec.enumNames.clear();
    if (Modifier(spec.type) == EMIF_FIXED_ARRAY) {
      // The size of one element is needed to bound the whole array. The product is taken in 64
      // bits: a count of 1,000,000,000 with elements of 8 bytes gives 8,000,000,000, which would
      // not fit in 32 bits.
      const Layout element = BaseLayout(base, spec.nested ? spec.nested->layout : Layout{});
      if (spec.count <= 0 || int64_t{spec.count} * element.size > kMaxRecordSize) {
        problem = lower::Format("Invalid array count %d for item %s of design %s", spec.count,
                                spec.name.c_str(), name.c_str());
        return nullptr;
      }
    } else {
      // A count means something only for fixed arrays. Clearing it elsewhere keeps a stray value
      // from making two otherwise equal layouts differ in SameLayoutSeen, which compares counts
      // for all types.
      spec.count = 0;
    }
    // The spec is emptied into the item from here on. Its name and nested layout must not be read
    // through the spec after these moves.
    ItemData item;
    item.type = spec.type;
    item.name = std::move(spec.name);
    item.count = spec.count;
    item.enumNames = std::move(spec.enumNames);
    item.nested = std::move(spec.nested);
    item.layout = ItemLayout(item.type, item.count, item.nested ? item.nested->layout : Layout{});
    // Places the item at the next multiple of its alignment. With 5 bytes taken, an item of size 4
    // and alignment 4 goes to offset 8 and the running offset moves on to 12. The narrowing cast
    // holds because the offset was checked against the maximum at the end of the previous round.
    offset = AlignUp(static_cast<int32_t>(offset), item.layout.alignment);
    item.offset = static_cast<int32_t>(offset);
    offset += item.layout.size;
    // Checked after each item, before the next round narrows the offset to 32 bits. The sum itself
    // is kept in 64 bits, so adding one item's size cannot wrap before this test.
    if (offset > kMaxRecordSize) {
      problem = "Design " + name + " is too large";
      return nullptr;
    }
    design->layout.alignment = std::max(design->layout.alignment, item.layout.alignment);
    design->minExternal = SaturatingAdd(design->minExternal, ItemMinExternal(item));
    design->items.push_back(std::move(item));
    // The view must come from the stored item, since the name was moved out of the spec and the
    // spec's string no longer holds it.
    names.insert(design->items.back().name);
  }
  // The end is padded to the strictest alignment among the items, so that records laid one after
  // another stay aligned. Items ending at byte 13 with a largest alignment of 8 give a size of 16.
  design->layout.size = AlignUp(static_cast<int32_t>(offset), design->layout.alignment);
  return design;
}

// Pairs already compared are not compared again (layouts are acyclic, so a pair under
// comparison can be taken as equal). Each item compared, and each of its enumeration names
// compared, takes one unit of the work left; none left: not equal.
bool SameLayoutSeen(const DesignData &a, const DesignData &b, bool compareNames, bool compareValueNames,
                    std::set<std::pair<const DesignData *, const DesignData *>> &seen, int64_t &work) {
  // Layouts are shared, so the same object is often met on both sides. This answer costs none of
  // the work allowed.
  if (&a == &b) return true;
  // The name test applies to this level alone under the caller's choice; for nested layouts the
  // recursion below passes true, so their names must match whatever the caller asked.
  if ((compareNames && a.name != b.name) || a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const ItemData &x = a.items[i];
    const ItemData &y = b.items[i];
    // An item with three enumeration names costs 4 units when the names are compared and 1 when
    // they are not. The charge is made before the comparison, so the limit holds even for very
    // long lists.
    work -= 1 + (compareValueNames ? static_cast<int64_t>(x.enumNames.size()) : 0);
    if (work < 0) return false;
    // Offsets and sizes are not compared: BuildDesign derives them from the type, the count and
    // the nested layout, in item order, so they agree when these do.
    if (x.type != y.type || x.name != y.name || x.count != y.count || (compareValueNames && x.enumNames != y.enumNames))
      return false;
    if ((x.nested == nullptr) != (y.nested == nullptr)) return false;
    // When the insert finds the pair already present, it is passed over. Had that pair been found
    // different, false would have travelled up and ended the whole comparison before this point.
    if (x.nested && seen.insert({x.nested.get(), y.nested.get()}).second &&
        !SameLayoutSeen(*x.nested, *y.nested, true, compareValueNames, seen, work))
      return false;
  }
  return true;
}

// True when at least one item name occurs in both layouts. Types are not looked at here; Map
// decides later which of the items with the same name really correspond. The hash set keeps the
// cost to the sum of the two lengths.
bool ShareItems(const DesignData &a, const DesignData &b) {
  std::unordered_set<std::string_view> names;
  for (const ItemData &item : b.items) names.insert(item.name);
  for (const ItemData &item : a.items)
    if (names.count(item.name)) return true;
  return false;
}

} // namespace

namespace taviron::emif {

// Each call starts with an empty set of pairs and a full allowance of work. Since an exhausted
// allowance yields false, a false answer means that equality was not established, not that a
// difference was found.
bool SameLayout(const DesignData &a, const DesignData &b, bool compareNames, bool compareValueNames) {
  std::set<std::pair<const DesignData *, const DesignData *>> seen;
  int64_t work = kMaxCompareWork;
  return SameLayoutSeen(a, b, compareNames, compareValueNames, seen, work);
}

// The caches are keyed by plain addresses. Keeping a shared reference stops a held layout from
// being freed and its address from being taken by another layout, which would then be given the
// old one's verdict.
void LayoutVerdicts::Hold(const DesignPtr &design) {
  if (design && heldNames_.insert(design.get()).second) {
    // The address is entered first and the reference second. If the second step throws, the
    // address is taken out again; otherwise a later call would believe the layout held and skip
    // it.
    try {
      held_.push_back(design);
    } catch (...) {
      heldNames_.erase(design.get());
      throw;
    }
  }
}

// Takes plain references and holds nothing, so the caller must keep both layouts alive as long as
// the cache, as Readable and WrittenBy do through Hold.
bool LayoutVerdicts::Same(const DesignData &a, const DesignData &b, bool compareNames) {
  if (&a == &b) return true;
  // The last part of the key tells apart the kinds of question kept in one table: 0 and 1 for this
  // method without and with names, 2 for Readable and 3 for WrittenBy. A new kind of question
  // needs a number of its own.
  const auto key = std::make_tuple(&a, &b, compareNames ? 1 : 0);
  if (auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  return verdicts_.emplace(key, SameLayout(a, b, compareNames)).first->second;
}

bool LayoutVerdicts::Readable(const DesignPtr &stored, const DesignPtr &given) {
  if (stored == given) return true;
  Hold(stored);
  Hold(given);
  const auto key = std::make_tuple(stored.get(), given.get(), 2);
  if (auto it = verdicts_.find(key); it != verdicts_.end()) return it->second;
  // The top-level names may differ. Where the layouts are not the same, a single item name in
  // common is enough for the stored record to count as readable.
  const bool readable = Same(*stored, *given, false) || ShareItems(*stored, *given);
  return verdicts_.emplace(key, readable).first->second;
}

// Says which layout governs a write. Given is returned when Same finds the two alike. Otherwise
// the comparison is repeated with enumeration value names left out: a match then gives Stored, and
// no match gives None.
LayoutVerdicts::Writer LayoutVerdicts::WrittenBy(const DesignPtr &stored, const DesignPtr &given) {
  if (stored == given) return Writer::Given;
  Hold(stored);
  Hold(given);
  if (Same(*stored, *given, false)) return Writer::Given;
  const auto key = std::make_tuple(stored.get(), given.get(), 3);
  auto it = verdicts_.find(key);
  if (it == verdicts_.end()) it = verdicts_.emplace(key, SameLayout(*stored, *given, false, false)).first;
  return it->second ? Writer::Stored : Writer::None;
}

// The result has one entry for each stored item, in stored order: the matching item of the target
// or null. The entries point into target.items, so the target must outlive any use of them.
const std::vector<const ItemData *> &LayoutVerdicts::Map(const DesignData &stored, const DesignData &target) {
  const auto key = std::make_pair(&stored, &target);
  if (auto it = maps_.find(key); it != maps_.end()) return it->second;
  std::unordered_map<std::string_view, const ItemData *> byName;
  for (const ItemData &item : target.items) byName.emplace(item.name, &item);
  std::vector<const ItemData *> map;
  map.reserve(stored.items.size());
  for (const ItemData &item : stored.items) {
    const auto found = byName.find(item.name);
    const ItemData *match = found == byName.end() ? nullptr : found->second;
    if (match) {
      const int32_t a = Base(item.type), b = Base(match->type);
      // Bases match when equal, when both are nested kinds, or when both are among byte and U8. A
      // stored byte item thus maps to a U8 item, but a fixed array of bytes does not map to a
      // single U8, because the modifiers must be equal too. Array counts and nested layouts are
      // not compared here.
      const bool sameBase = a == b || (IsNestedBase(a) && IsNestedBase(b)) ||
                            ((a == EMIF_TYPE_BYTE || a == EMIF_TYPE_U8) && (b == EMIF_TYPE_BYTE || b == EMIF_TYPE_U8));
      if (!sameBase || Modifier(item.type) != Modifier(match->type)) match = nullptr;
    }
    // A null is stored for an unmatched item too, so that index i of the map still belongs to
    // stored item i.
    map.push_back(match);
  }
  return maps_.emplace(key, std::move(map)).first->second;
}

} // namespace taviron::emif

namespace {

// Free-standing designs (made without a dictionary), for nested lookups by name.
std::mutex freeMutex;
// Callers must hold freeMutex while they use the returned list. The list is a local static, so it
// is built on first use and does not depend on the order in which globals are set up.
std::vector<Emif_Design *> &FreeDesigns() {
  static std::vector<Emif_Design *> designs;
  return designs;
}

// Null means that the handle could not be allocated. The dictionary pointer is null for a
// free-standing design, and Unregister relies on it to choose the list to search.
Emif_Design *NewHandle(DesignPtr data, Emif_Dictionary *dictionary) {
  auto *design = lower::HeapNew<Emif_Design>();
  if (!design) return nullptr;
  design->data = std::move(data);
  design->dictionary = dictionary;
  return design;
}

// Only the handle goes away for good. Designs that nest this one hold their own reference to the
// layout and keep working.
void FreeHandle(Emif_Design *design) { lower::HeapDelete(design); }

// With a dictionary the name is unique and looked up directly. Free-standing designs may share a
// name, since Register does not check it for them, so that list is searched from the back and the
// newest one wins.
Emif_Design *FindIn(const Emif_Dictionary *dictionary, const std::string &name) {
  if (dictionary) {
    const auto found = dictionary->byName.find(name);
    return found == dictionary->byName.end() ? nullptr : found->second;
  }
  std::lock_guard<std::mutex> lock(freeMutex);
  const auto &designs = FreeDesigns();
  for (auto it = designs.rbegin(); it != designs.rend(); ++it)
    if ((*it)->data->name == name) return *it;
  return nullptr;
}

// Registers a layout under a handle: in the dictionary (reusing a design of the same layout,
// refusing one of another layout) or among the free-standing designs.
Emif_Design *Register(Emif_Dictionary *dictionary, DesignPtr data, const char *reporter,
                      Eerr_ErrorReport **err, int32_t codeTaken, int32_t codeMemory) {
  if (dictionary) {
    // A design of the same layout gives back the handle already registered, and the new data is
    // dropped. The caller may therefore receive a handle that others use as well, and the serial
    // stays as it was.
    if (Emif_Design *existing = FindIn(dictionary, data->name)) {
      if (SameLayout(*existing->data, *data)) return existing;
      lower::Report(err, reporter, codeTaken,
                    "Design %s already exists in the dictionary with another layout",
                    data->name.c_str());
      return nullptr;
    }
  }
  // Held until a list has taken it (growing the list may throw).
  lower::HeapPtr<Emif_Design> design(NewHandle(std::move(data), dictionary));
  if (!design) {
    lower::Report(err, reporter, codeMemory, "Error allocating design");
    return nullptr;
  }
  if (dictionary) {
    // The name is read through the handle because data was moved into it above and is now empty.
    const std::string_view key = design->data->name;
    dictionary->byName.emplace(key, design.get());
    // If the list cannot grow, the handle is freed as the exception leaves. The name entry has to
    // go first, or it would be left pointing at a freed handle.
    try {
      dictionary->designs.push_back(design.get());
    } catch (...) {
      dictionary->byName.erase(key);
      throw;
    }
    // The serial moves on with each addition here and each removal in Unregister, so a holder of
    // an earlier value can tell that the dictionary has changed.
    ++dictionary->serial;
  } else {
    std::lock_guard<std::mutex> lock(freeMutex);
    FreeDesigns().push_back(design.get());
  }
  // The list now refers to the handle, so the temporary owner lets go of it without freeing it.
  return design.release();
}

// Takes a handle out of its dictionary or of the free-standing list; false when unknown.
bool Unregister(Emif_Design *design) {
  // The handle is only taken out of the lists and not freed; the callers do that afterwards with
  // FreeHandle. It must still be intact here, since its layout supplies the name to erase.
  if (design->dictionary) {
    auto &designs = design->dictionary->designs;
    auto it = std::find(designs.begin(), designs.end(), design);
    if (it == designs.end()) return false;
    designs.erase(it);
    design->dictionary->byName.erase(design->data->name);
    ++design->dictionary->serial;
    return true;
  }
  std::lock_guard<std::mutex> lock(freeMutex);
  auto &designs = FreeDesigns();
  auto it = std::find(designs.begin(), designs.end(), design);
  if (it == designs.end()) return false;
  designs.erase(it);
  return true;
}

// ---- Definitions (the self-contained description kept in files) ----
// A definition lists the distinct designs of the nesting tree, nested ones first:
//   int32 design count; per design: string name, int32 item count; per item: int32 type,
//   string name, int32 count, int32 nested index (-1 for none, else an earlier design),
//   int32 enumeration name count, strings. Strings are int32 length + bytes.

void PutString(std::string &out, const std::string &text) {
  // The length goes first and no terminator follows, so a name may hold any bytes. The text "abc"
  // takes 7 bytes: 4 for the length and 3 for the characters.
  PutUnsigned(out, text.size(), 4);
  out += text;
}

// The distinct designs of the nesting tree, nested ones first, each with its place in the order:
// a design may nest any number of others, each of which is looked for among those taken.
struct Collected {
  // Holds shared references, while the table below maps each address to its index in this list.
  // That index is what a definition writes as the nested index.
  std::vector<DesignPtr> order;
  std::unordered_map<const DesignData *, int32_t> places;
};

// Nested layouts are taken before the one that nests them, and a shared one is taken once. If A
// nests B and C, and C nests B, the order is B, C, A with places 0, 1, 2. The layout first asked
// for therefore ends up last.
void Collect(const DesignPtr &design, Collected &collected) {
  if (collected.places.count(design.get())) return;
  for (const ItemData &item : design->items)
    if (item.nested) Collect(item.nested, collected);
  // The place is the length of the list before the append, which is the index the layout is about
  // to get. Swapping the two steps would make every place one too high.
  collected.places.emplace(design.get(), static_cast<int32_t>(collected.order.size()));
  collected.order.push_back(design);
}

// Each read reports false when the text is too short or a length is impossible, and
// ParseDefinition gives up at the first false. The position is shared by all the reads, so fields
// must be read in the order in which DesignDefinition writes them.
class DefinitionReader {
public:
  DefinitionReader(const std::string &text) : in_(reinterpret_cast<const uint8_t *>(text.data()), text.size()) {}
  bool Int32(int32_t &value) {
    uint8_t b[4];
    if (!in_.Read(b, 4)) return false;
    // Going through the unsigned 32-bit type restores negative numbers: the bits FFFFFFFF come
    // back as -1, the mark for an item without a nested design.
    value = static_cast<int32_t>(static_cast<uint32_t>(GetUnsigned(b, 4)));
    return true;
  }
  bool String(std::string &text) {
    int32_t n;
    // The length is compared with the bytes left before any room is made, so a corrupt length
    // cannot ask for far more memory than the text itself takes.
    if (!Int32(n) || n < 0 || static_cast<uint64_t>(n) > in_.Remaining()) return false;
    text.assign(static_cast<std::size_t>(n), '\0');
    return in_.Read(reinterpret_cast<uint8_t *>(text.data()), static_cast<uint64_t>(n));
  }
  bool AtEnd() const { return in_.Remaining() == 0; }
  uint64_t Remaining() const { return in_.Remaining(); }

private:
  MemorySource in_;
};

DesignPtr ParseDefinition(const std::string &text, std::string &problem) {
  DefinitionReader in(text);
  int32_t designCount;
  // Each design takes more than one byte, so a count larger than the bytes left cannot be genuine.
  // The same reasoning bounds the item and enumeration counts below.
  if (!in.Int32(designCount) || designCount <= 0 || static_cast<uint64_t>(designCount) > in.Remaining()) {
    problem = "bad design count";
    return nullptr;
  }
  std::vector<DesignPtr> designs;
  for (int32_t d = 0; d < designCount; ++d) {
    std::string name;
    int32_t itemCount;
    if (!in.String(name) || !in.Int32(itemCount) || itemCount <= 0 ||
        static_cast<uint64_t>(itemCount) > in.Remaining()) {
      problem = "bad design header";
      return nullptr;
    }
    std::vector<ItemSpec> specs;
    for (int32_t i = 0; i < itemCount; ++i) {
      ItemSpec spec;
      int32_t nestedIndex, enumCount;
      // A nested index may point only to a design already built, which rules out cycles. While the
      // third design is read, -1, 0 and 1 are accepted and 2 is refused.
      if (!in.Int32(spec.type) || !in.String(spec.name) || !in.Int32(spec.count) ||
          !in.Int32(nestedIndex) || !in.Int32(enumCount) || nestedIndex < -1 ||
          nestedIndex >= static_cast<int32_t>(designs.size()) || enumCount < 0 ||
          static_cast<uint64_t>(enumCount) > in.Remaining()) {
        problem = "bad item";
        return nullptr;
      }
      if (nestedIndex >= 0) spec.nested = designs[static_cast<std::size_t>(nestedIndex)];
      for (int32_t k = 0; k < enumCount; ++k) {
        std::string item;
        if (!in.String(item)) {
          problem = "bad enumeration";
          return nullptr;
        }
        spec.enumNames.push_back(std::move(item));
      }
      specs.push_back(std::move(spec));
    }
    // The text is checked here only for its structure. Types, duplicate names, array counts,
    // nesting and size go through BuildDesign, under the same rules as designs made by callers.
    DesignPtr design = BuildDesign(name, std::move(specs), problem);
    if (!design) return nullptr;
    designs.push_back(std::move(design));
  }
  if (!in.AtEnd()) {
    problem = "bytes after the definition";
    return nullptr;
  }
  // The outermost design comes last, as Collect orders them. The list cannot be empty here,
  // because a count below one was refused at the start.
  return designs.back();
}

// The values that follow an item's type code in a design's keyword list: its name; then, by the
// base type, the enumeration's names (ended by a null) or the nested design's name; then the
// count of a fixed array. An invalid type code takes its name only (it is refused with it).
struct ItemShapes {
  // Columns 0 to 2 stand for plain, enumeration and nested types, and 3 more are added for a fixed
  // array. A fixed array of enumerations has index 1 + 3 = 4: the name, the list of names and the
  // count. The result is not null for any type code.
  const Shape *Find(int32_t type) const {
    using V = lower::Value;
    static constexpr Shape kShapes[6] = {{V::Pointer},
                                         {V::Pointer, V::PointerList},
                                         {V::Pointer, V::Pointer},
                                         {V::Pointer, V::Int},
                                         {V::Pointer, V::PointerList, V::Int},
                                         {V::Pointer, V::Pointer, V::Int}};
    if (!ValidType(type)) return &kShapes[0];
    const int32_t base = Base(type);
    const int index = base == EMIF_TYPE_ENUM ? 1 : IsNestedBase(base) ? 2 : 0;
    return &kShapes[Modifier(type) == EMIF_FIXED_ARRAY ? index + 3 : index];
  }
};
constexpr lower::BasicKeywordList<ItemShapes> kItemList{ItemShapes{}, nullptr};

// Checks one item of the design `name` (number: the items before it) and resolves its nested
// design; false with a report.
bool Resolve(Emif_Dictionary *dictionary, const char *name, int32_t number, const ItemDefinition &item,
             ItemSpec &spec, const char *reporter, Eerr_ErrorReport **err) {
  // The item number in the message counts from one, while the argument counts the items before
  // this one.
  if (!item.name || !*item.name) {
    lower::Report(err, reporter, 3, "Invalid name for item %d of design %s", number + 1, name);
    return false;
  }
  if (!ValidType(item.type)) {
    lower::Report(err, reporter, 4, "Invalid item type %d for item %s of design %s", item.type, item.name, name);
    return false;
  }
  spec.type = item.type;
  spec.name = item.name;
  const int32_t base = Base(item.type);
  if (base == EMIF_TYPE_ENUM) {
    if (item.enumCount > kMaxEnumNames) {
      lower::Report(err, reporter, 4, "Enumeration %s of design %s has too many items", item.name, name);
      return false;
    }
    // The names are copied into strings, so the caller's arrays need not last beyond this call.
    spec.enumNames.assign(item.enumNames, item.enumNames + item.enumCount);
  }
  if (IsNestedBase(base)) {
    if (!item.nested || !*item.nested) {
      lower::Report(err, reporter, 5, "Missing nested design name for item %s of design %s", item.name, name);
      return false;
    }
    // Caught before the lookup, which could otherwise find an earlier design of the same name or
    // report this one as undefined. Nesting itself through another design is left to BuildDesign.
    if (std::strcmp(item.nested, name) == 0) {
      lower::Report(err, reporter, 6, "Design %s nests itself (item %s)", name, item.name);
      return false;
    }
    // The nested design must already exist in the same dictionary, or among the free-standing ones
    // when there is none. Designs are therefore defined from the innermost outwards.
    Emif_Design *nested = FindIn(dictionary, item.nested);
    if (!nested) {
      lower::Report(err, reporter, 5, "Nested design %s of item %s of design %s is not defined", item.nested,
                    item.name, name);
      return false;
    }
    // Takes the shared layout and not the handle, so deleting the nested design's handle later
    // leaves this design intact.
    spec.nested = nested->data;
  }
  if (Modifier(item.type) == EMIF_FIXED_ARRAY) spec.count = item.count;
  return true;
}

// Builds the design from its checked items and registers it.
Emif_Design *Finish(Emif_Dictionary *dictionary, const char *name, std::vector<ItemSpec> specs,
                    const char *reporter, Eerr_ErrorReport **err) {
  // Callers end with this step, after their own item checks. Code 7 reports a layout that could
  // not be built, 8 a name taken by another layout and 9 a lack of memory.
  std::string problem;
  DesignPtr data = BuildDesign(name, std::move(specs), problem);
  if (!data) {
    lower::Report(err, reporter, 7, "%s", problem.c_str());
    return nullptr;
  }
  return Register(dictionary, std::move(data), reporter, err, 8, 9);
}

} // namespace

namespace taviron::emif {

uint64_t DictionarySerial(const Emif_Dictionary *dictionary) { return dictionary ? dictionary->serial : 0; }

// A copy of the list in order of registration. The handles still belong to the dictionary and may
// be deleted through it, so the copy should not be kept across changes.
std::vector<const Emif_Design *> DictionaryDesigns(const Emif_Dictionary *dictionary) {
  std::vector<const Emif_Design *> designs;
  if (dictionary) designs.assign(dictionary->designs.begin(), dictionary->designs.end());
  return designs;
}

std::string DesignDefinition(const Emif_Design *design) {
  Collected collected;
  Collect(design->data, collected);
  std::string out;
  PutUnsigned(out, collected.order.size(), 4);
  for (const DesignPtr &d : collected.order) {
    PutString(out, d->name);
    PutUnsigned(out, d->items.size(), 4);
    for (const ItemData &item : d->items) {
      PutUnsigned(out, static_cast<uint32_t>(item.type), 4);
      PutString(out, item.name);
      PutUnsigned(out, static_cast<uint32_t>(item.count), 4);
      // The lookup cannot miss, because Collect has placed each nested layout, and placed it
      // before the one that nests it. The index written is thus lower than the design's own, as
      // ParseDefinition demands.
      const int32_t nested = item.nested ? collected.places.at(item.nested.get()) : -1;
      PutUnsigned(out, static_cast<uint32_t>(nested), 4);
      PutUnsigned(out, item.enumNames.size(), 4);
      for (const std::string &name : item.enumNames) PutString(out, name);
    }
  }
  return out;
}

bool DictionaryAddDefinition(Emif_Dictionary *dictionary, const std::string &name,
                             const std::string &definition, Eerr_ErrorReport **err) {
  std::string problem;
  DesignPtr data;
  try {
    data = ParseDefinition(definition, problem);
  } catch (const std::bad_alloc &) {
    problem = "out of memory";
  }
  // A definition that parses but whose outermost design has another name is refused too. In that
  // case there is no problem text, and the message ends after the word corrupt.
  if (!data || data->name != name) {
    lower::Report(err, "emif_DictionaryAddDefinition", 1, "The definition of design %s is corrupt%s%s",
                  name.c_str(), problem.empty() ? "" : ": ", problem.c_str());
    return false;
  }
  // Only the outermost design gets a handle and an entry in the dictionary. The nested ones live
  // on inside its layout and cannot be found by name, unlike with emif_AddDesignToDictionary.
  return Register(dictionary, std::move(data), "emif_DictionaryAddDefinition", err, 2, 3) != nullptr;
}

// A null on either side gives false, even when both are null.
bool DesignsEqual(const Emif_Design *a, const Emif_Design *b) {
  return a && b && SameLayout(*a->data, *b->data);
}

Emif_Design *DefineDesign(Emif_Dictionary *dictionary, const char *name, std::span<const ItemDefinition> items,
                          Eerr_ErrorReport **err) {
  static const char *const kReporter = "emif_DesignCreate";
  lower::Clear(err);
  if (!name || !*name) {
    lower::Report(err, kReporter, 1, "Invalid design name");
    return nullptr;
  }
  // Checked before the specs are allocated, which also makes the later narrowing of the index to
  // 32 bits harmless.
  if (items.size() > static_cast<std::size_t>(kMaxItems)) {
    lower::Report(err, kReporter, 2, "Design %s has more than %d items", name, kMaxItems);
    return nullptr;
  }
  std::vector<ItemSpec> specs(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (!Resolve(dictionary, name, static_cast<int32_t>(i), items[i], specs[i], kReporter, err)) return nullptr;
  return Finish(dictionary, name, std::move(specs), kReporter, err);
}

} // namespace taviron::emif

extern "C" {

Emif_Dictionary *emif_DictionaryCreate(Eerr_ErrorReport **err) try {
  lower::Clear(err);
  auto *dictionary = lower::HeapNew<Emif_Dictionary>();
  if (!dictionary) lower::Report(err, "emif_DictionaryCreate", 1, "Error allocating dictionary");
  return dictionary;
} TAVIRON_GUARD(err, nullptr)

void emif_DictionaryDelete(Emif_Dictionary *dictionary, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!dictionary) return;
  // The handles are freed directly and not through Unregister, which would erase from the very
  // list being walked. Handles obtained from this dictionary must not be used afterwards.
  for (Emif_Design *design : dictionary->designs) FreeHandle(design);
  lower::HeapDelete(dictionary);
} TAVIRON_GUARD_VOID(err)

Emif_Design *emif_DesignCreate(Emif_Dictionary *dictionary, const char *name,
                               Eerr_ErrorReport **err, ...) try {
  static const char *const kReporter = "emif_DesignCreate";
  lower::Clear(err);
  if (!name || !*name) {
    lower::Report(err, kReporter, 1, "Invalid design name");
    return nullptr;
  }
  std::vector<ItemSpec> specs;
  try {
    va_list ap;
    va_start(ap, err);
    const bool read = lower::ReadKeywords(kItemList, ap, kReporter, 0, err,
                                          [&](int32_t type, const lower::KeywordValues &values) {
      // Tested for each item as it arrives, so that an overlong list stops at the first item
      // beyond the limit. Returning false ends the reading, with the report already made.
      if (static_cast<int32_t>(specs.size()) >= kMaxItems) {
        lower::Report(err, kReporter, 2, "Design %s has more than %d items", name, kMaxItems);
        return false;
      }
      ItemDefinition item;
      item.type = type;
      item.name = values.Pointer<const char>(0);
      // The same table that told the reader which values to take now tells what they mean. Value 0
      // is the name, so the loop starts at 1: for a fixed array of a nested design, value 1 is the
      // nested name and value 2 the count.
      const Shape &shape = *kItemList.table.Find(type);
      for (int i = 1; i < shape.count; ++i) {
        if (shape.values[i] == lower::Value::PointerList) {
          if (values.ListTooLong()) {
            lower::Report(err, kReporter, 4, "Enumeration %s of design %s has too many items", item.name, name);
            return false;
          }
          // Points into the values of the current keyword without copying. Resolve copies the
          // names before this callback returns.
          item.enumNames = reinterpret_cast<const char *const *>(values.List().data());
          item.enumCount = static_cast<int32_t>(values.List().size());
        } else if (shape.values[i] == lower::Value::Pointer) {
          item.nested = values.Pointer<const char>(i);
        } else {
          item.count = values.Int(i);
        }
      }
      ItemSpec spec;
      // The number of specs so far serves as the item number, because the item is appended only
      // once it has been accepted.
      if (!Resolve(dictionary, name, static_cast<int32_t>(specs.size()), item, spec, kReporter, err)) return false;
      specs.push_back(std::move(spec));
      return true;
    });
    // Must come before the early return below, so that the argument list is closed whether or not
    // the reading succeeded.
    va_end(ap);
    if (!read) return nullptr;
    return Finish(dictionary, name, std::move(specs), kReporter, err);
  } catch (const std::bad_alloc &) {
    lower::Report(err, kReporter, 9, "Error allocating design %s", name);
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

Emif_Design *emif_FindDesignByName(const Emif_Dictionary *dictionary, const char *name,
                                   Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!name) {
    lower::Report(err, "emif_FindDesignByName", 1, "Invalid design name");
    return nullptr;
  }
  // A null dictionary searches the free-standing designs. A name that is not found gives null
  // without a report, so callers tell the two cases apart by the report.
  return FindIn(dictionary, name);
} TAVIRON_GUARD(err, nullptr)

Emif_Design *emif_AddDesignToDictionary(Emif_Dictionary *dictionary, const Emif_Design *design,
                                        Eerr_ErrorReport **err) try {
  static const char *const kReporter = "emif_AddDesignToDictionary";
  lower::Clear(err);
  if (!dictionary) {
    lower::Report(err, kReporter, 1, "Invalid dictionary");
    return nullptr;
  }
  if (!design) {
    lower::Report(err, kReporter, 2, "Invalid design");
    return nullptr;
  }
  try {
    Collected collected;
    Collect(design->data, collected);
    const std::vector<DesignPtr> &order = collected.order;
    // Check every name first, so that a conflict adds nothing.
    for (const DesignPtr &data : order)
      if (Emif_Design *existing = FindIn(dictionary, data->name); existing && !SameLayout(*existing->data, *data)) {
        lower::Report(err, kReporter, 3, "Design %s already exists in the dictionary with another layout",
                      data->name.c_str());
        return nullptr;
      }
    // Ends as the handle of the design asked for, since that one is last in the order. It may be a
    // handle that was in the dictionary before, and it is distinct from a free-standing handle
    // passed in.
    Emif_Design *added = nullptr;
    for (const DesignPtr &data : order) {
      added = Register(dictionary, data, kReporter, err, 3, 4);
      if (!added) return nullptr;
    }
    return added;
  } catch (const std::bad_alloc &) {
    lower::Report(err, kReporter, 4, "Error allocating design");
    return nullptr;
  }
} TAVIRON_GUARD(err, nullptr)

void emif_DesignDelete(Emif_Dictionary *dictionary, const void *designOrName, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "emif_DesignDelete";
  lower::Clear(err);
  if (!designOrName) {
    lower::Report(err, kReporter, 1, "Invalid design");
    return;
  }
  // A handle is recognised by its address alone; anything else is read as a name.
  Emif_Design *found = nullptr;
  // Addresses are compared without reading through the pointer, as it may be either a handle or a
  // text. A handle must be given with the dictionary it belongs to, or null for a free-standing
  // one; otherwise its bytes would be read as a name.
  if (dictionary) {
    for (Emif_Design *design : dictionary->designs)
      if (design == designOrName) found = design;
  } else {
    // The lock ends with this block because FindIn takes the same mutex below, and a std::mutex
    // must not be locked twice by one thread.
    std::lock_guard<std::mutex> lock(freeMutex);
    for (Emif_Design *design : FreeDesigns())
      if (design == designOrName) found = design;
  }
  if (!found) found = FindIn(dictionary, static_cast<const char *>(designOrName));
  if (!found) {
    lower::Report(err, kReporter, 2, "Design %s not found", static_cast<const char *>(designOrName));
    return;
  }
  // Unregistering comes first, since it reads the design's name to remove the entry; freeing first
  // would leave it reading a dead handle.
  Unregister(found);
  FreeHandle(found);
} TAVIRON_GUARD_VOID(err)

void emif_DesignDestroy(Emif_Design *design) try {
  if (!design) return;
  // No dictionary argument is needed, because the handle records where it is registered. Both
  // kinds of design can be destroyed this way.
  Unregister(design);
  FreeHandle(design);
} TAVIRON_GUARD_QUIET_VOID

const char *emif_DesignName(const Emif_Design *design) try { return design ? design->data->name.c_str() : nullptr; } TAVIRON_GUARD_QUIET(nullptr)

int32_t emif_DesignSize(const Emif_Design *design) try { return design ? design->data->layout.size : 0; } TAVIRON_GUARD_QUIET(0)

int32_t emif_DesignItemOffset(const Emif_Design *design, const char *itemName) try {
  // Failure is -1 and not 0, because 0 is the valid offset of the first item.
  if (!design || !itemName) return -1;
  const ItemData *item = design->data->Find(itemName);
  return item ? item->offset : -1;
} TAVIRON_GUARD_QUIET(-1)

int32_t emif_DesignItemCount(const Emif_Design *design) try {
  return design ? static_cast<int32_t>(design->data->items.size()) : 0;
} TAVIRON_GUARD_QUIET(0)

int32_t emif_DesignMatchesLayout(const Emif_Design *design, int32_t size, const int32_t *offsets,
                                 int32_t count) try {
  // Compares a record's size, item count and offsets with the design, the offsets being given in
  // item order. Item types are not checked, so two types of the same size in the same place look
  // alike here.
  if (!design || design->data->layout.size != size ||
      static_cast<int32_t>(design->data->items.size()) != count || (count > 0 && !offsets))
    return 0;
  for (int32_t i = 0; i < count; ++i)
    if (design->data->items[static_cast<std::size_t>(i)].offset != offsets[i]) return 0;
  return 1;
} TAVIRON_GUARD_QUIET(0)

} // extern "C"
