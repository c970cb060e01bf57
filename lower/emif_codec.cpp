// The record codec: a record between its in-memory stored form and its external (file) form,
// and the record calls that walk a design.
//
// External form of a record, item by item in design order, little-endian, no padding:
//   enumeration, 32-bit integers and floats: 4 bytes; 16-bit: 2; 8-bit: 1; double: 8;
//   nested record (1, 2): its items inline;
//   fixed array: the elements, the count being the design's;
//   counted array (and the counted string 520): int32 count, then the elements (the string's
//     bytes include its terminating zero);
//   pointer: int32 presence flag (0 or 1), then the object when present;
//   matrix (17, and the objects of 529 and 1041): int32 rows, columns, pixel type, object type,
//     then the elements in storage order (row by row for scalars and rasters, column by column
//     for tables and matrices), each as its pixel type (u1, u2, u4 one byte; complex real then
//     imaginary; a string as int32 count and count bytes, its zero included).
#include "emif.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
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
#include <utility>
#include <vector>

#include "egda.h"
#include "egda_pixel.h"
#include "emif_internal.h"
#include "emsc.h"
#include "internal.h"

namespace lower = taviron::lower;
using namespace taviron::emif;

namespace {

// Copies a scalar of `bytes` bytes between memory and its little-endian external form.
void ScalarToExternal(std::string &out, const uint8_t *memory, int bytes) {
  // Going through an integer makes the external bytes independent of the host's byte order: a
  // 16-bit 0x0102 goes out as 02 01 on any machine. memcpy reads the memory because the address
  // need not be aligned for the type. Widths other than 1, 2, 4 and 8 match no case and would be
  // written as zero.
  uint64_t value = 0;
  switch (bytes) {
  case 1: value = memory[0]; break;
  case 2: { uint16_t v; std::memcpy(&v, memory, 2); value = v; break; }
  case 4: { uint32_t v; std::memcpy(&v, memory, 4); value = v; break; }
  case 8: { uint64_t v; std::memcpy(&v, memory, 8); value = v; break; }
  }
  PutUnsigned(out, value, bytes);
}
// Mirror of ScalarToExternal: the little-endian bytes become an integer, which is narrowed to the
// field's width and stored in host order. Exactly `bytes` bytes of memory are written, so a
// neighbouring field is left alone. Any other width stores nothing.
void ScalarFromExternal(uint8_t *memory, const uint8_t *in, int bytes) {
  const uint64_t value = GetUnsigned(in, bytes);
  switch (bytes) {
  case 1: memory[0] = static_cast<uint8_t>(value); break;
  case 2: { const auto v = static_cast<uint16_t>(value); std::memcpy(memory, &v, 2); break; }
  case 4: { const auto v = static_cast<uint32_t>(value); std::memcpy(memory, &v, 4); break; }
  case 8: std::memcpy(memory, &value, 8); break;
  }
}

// Bytes of one matrix element in the external form (strings excluded).
int32_t PixelExternal(int32_t pixelType) {
  // Strings give 0 because their external length varies from element to element, while their
  // in-memory size is that of a pointer. MatrixHeader therefore takes its own minimum of 4 bytes,
  // the count, for a string.
  return pixelType == EGDA_TYPE_STRING ? 0 : egda_PixelTypeSize(pixelType);
}
// Scalar width of the parts of an element (complex: each half).
int32_t PixelPart(int32_t pixelType) {
  // A complex element is two numbers, and each half must be put in little-endian order by itself.
  // A C128 element of 16 bytes is thus moved as two scalars of 8, real then imaginary, and not as
  // one unit.
  if (pixelType == EGDA_TYPE_C64) return 4;
  if (pixelType == EGDA_TYPE_C128) return 8;
  return egda_PixelTypeSize(pixelType);
}

// ---- Encoder ----

// The external form is at most kMaxExternal bytes.
constexpr uint64_t kMaxExternal = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());

// Writes the external form into out, or with out null only measures it: a record's parts may
// repeat one large text or array any number of times, so its size is known only from a walk, and
// the walk that measures stops once the size passes kMaxExternal (before each record, text and
// matrix), so that no such record is built only to be refused.
class Encoder {
public:
  explicit Encoder(std::string *out) : out_(out) {}
  std::string problem;
  bool tooLarge = false; // a measuring walk stopped past kMaxExternal (problem is not set)

  // Walks the design in item order, which fixes the order of the external bytes; the offsets only
  // locate the items in memory. Nested records come back here through Item and Element. False ends
  // the whole walk, for one of two reasons: problem holds a text, or tooLarge is set.
  bool Record(const DesignData &design, const uint8_t *p) {
    if (!Fits(0)) return false;
    for (const ItemData &item : design.items)
      if (!Item(design, item, p + item.offset)) return false;
    return true;
  }
  // Bytes counted so far, in a measuring walk and in a writing one alike. After a complete
  // measuring walk it can still be a little above kMaxExternal, since Put and Scalar add without
  // asking Fits, so the caller compares it once more.
  uint64_t Size() const { return size_; }

private:
  // Null selects the measuring walk. The string belongs to the caller and must outlive the
  // encoder.
  std::string *out_;
  uint64_t size_ = 0;

  // Leaves tooLarge false, which is how emif_ObjectEncode tells a refused record from one that is
  // merely too big.
  bool Fail(const std::string &text) {
    problem = text;
    return false;
  }
  // False (and tooLarge) when a measuring walk would pass kMaxExternal with `more` bytes.
  bool Fits(uint64_t more) {
    // The first comparison guards the subtraction, which would wrap once size_ is past the limit;
    // comparing with the room left also avoids a sum that could overflow. With size_ at 2147483640
    // there is room for 7 more bytes, so 8 are refused. A writing walk is not limited here,
    // because its size was measured before.
    tooLarge = !out_ && (size_ > kMaxExternal || more > kMaxExternal - size_);
    return !tooLarge;
  }
  void Put(uint64_t value, int bytes) {
    size_ += static_cast<uint64_t>(bytes);
    if (out_) PutUnsigned(*out_, value, bytes);
  }
  void Scalar(const uint8_t *memory, int bytes) {
    size_ += static_cast<uint64_t>(bytes);
    if (out_) ScalarToExternal(*out_, memory, bytes);
  }
  void Append(const char *bytes, std::size_t n) {
    size_ += n;
    if (out_) out_->append(bytes, n);
  }

  // A base whose elements are measured without looking at them (no value of it is refused).
  static bool PlainScalar(int32_t base) {
    return !IsNestedBase(base) && base != EMIF_TYPE_BASEDATA && base != EMIF_TYPE_ENUM;
  }

  // Here p is the address of the item's own slot in the record. Depending on the modifier, the
  // slot holds the value itself, its elements in a row, a count with a pointer, or a pointer
  // alone; each form ends in Element for the single values.
  bool Item(const DesignData &design, const ItemData &item, const uint8_t *p) {
    const int32_t base = Base(item.type);
    // The step between elements in memory, which can differ from their external size because
    // in-memory layouts may hold padding and pointers.
    const int32_t elementSize = BaseLayout(base, item.nested ? item.nested->layout : Layout{}).size;
    switch (Modifier(item.type)) {
    case 0: return Element(design, item, p);
    case EMIF_FIXED_ARRAY:
      // No count is written, since the design gives it; a reader with another stored design must
      // take the count from that design.
      for (int32_t i = 0; i < item.count; ++i)
        if (!Element(design, item, p + std::ptrdiff_t{i} * elementSize)) return false;
      return true;
    case EMIF_COUNTED_ARRAY: {
      // The slot is a 32-bit count followed, at kCountedPointerOffset, by the address of the
      // elements. Both are copied out with memcpy, so the slot needs no particular alignment.
      int32_t count;
      std::memcpy(&count, p, 4);
      const uint8_t *elements;
      std::memcpy(&elements, p + kCountedPointerOffset, sizeof elements);
      if (count < 0)
        return Fail(lower::Format("Item %s of design %s has a count of %d", item.name.c_str(),
                                  design.name.c_str(), count));
      // A string without text is written as empty whatever positive count it carries, while any
      // other counted array in that state is refused just below. A negative count has already been
      // refused, for strings too.
      if (item.type == EMIF_TYPE_STRING && !elements) count = 0;
      if (count > 0 && !elements)
        return Fail(lower::Format("Item %s of design %s counts %d elements and has none",
                                  item.name.c_str(), design.name.c_str(), count));
      Put(static_cast<uint32_t>(count), 4);
      if (item.type == EMIF_TYPE_STRING) {
        if (count > 0) {
          if (!Fits(static_cast<uint64_t>(count))) return false;
          // The last counted byte is not copied but replaced by a zero, so the external string
          // ends in a terminator even if the one in memory does not, as the decoder demands. "abc"
          // with a count of 4 gives the count 4, the three letters and a zero.
          Append(reinterpret_cast<const char *>(elements), static_cast<std::size_t>(count - 1));
          Append("", 1);
        }
        return true;
      }
      // While measuring, no value of a plain scalar can be refused, so the array is counted in one
      // step: 1,000,000 doubles add 8,000,000 without being read. Enumerations, nested records and
      // matrices still need the walk, because their values are checked or their sizes vary.
      if (!out_ && PlainScalar(base)) {
        size_ += static_cast<uint64_t>(count) * static_cast<uint64_t>(ScalarExternal(base));
        return true;
      }
      for (int32_t i = 0; i < count; ++i)
        if (!Element(design, item, elements + std::ptrdiff_t{i} * elementSize)) return false;
      return true;
    }
    case EMIF_POINTER: {
      const uint8_t *object;
      std::memcpy(&object, p, sizeof object);
      // The flag alone stands for a null pointer. Two pointers to one object write that object
      // twice, so sharing is not kept in the external form.
      Put(object ? 1 : 0, 4);
      if (!object) return true;
      return Element(design, item, object);
    }
    }
    return Fail("Invalid item type");
  }

  // One value at p, after Item has dealt with the modifier. It branches on the base type alone, so
  // an array element, a pointed-to object and a direct item are encoded alike.
  bool Element(const DesignData &design, const ItemData &item, const uint8_t *p) {
    const int32_t base = Base(item.type);
    if (IsNestedBase(base)) return Record(*item.nested, p);
    if (base == EMIF_TYPE_BASEDATA) return Matrix(design, item, *reinterpret_cast<const Egda_BaseData *>(p));
    if (base == EMIF_TYPE_ENUM) {
      int32_t value;
      std::memcpy(&value, p, 4);
      // Values must lie in 0 to the number of names minus 1: with three names, 2 passes and 3 is
      // refused. An enumeration whose design lists no names accepts any value. The decoder applies
      // the same rule, so what is written here can be read back.
      if (!item.enumNames.empty() &&
          (value < 0 || value >= static_cast<int32_t>(item.enumNames.size())))
        return Fail(lower::Format("Value %d of enumeration %s of design %s is not one of its %d items",
                                  value, item.name.c_str(), design.name.c_str(),
                                  static_cast<int32_t>(item.enumNames.size())));
    }
    Scalar(p, ScalarExternal(base));
    return true;
  }

  bool Matrix(const DesignData &design, const ItemData &item, const Egda_BaseData &m) {
    const int32_t size = egda_PixelTypeSize(m.pixelType);
    // 134217727. Times 16 bytes, the widest element, that is 2147483632, which still fits the
    // 32-bit pitch computed below. MatrixHeader uses the same limit, so a matrix accepted here is
    // not refused for its sides when read.
    constexpr int32_t kMaxSide = std::numeric_limits<int32_t>::max() / 16;
    // Elements of another size than the pixel type's are refused (their bytes would be read as
    // the type's, past the buffer); an element size left 0 is the type's.
    if (m.rows < 0 || m.columns < 0 || m.rows > kMaxSide || m.columns > kMaxSide || size == 0 || m.objectType < EGDA_SCALAR ||
        m.objectType > EGDA_RASTER || (m.elementSize != 0 && m.elementSize != size) ||
        (int64_t{m.rows} * m.columns > 0 && !m.origin && !m.data))
      return Fail(lower::Format("Matrix %s of design %s is not valid (%d x %d, pixel type %d, "
                                "object type %d)", item.name.c_str(), design.name.c_str(), m.rows,
                                m.columns, m.pixelType, m.objectType));
    Put(static_cast<uint32_t>(m.rows), 4);
    Put(static_cast<uint32_t>(m.columns), 4);
    Put(static_cast<uint32_t>(m.pixelType), 4);
    Put(static_cast<uint32_t>(m.objectType), 4);
    // The missing fields are filled in on a local copy, so the caller's matrix stays as it was.
    // Without an origin the elements start at data.
    Egda_BaseData view = m;
    if (!view.origin) view.origin = view.data;
    // After the check above, a differing element size can only be 0. The pitch is then taken as
    // compact, even if one was given: 3 rows by 5 columns of 4-byte elements have a pitch of 20
    // when stored by rows and 12 when stored by columns.
    if (view.elementSize != size || view.pitch == 0) {
      view.elementSize = size;
      view.pitch = (lower::IsColumnMajor(view) ? view.rows : view.columns) * size;
    }
    // Majors are the lines that follow each other in storage, minors the elements along one line.
    // Walking them in this order gives the external form storage order for both kinds of matrix
    // and drops any gap the pitch leaves between lines.
    const bool columnMajor = lower::IsColumnMajor(view);
    const int32_t majors = columnMajor ? view.columns : view.rows;
    const int32_t minors = columnMajor ? view.rows : view.columns;
    const int32_t part = PixelPart(m.pixelType);
    if (m.pixelType != EGDA_TYPE_STRING) {
      // With both sides below 2^27 and at most 16 bytes per element the product stays below 2^58,
      // so it cannot wrap in 64 bits. The room is checked before any element is touched, and a
      // measuring walk ends here without reading them.
      const uint64_t bytes = static_cast<uint64_t>(majors) * static_cast<uint64_t>(minors) * static_cast<uint64_t>(size);
      if (!Fits(bytes)) return false;
      if (!out_) {
        size_ += bytes;
        return true;
      }
    }
    for (int32_t i = 0; i < majors; ++i)
      for (int32_t j = 0; j < minors; ++j) {
        const uint8_t *e = columnMajor ? lower::ElementAddress(view, j, i) : lower::ElementAddress(view, i, j);
        if (m.pixelType == EGDA_TYPE_STRING) {
          // A string element is a pointer held in the matrix. Null is written as a count of 0 and
          // an empty text as a count of 1 with its zero, so the two remain distinct in the
          // external form.
          const char *text;
          std::memcpy(&text, e, sizeof text);
          if (!text) {
            Put(0, 4);
          } else {
            const std::size_t n = std::strlen(text) + 1;
            if (n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
              return Fail("Matrix string too long");
            if (!Fits(4 + static_cast<uint64_t>(n))) return false;
            Put(n, 4);
            Append(text, n);
          }
        } else {
          for (int32_t k = 0; k < size; k += part) Scalar(e + k, part);
        }
      }
    return true;
  }
};

// ---- Freeing a record's owned parts ----

struct DataWalk {
  // DataWalk is the set of accessors through which FreeOwned moves over a design: its items, the
  // nested design of an item and the in-memory step between elements. Keeping them apart lets
  // FieldWalk offer a single item through the same interface.
  static const std::vector<ItemData> &Items(const DesignData &design) { return design.items; }
  static const DesignData *Nested(const ItemData &item) { return item.nested.get(); }
  static int32_t ElementSize(const ItemData &item) {
    return BaseLayout(Base(item.type), item.nested ? item.nested->layout : Layout{}).size;
  }
};

// One item seen as a design of that item alone at offset 0, so that FreeOwned frees what a copy
// of the item's bytes owns; nested designs are walked as DataWalk walks them.
struct FieldWalk : DataWalk {
  // Carries its own offset, which is 0 for a detached copy of the bytes, where the item's offset
  // within its record would point past them. The item is borrowed and must outlive the walk.
  struct Field {
    int32_t type, offset, count;
    const ItemData *item;
  };
  struct Design {
    Field field;
  };
  using DataWalk::Items;
  using DataWalk::Nested;
  using DataWalk::ElementSize;
  static std::array<Field, 1> Items(const Design &design) { return {design.field}; }
  static const DesignData *Nested(const Field &field) { return field.item->nested.get(); }
  static int32_t ElementSize(const Field &field) { return DataWalk::ElementSize(*field.item); }
};

// ---- Decoder ----

class FileSource : public Source {
public:
  // The bytes left are counted from the current position, not from the start, so a record can
  // follow others in one file. A position at or past the end gives 0. Where the file is not a
  // regular one or has no position, the budget is 67108864 bytes.
  explicit FileSource(FILE *file) : file_(file) {
    struct stat st;
    const long position = std::ftell(file);
    if (position >= 0 && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode))
      left_ = st.st_size > position ? static_cast<uint64_t>(st.st_size - position) : 0;
    else
      left_ = uint64_t{1} << 26; // a stream of unknown length: no count may promise more
  }
  // Refuses a read beyond the budget before touching the file. A short read from the file also
  // fails, and then left_ is not reduced although the file position may have moved, so a source is
  // of no further use after a failure.
  bool Read(uint8_t *to, uint64_t n) override {
    if (n > left_) return false;
    if (n && std::fread(to, 1, n, file_) != n) return false;
    left_ -= n;
    return true;
  }
  uint64_t Remaining() const override { return left_; }

private:
  FILE *file_;
  uint64_t left_ = 0;
};

// Rebuilds a record in memory as a transaction. TopRecord notes the old bytes and decodes over
// them, each allocation is listed as it is made, and parts the caller's record owned are set
// aside. Commit keeps the result and frees the old parts; without it the destructor restores the
// bytes and frees the allocations. Record, Item and Element call each other along the stored
// design and write through the target's. A decoder must not be copied, since both copies would
// undo the same work.
class Decoder {
public:
  // Layouts are compared through the verdicts given (null: through the decoder's own).
  Decoder(Source &source, LayoutVerdicts *verdicts) : in_(source), verdicts_(verdicts ? *verdicts : own_) {}
  ~Decoder() {
    if (!committed_) Undo();
  }
  std::string problem;

  // Decodes a record of `stored` into `target` at p (p may be memory the caller owns; it is
  // saved first so that a failure puts it back).
  bool TopRecord(const DesignData &stored, const DesignData &target, uint8_t *p) {
    Save(p, target.layout.size);
    return Record(stored, &target, p);
  }
  // A size of 0 is raised to 1, so null from here means failure. The block belongs to the decoder
  // until Commit, and a caller must not free it on an error path, as Undo does that.
  void *NewBlock(std::size_t n) {
    RoomForAllocation();
    void *block = emsc_HeapMalloc(n ? n : 1);
    if (block) allocations_.push_back({Kind::Block, block, 0, 0});
    return block;
  }
  // The record holds what was decoded: the parts of the caller's record that the decode put
  // aside are freed now, since the record owned them.
  void Commit() {
    // Set first, so that the destructor no longer undoes anything once old parts begin to be
    // freed. From then on the new allocations belong to the record.
    committed_ = true;
    for (Replaced &r : replaced_)
      FreeOwned<FieldWalk>(FieldWalk::Design{{r.item->type, 0, r.item->count, r.item}},
                           reinterpret_cast<uint8_t *>(r.bytes.data()));
    replaced_.clear();
  }

private:
  // How Undo must release an allocation: a plain block, a matrix object created by egda, or the
  // element buffer of a matrix that lies inside the record. The last may own strings, which is why
  // pixelType and count are kept for it.
  enum class Kind { Block, Matrix, InlineBuffer };
  struct Allocation {
    Kind kind;
    void *block;
    int32_t pixelType;
    int32_t count;
  };
  // An owned part of the caller's record (the target item's bytes: a counted array, a pointer,
  // an inline matrix) that the decode replaced. An undo restores the bytes that point at it; a
  // commit frees it.
  struct Replaced {
    // Borrowed from the design, or from the static kMatrix in InlineMatrix, so the designs must
    // live until Commit has run.
    const ItemData *item;
    std::string bytes;
  };
  Source &in_;
  bool committed_ = false;
  std::vector<std::pair<uint8_t *, std::string>> saved_;
  std::vector<Replaced> replaced_;

  // Notes the item's bytes at p before they are replaced, when they hold something owned.
  void PutAside(const ItemData &item, const uint8_t *p, std::size_t n) {
    // All-zero bytes hold no pointer, so there is nothing to free later. Otherwise the bytes are
    // copied, because the slot is about to be overwritten and its old pointers would be lost.
    // Nothing is freed yet: a failure further on must still be able to give the old parts back.
    if (std::all_of(p, p + n, [](uint8_t b) { return b == 0; })) return;
    replaced_.push_back({&item, std::string(reinterpret_cast<const char *>(p), n)});
  }
  std::vector<Allocation> allocations_;
  // Taken before each allocation, so that noting the allocation never throws and loses it.
  void RoomForAllocation() { allocations_.reserve(allocations_.size() + 1); }
  LayoutVerdicts own_;
  LayoutVerdicts &verdicts_;

  // Tells whether two designs can share one item list and one set of offsets. Record then needs no
  // map from stored to target items.
  bool Same(const DesignData &a, const DesignData &b) { return verdicts_.Same(a, b); }

  void Save(uint8_t *p, int32_t n) { saved_.emplace_back(p, std::string(reinterpret_cast<char *>(p), static_cast<std::size_t>(n))); }

  void Undo() {
    // Backwards, so that if an object was reached through two pointers and saved twice, its
    // earliest bytes are put back last and win. This must come before the frees below: for a new
    // record, the first saved address lies inside a block of allocations_.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      std::memcpy(it->first, it->second.data(), it->second.size());
    for (auto it = allocations_.rbegin(); it != allocations_.rend(); ++it) {
      // Each allocation is listed by itself, so a block is freed without following the pointers in
      // it; freeing a block's contents as well would free the nested ones twice.
      switch (it->kind) {
      case Kind::Block: emsc_HeapFree(it->block); break;
      case Kind::Matrix: egda_BaseDataDelete(static_cast<Egda_BaseData *>(it->block), nullptr); break;
      case Kind::InlineBuffer:
        if (it->pixelType == EGDA_TYPE_STRING)
          for (int32_t i = 0; i < it->count; ++i) emsc_HeapFree(static_cast<char **>(it->block)[i]);
        emsc_HeapFree(it->block);
        break;
      }
    }
  }

  bool Fail(const std::string &text) {
    // The first text is kept, being the one nearest the cause.
    if (problem.empty()) problem = text;
    return false;
  }
  bool Truncated(const DesignData &design, const ItemData &item) {
    return Fail("Record of design " + design.name + " ends inside item " + item.name);
  }
  bool Int32(int32_t &value) {
    uint8_t b[4];
    if (!in_.Read(b, 4)) return false;
    value = static_cast<int32_t>(static_cast<uint32_t>(GetUnsigned(b, 4)));
    return true;
  }

  bool Record(const DesignData &stored, const DesignData *target, uint8_t *p) {
    // A null target means the record is read and checked but not kept, which is what happens to
    // stored parts the target design has no place for. With equal layouts the stored items serve
    // as the target items too.
    if (!target || Same(stored, *target)) {
      for (const ItemData &item : stored.items)
        if (!Item(stored, item, target ? &item : nullptr, target ? p + item.offset : nullptr)) return false;
      return true;
    }
    // For each stored item the map gives the target item it goes to, or null. Unmatched items are
    // still decoded, since the external form has no lengths to skip by and the next item starts
    // where this one ends. Target items matched by no stored item keep the bytes they had.
    const auto &map = verdicts_.Map(stored, *target);
    for (std::size_t i = 0; i < stored.items.size(); ++i)
      if (!Item(stored, stored.items[i], map[i], map[i] ? p + map[i]->offset : nullptr)) return false;
    return true;
  }

  // `item` says how to read the bytes, `target` and p say where they go. Both are null for a part
  // that is dropped; all counts, flags and enumeration values are still read then, to find its
  // end.
  bool Item(const DesignData &design, const ItemData &item, const ItemData *target, uint8_t *p) {
    const int32_t base = Base(item.type);
    const DesignData *targetNested = target ? target->nested.get() : nullptr;
    const int32_t targetElement =
        target ? BaseLayout(Base(target->type), targetNested ? targetNested->layout : Layout{}).size : 0;
    switch (Modifier(item.type)) {
    case 0: return Element(design, item, target, p);
    case EMIF_FIXED_ARRAY:
      for (int32_t i = 0; i < item.count; ++i) {
        // Stored and target counts may differ. With 5 stored and 3 in the target, elements 3 and 4
        // are read and dropped; with 3 stored and 5 in the target, the last two keep what the
        // record held.
        const bool keep = target && i < target->count;
        if (!Element(design, item, keep ? target : nullptr, keep ? p + std::ptrdiff_t{i} * targetElement : nullptr))
          return false;
      }
      return true;
    case EMIF_COUNTED_ARRAY: {
      int32_t count;
      if (!Int32(count)) return Truncated(design, item);
      // The fewest bytes the elements can take, compared with what is left before any allocation:
      // a count of 1000 elements of at least 4 bytes needs 4000 bytes. This keeps a corrupt count
      // from causing a huge allocation. A negative count is taken as 0 only for this product and
      // refused right after.
      const uint64_t least = SaturatingMul(static_cast<uint64_t>(count < 0 ? 0 : count), ElementMinExternal(item));
      if (count < 0 || least > in_.Remaining())
        return Fail(lower::Format("Count %d of item %s of design %s exceeds the %llu bytes left",
                                  count, item.name.c_str(), design.name.c_str(),
                                  static_cast<unsigned long long>(in_.Remaining())));
      // Stays null when the item is dropped or the count is 0, so an empty array ends up in the
      // record as count 0 with a null pointer.
      uint8_t *elements = nullptr;
      if (target && count > 0) {
        // A character array gets a terminating zero after its count bytes. The elements of the
        // record's design may take far more room than those stored (another layout of the nested
        // design): they must fit one block.
        const std::size_t extra = base == EMIF_TYPE_CHAR ? 1 : 0;
        if (static_cast<uint64_t>(count) * static_cast<uint64_t>(targetElement) + extra > lower::kMaxBlockBytes)
          return Fail(lower::Format("The %d elements of item %s of design %s are too large", count,
                                    item.name.c_str(), design.name.c_str()));
        elements = static_cast<uint8_t *>(NewBlock(static_cast<std::size_t>(count) * static_cast<std::size_t>(targetElement) + extra));
        if (!elements) return Fail("Error allocating the elements of item " + item.name);
      }
      for (int32_t i = 0; i < count; ++i)
        if (!Element(design, item, target, elements ? elements + std::ptrdiff_t{i} * targetElement : nullptr))
          return false;
      // Later readers treat the item as a C string, so the last counted byte must be zero. The
      // check needs the bytes in memory and is not made for a string that is dropped.
      if (item.type == EMIF_TYPE_STRING && count > 0 && elements && elements[count - 1] != 0)
        return Fail("String item " + item.name + " of design " + design.name + " is not terminated");
      // The slot is changed only after all elements have been decoded. The old count and pointer
      // are set aside first, so Commit can free the old elements with the right count.
      if (target) {
        PutAside(*target, p, static_cast<std::size_t>(ItemLayout(target->type, 0, {}).size));
        std::memcpy(p, &count, 4);
        std::memcpy(p + kCountedPointerOffset, &elements, sizeof elements);
      }
      return true;
    }
    case EMIF_POINTER: {
      int32_t flag;
      if (!Int32(flag)) return Truncated(design, item);
      if (flag != 0 && flag != 1)
        return Fail(lower::Format("Presence flag %d of item %s of design %s is neither 0 nor 1", flag,
                                  item.name.c_str(), design.name.c_str()));
      if (!flag) return true;
      if (!target) return Element(design, item, nullptr, nullptr);
      uint8_t *object;
      std::memcpy(&object, p, sizeof object);
      // A matrix behind a pointer is created as a new object, never decoded into the one present,
      // because its size and pixel type come from the bytes just read. The old object is set aside
      // and freed at Commit.
      if (base == EMIF_TYPE_BASEDATA) {
        Egda_BaseData *matrix = nullptr;
        if (!NewMatrix(design, item, matrix)) return false;
        PutAside(*target, p, sizeof matrix);
        std::memcpy(p, &matrix, sizeof matrix);
        return true;
      }
      // A nested record the caller already has is filled in place, so other pointers to it stay
      // valid; its bytes are saved first for Undo. Other objects, and missing nested records, get
      // a new block, and a pointer being replaced is set aside.
      if (object && IsNestedBase(base)) {
        Save(object, targetElement);
      } else {
        object = static_cast<uint8_t *>(NewBlock(static_cast<std::size_t>(targetElement)));
        if (!object) return Fail("Error allocating the object of item " + item.name);
        PutAside(*target, p, sizeof object);
      }
      if (!Element(design, item, target, object)) return false;
      std::memcpy(p, &object, sizeof object);
      return true;
    }
    }
    return Fail("Invalid item type");
  }

  // Counterpart of the encoder's Element. The bytes are read and enumerations checked even when p
  // is null; only the final store depends on it. The 8-byte buffer is enough for the widest
  // scalar, a double.
  bool Element(const DesignData &design, const ItemData &item, const ItemData *target, uint8_t *p) {
    const int32_t base = Base(item.type);
    if (IsNestedBase(base)) return Record(*item.nested, target ? target->nested.get() : nullptr, p);
    if (base == EMIF_TYPE_BASEDATA) return InlineMatrix(design, item, target ? reinterpret_cast<Egda_BaseData *>(p) : nullptr);
    uint8_t b[8];
    const int32_t n = ScalarExternal(base);
    if (!in_.Read(b, static_cast<uint64_t>(n))) return Truncated(design, item);
    if (base == EMIF_TYPE_ENUM && !item.enumNames.empty()) {
      const auto value = static_cast<int32_t>(static_cast<uint32_t>(GetUnsigned(b, 4)));
      if (value < 0 || value >= static_cast<int32_t>(item.enumNames.size()))
        return Fail(lower::Format("Value %d of enumeration %s of design %s is not one of its %d items",
                                  value, item.name.c_str(), design.name.c_str(),
                                  static_cast<int32_t>(item.enumNames.size())));
    }
    if (p) ScalarFromExternal(p, b, n);
    return true;
  }

  // Reads a matrix header; checks it against the bytes left.
  bool MatrixHeader(const DesignData &design, const ItemData &item, int32_t (&h)[4]) {
    for (int32_t &v : h)
      if (!Int32(v)) return Truncated(design, item);
    // In the order the encoder writes them. The signs and ranges must be settled before the sides
    // are multiplied and before the pixel type is used to look up a size.
    const int32_t rows = h[0], columns = h[1], pixelType = h[2], objectType = h[3];
    // A side of a matrix times the widest element must fit the 32-bit pitch.
    constexpr int32_t kMaxSide = std::numeric_limits<int32_t>::max() / 16;
    if (rows < 0 || columns < 0 || rows > kMaxSide || columns > kMaxSide || pixelType < 0 ||
        pixelType > EGDA_TYPE_STRING || objectType < EGDA_SCALAR || objectType > EGDA_RASTER)
      return Fail(lower::Format("Matrix %s of design %s has a bad header (%d x %d, pixel type %d, "
                                "object type %d)", item.name.c_str(), design.name.c_str(), rows,
                                columns, pixelType, objectType));
    // Each string takes at least its 4-byte count, any other element its full external size. A 3 x
    // 5 matrix of doubles thus needs 120 bytes left. The saturating product keeps huge sides from
    // wrapping round to a small number that would pass.
    const uint64_t each = pixelType == EGDA_TYPE_STRING ? 4 : static_cast<uint64_t>(PixelExternal(pixelType));
    const uint64_t least = SaturatingMul(SaturatingMul(static_cast<uint64_t>(rows), static_cast<uint64_t>(columns)), each);
    if (least > in_.Remaining())
      return Fail(lower::Format("Matrix %s of design %s (%d x %d) exceeds the %llu bytes left",
                                item.name.c_str(), design.name.c_str(), rows, columns,
                                static_cast<unsigned long long>(in_.Remaining())));
    return true;
  }

  // Reads the elements of a compact matrix into buffer (null: skip).
  bool MatrixElements(const DesignData &design, const ItemData &item, const int32_t (&h)[4], uint8_t *buffer) {
    const int32_t pixelType = h[2];
    const int64_t count = int64_t{h[0]} * h[1];
    const int32_t size = egda_PixelTypeSize(pixelType);
    const int32_t part = PixelPart(pixelType);
    uint8_t b[8];
    for (int64_t i = 0; i < count; ++i) {
      // The external order is the storage order and the buffer is compact, so elements are placed
      // by a running index, with no need for the pitch or for telling rows from columns.
      uint8_t *e = buffer ? buffer + i * size : nullptr;
      if (pixelType == EGDA_TYPE_STRING) {
        int32_t n;
        if (!Int32(n)) return Truncated(design, item);
        // Checked before the text is allocated, because the header check counted only 4 bytes for
        // each string and knows nothing of its length.
        if (n < 0 || static_cast<uint64_t>(n) > in_.Remaining())
          return Fail(lower::Format("String of %d bytes in matrix %s of design %s exceeds the bytes left",
                                    n, item.name.c_str(), design.name.c_str()));
        // A count of 0 stands for a null string, and the element's slot is left as it is.
        if (n == 0) continue;
        std::string text(static_cast<std::size_t>(n), '\0');
        if (!in_.Read(reinterpret_cast<uint8_t *>(text.data()), static_cast<uint64_t>(n))) return Truncated(design, item);
        if (text.back() != '\0')
          return Fail("String in matrix " + item.name + " of design " + design.name + " is not terminated");
        if (e) {
          // Passes the length without the terminator, which HeapCopy adds again: a count of 4 for
          // "abc" copies 3 letters. The copy goes straight into the buffer, through which it is
          // released if a later element fails.
          char *copy = lower::HeapCopy(text.data(), static_cast<std::size_t>(n - 1));
          if (!copy) return Fail("Error allocating a matrix string");
          std::memcpy(e, &copy, sizeof copy);
        }
        continue;
      }
      for (int32_t k = 0; k < size; k += part) {
        if (!in_.Read(b, static_cast<uint64_t>(part))) return Truncated(design, item);
        if (e) ScalarFromExternal(e + k, b, part);
      }
    }
    return true;
  }

  bool NewMatrix(const DesignData &design, const ItemData &item, Egda_BaseData *&matrix) {
    int32_t h[4];
    if (!MatrixHeader(design, item, h)) return false;
    // Collects the report of egda_BaseDataCreate, which is dropped in favour of the decoder's own
    // text.
    lower::CalleeReport inner;
    RoomForAllocation();
    matrix = egda_BaseDataCreate(h[0], h[1], h[2], h[3], nullptr, &inner);
    if (!matrix) {
      inner.Drop();
      return Fail("Error creating matrix " + item.name);
    }
    // Listed before the elements are read, so that a record ending inside the matrix still
    // releases it.
    allocations_.push_back({Kind::Matrix, matrix, 0, 0});
    return MatrixElements(design, item, h, matrix->data);
  }

  bool InlineMatrix(const DesignData &design, const ItemData &item, Egda_BaseData *m) {
    int32_t h[4];
    if (!MatrixHeader(design, item, h)) return false;
    // A dropped matrix is still read to its end, so that the next item starts at the right byte.
    if (!m) return MatrixElements(design, item, h, nullptr);
    const int32_t size = egda_PixelTypeSize(h[2]);
    const int64_t count = int64_t{h[0]} * h[1];
    // The element count and byte size must fit the 32-bit fields of the matrix. Limited sides
    // alone do not ensure it: 100000 x 100000 bytes pass the header's side limit but make
    // 10,000,000,000.
    if (count * size > std::numeric_limits<int32_t>::max()) return Fail("Matrix " + item.name + " is too large");
    RoomForAllocation();
    // The extra byte gives a matrix without elements a block of its own, so null means a failed
    // allocation.
    auto *buffer = static_cast<uint8_t *>(emsc_HeapMalloc(static_cast<std::size_t>(count * size) + 1));
    if (!buffer) return Fail("Error allocating matrix " + item.name);
    allocations_.push_back({Kind::InlineBuffer, buffer, h[2], static_cast<int32_t>(count)});
    if (!MatrixElements(design, item, h, buffer)) return false;
    // Built aside and copied over the slot at the end, so a failure while reading leaves the old
    // matrix as it was. ownsData marks the buffer as the matrix's own, and the pitch is compact: 3
    // x 5 floats take 12 as a table or matrix and 20 as a scalar matrix or raster.
    Egda_BaseData fresh{};
    fresh.rows = h[0];
    fresh.columns = h[1];
    fresh.pixelType = h[2];
    fresh.objectType = h[3];
    fresh.data = buffer;
    fresh.origin = buffer;
    fresh.elementSize = size;
    fresh.count = static_cast<int32_t>(count);
    fresh.pitch = (fresh.objectType == EGDA_TABLE || fresh.objectType == EGDA_MATRIX ? fresh.rows : fresh.columns) * size;
    fresh.ownsData = 1;
    // The matrix may be one element of an array: what it held is freed as a matrix alone.
    static const ItemData kMatrix = [] {
      ItemData alone;
      alone.type = EMIF_TYPE_BASEDATA;
      return alone;
    }();
    PutAside(kMatrix, reinterpret_cast<uint8_t *>(m), sizeof *m);
    std::memcpy(m, &fresh, sizeof fresh);
    return true;
  }
};

// Common body of the decoding calls. Returns the record it was given, or a new one if that was
// null, and null on failure, with the caller's record put back by the decoder. Report codes are 2
// for too few bytes, 3 for memory and 4 for corrupt content. wholeSource is false for files, where
// other data may follow the record.
void *Decode(Source &source, const DesignData &stored, const DesignData &target, void *record,
             bool wholeSource, LayoutVerdicts *verdicts, const char *reporter, Eerr_ErrorReport **err) {
  // A cheap refusal before anything is allocated or read, so the source is still at its start.
  if (stored.minExternal > source.Remaining()) {
    lower::Report(err, reporter, 2, "Record of design %s needs at least %llu bytes, %llu are left",
                  stored.name.c_str(), static_cast<unsigned long long>(stored.minExternal),
                  static_cast<unsigned long long>(source.Remaining()));
    return nullptr;
  }
  try {
    // Declared inside the try block, so that on std::bad_alloc its destructor has already restored
    // the record and freed the allocations when the handler reports.
    Decoder decoder(source, verdicts);
    uint8_t *p = static_cast<uint8_t *>(record);
    if (!p) {
      p = static_cast<uint8_t *>(decoder.NewBlock(static_cast<std::size_t>(target.layout.size)));
      if (!p) {
        lower::Report(err, reporter, 3, "Error allocating a record of design %s", target.name.c_str());
        return nullptr;
      }
    }
    if (!decoder.TopRecord(stored, target, p)) {
      lower::Report(err, reporter, 4, "Corrupt record of design %s: %s", stored.name.c_str(), decoder.problem.c_str());
      return nullptr;
    }
    // Tested before Commit, so that surplus bytes undo the decode like any other corruption.
    if (wholeSource && source.Remaining() != 0) {
      lower::Report(err, reporter, 4, "Corrupt record of design %s: %llu bytes after its end", stored.name.c_str(),
                    static_cast<unsigned long long>(source.Remaining()));
      return nullptr;
    }
    decoder.Commit();
    return p;
  } catch (const std::bad_alloc &) {
    lower::Report(err, reporter, 3, "Out of memory decoding a record of design %s", stored.name.c_str());
    return nullptr;
  }
}

} // namespace

namespace taviron::emif {

// Same contract as emif_ObjectDecode, and it reports under that name, but the layout verdicts come
// from the caller and can serve many records. There is no guard macro here, so exceptions raised
// outside Decode reach the caller.
void *ObjectDecode(const Emif_Design *stored, const Emif_Design *design, const uint8_t *bytes, int32_t size,
                   void *record, LayoutVerdicts &verdicts, Eerr_ErrorReport **err) {
  lower::Clear(err);
  if (!design || size < 0 || (size > 0 && !bytes)) {
    lower::Report(err, "emif_ObjectDecode", 1, "Invalid arguments");
    return nullptr;
  }
  verdicts.Hold(design->data);
  if (stored) verdicts.Hold(stored->data);
  MemorySource source(bytes, static_cast<uint64_t>(size));
  // Without a stored design the bytes are taken to be in the layout of the target design.
  return Decode(source, stored ? *stored->data : *design->data, *design->data, record, true, &verdicts,
                "emif_ObjectDecode", err);
}

} // namespace taviron::emif

extern "C" {

// Allocates the record itself and none of the objects its pointers may refer to. emif_ObjectFree
// returns it to the same heap.
void *emif_NewObject(const Emif_Design *design, Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!design) {
    lower::Report(err, "emif_NewObject", 1, "Invalid design");
    return nullptr;
  }
  void *record = emsc_HeapMalloc(static_cast<std::size_t>(design->data->layout.size));
  if (!record) lower::Report(err, "emif_NewObject", 2, "Error allocating a record of design %s", design->data->name.c_str());
  return record;
} TAVIRON_GUARD(err, nullptr)

void emif_ObjectFreeContents(const Emif_Design *design, void *record) try {
  if (design && record) FreeOwned<DataWalk>(*design->data, static_cast<uint8_t *>(record));
} TAVIRON_GUARD_QUIET_VOID

void emif_ObjectFree(const Emif_Design *design, void *record) try {
  // The contents must go first, as their addresses are read from the record. With a null design
  // the contents cannot be found, and only the record's own block is freed.
  if (!record) return;
  emif_ObjectFreeContents(design, record);
  emsc_HeapFree(record);
} TAVIRON_GUARD_QUIET_VOID

int32_t emif_ObjectEncode(const Emif_Design *design, const void *record, uint8_t **bytes,
                          int32_t *size, Eerr_ErrorReport **err) try {
  static const char *const kReporter = "emif_ObjectEncode";
  lower::Clear(err);
  if (!design || !record || !bytes || !size) {
    lower::Report(err, kReporter, 1, "Invalid arguments");
    return -1;
  }
  try {
    // First of two walks over the record: this one finds errors and the size without building
    // anything. The record must not change between the two.
    Encoder measure(nullptr);
    const bool measured = measure.Record(*design->data, static_cast<const uint8_t *>(record));
    if (!measured && !measure.tooLarge) {
      lower::Report(err, kReporter, 2, "%s", measure.problem.c_str());
      return -1;
    }
    std::string out;
    // Skipped when the measuring walk stopped early or ended just above the limit; both cases are
    // reported as too large below. Reserving the measured size spares the string from growing step
    // by step.
    if (measured && measure.Size() <= kMaxExternal) {
      out.reserve(static_cast<std::size_t>(measure.Size()));
      Encoder encoder(&out);
      if (!encoder.Record(*design->data, static_cast<const uint8_t *>(record))) {
        lower::Report(err, kReporter, 2, "%s", encoder.problem.c_str());
        return -1;
      }
    }
    if (!measured || measure.Size() > kMaxExternal || out.size() > kMaxExternal) {
      lower::Report(err, kReporter, 3, "Record of design %s is too large", design->data->name.c_str());
      return -1;
    }
    // The caller gets a block of the emsc heap, as it must be able to free it. The output
    // arguments are set only after this succeeds, so they are unchanged on every failure.
    auto *copy = static_cast<uint8_t *>(emsc_HeapMalloc(out.size()));
    if (!copy) {
      lower::Report(err, kReporter, 4, "Error allocating %zu bytes", out.size());
      return -1;
    }
    std::memcpy(copy, out.data(), out.size());
    *bytes = copy;
    *size = static_cast<int32_t>(out.size());
    return 0;
  } catch (const std::bad_alloc &) {
    lower::Report(err, kReporter, 4, "Out of memory encoding a record of design %s", design->data->name.c_str());
    return -1;
  }
} TAVIRON_GUARD(err, -1)


void *emif_ObjectDecode(const Emif_Design *stored, const Emif_Design *design,
                        const uint8_t *bytes, int32_t size, void *record,
                        Eerr_ErrorReport **err) try {
  lower::Clear(err);
  if (!design || size < 0 || (size > 0 && !bytes)) {
    lower::Report(err, "emif_ObjectDecode", 1, "Invalid arguments");
    return nullptr;
  }
  // Reads straight from the caller's bytes; the whole buffer must be one record, since surplus
  // bytes are refused.
  MemorySource source(bytes, static_cast<uint64_t>(size));
  return Decode(source, stored ? *stored->data : *design->data, *design->data, record, true, nullptr,
                "emif_ObjectDecode", err);
} TAVIRON_GUARD(err, nullptr)

void *emif_ConvertToHost(FILE *file, int32_t reserved, const Emif_Design *design, void *record,
                         Eerr_ErrorReport **err) try {
  (void)reserved;
  lower::Clear(err);
  if (!file || !design) {
    lower::Report(err, "emif_ConvertToHost", 1, "Invalid arguments");
    return nullptr;
  }
  // Starts at the file's current position and leaves it after the record, so successive calls read
  // successive records. On failure the position is not put back.
  FileSource source(file);
  return Decode(source, *design->data, *design->data, record, false, nullptr, "emif_ConvertToHost", err);
} TAVIRON_GUARD(err, nullptr)

int32_t emif_ConvertToMIF(FILE *file, int32_t reserved, const Emif_Design *design,
                          const void *record, Eerr_ErrorReport **err) try {
  (void)reserved;
  lower::Clear(err);
  if (!file || !design || !record) {
    lower::Report(err, "emif_ConvertToMIF", 1, "Invalid arguments");
    return -1;
  }
  uint8_t *bytes = nullptr;
  int32_t size = 0;
  lower::CalleeReport inner;
  // The record is encoded completely before anything is written, so one that cannot be encoded
  // leaves the file unchanged. A failed write, in contrast, may leave part of it there.
  if (emif_ObjectEncode(design, record, &bytes, &size, &inner) != 0) {
    lower::ReportCallee(err, inner, "emif_ConvertToMIF", 2, "emif_ObjectEncode");
    return -1;
  }
  const std::size_t written = std::fwrite(bytes, 1, static_cast<std::size_t>(size), file);
  emsc_HeapFree(bytes);
  if (written != static_cast<std::size_t>(size)) {
    lower::Report(err, "emif_ConvertToMIF", 3, "Error writing a record of design %s: %s",
                  design->data->name.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
} TAVIRON_GUARD(err, -1)

Emif_String *emif_EmifStringFromString(Emif_String *target, const char *text) try {
  if (!target) return nullptr;
  // A null text makes the target empty. The old string is freed in any case, so it must come from
  // the emsc heap.
  if (!text) {
    emsc_HeapFree(target->string);
    target->string = nullptr;
    target->count = 0;
    return target;
  }
  const std::size_t n = std::strlen(text);
  // The count includes the terminator, so n + 1 must fit 32 bits: "abc" gets a count of 4.
  if (n >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return nullptr;
  // Copied before the old string is freed, so a failed allocation leaves the target unchanged, and
  // text may even point into the target's own string.
  char *copy = lower::HeapCopy(text, n);
  if (!copy) return nullptr;
  emsc_HeapFree(target->string);
  target->string = copy;
  target->count = static_cast<int32_t>(n + 1);
  return target;
} TAVIRON_GUARD_QUIET(nullptr)

Emif_String *emif_EmifStringFromEmifString(Emif_String *target, const Emif_String *source) try {
  if (!target) return nullptr;
  if (!source || !source->string || source->count <= 0) {
    emsc_HeapFree(target->string);
    target->string = nullptr;
    target->count = 0;
    return target;
  }
  // Copying a string onto itself needs no work. The test comes after the one for empty sources, so
  // an empty string passed as both is still reset to null and 0.
  if (source == target) return target;
  // The count already includes the terminator, so embedded zeros and the final one are copied as
  // they stand and the count carries over unchanged.
  char *copy = lower::HeapCopy(source->string, static_cast<std::size_t>(source->count));
  if (!copy) return nullptr;
  emsc_HeapFree(target->string);
  target->string = copy;
  target->count = source->count;
  return target;
} TAVIRON_GUARD_QUIET(nullptr)

char *emif_EmifStringToString(const Emif_String *source) try {
  if (!source || !source->string) return nullptr;
  // The search for the terminator stops at the count, so a string without one is not read past its
  // end: a count of 3 over "abcdef" yields "abc". A count of 0 or less yields an empty string, not
  // null. The caller owns the copy.
  const std::size_t limit = source->count > 0 ? static_cast<std::size_t>(source->count) : 0;
  const std::size_t n = strnlen(source->string, limit);
  return lower::HeapCopy(source->string, n);
} TAVIRON_GUARD_QUIET(nullptr)

const int32_t *emsc_AddressOf_emif_Type(void) try {
  // Indexed by egda pixel type, so the entries must stay in the order of those numbers. The zeros
  // at the end are pixel types for which no item type is given. The table is static and must not
  // be freed.
  static const int32_t table[EGDA_PIXEL_TYPE_COUNT] = {
      EMIF_TYPE_U8,  EMIF_TYPE_U8,  EMIF_TYPE_U8,  EMIF_TYPE_U8,  EMIF_TYPE_CHAR,
      EMIF_TYPE_U16, EMIF_TYPE_S16, EMIF_TYPE_U32, EMIF_TYPE_S32, EMIF_TYPE_F32,
      EMIF_TYPE_F64, 0,             0,             0};
  return table;
} TAVIRON_GUARD_QUIET(nullptr)

} // extern "C"
