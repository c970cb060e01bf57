// The string operators: comparisons regardless of case, broadcasting and layer pairing, the
// output's own strings under a mask and when memory runs out, bytes beyond ASCII, and the walk of
// tables against rasters.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "egda_nf.h"
#include "egda_pixel.h"
#include "emsc.h"
#include "estr.h"
#include "taviron_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Reported;

// Layers and stacks of one call, freed with it (string layers free their strings).
class Call {
public:
  // The stacks go first, while the layers they point to still exist. Each layer is then deleted
  // once from its own list, however many stacks share it.
  ~Call() {
    for (Egda_BaseDataStack *s : stacks_) egda_BaseDataStackDelete(s, nullptr);
    for (Egda_BaseData *m : layers_) egda_BaseDataDelete(m, nullptr);
  }
  // A layer of strings, element (r, c) of `texts` row by row (null: a null element).
  Egda_BaseData *Strings(int32_t rows, int32_t columns, std::vector<const char *> texts, int32_t objectType = EGDA_RASTER) {
    Egda_BaseData *m = Layer(rows, columns, EGDA_TYPE_STRING, objectType);
    // The texts are read at r * columns + c whatever the object type, so `texts` must hold rows *
    // columns entries: in a 2 x 2 layer, element (1, 0) takes texts[2]. A null entry is skipped
    // and its element stays as the layer was created. Any other element gets its own copy, because
    // the layer frees its strings and must not be given a literal.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < columns; ++c)
        if (const char *t = texts[std::size_t(r) * columns + c]) At<char *>(m, r, c) = estr_StringCopy(nullptr, t, nullptr);
    return m;
  }
  // Registers the layer for the destructor, so a test must not delete it. The list holds pointers,
  // so a returned layer stays valid while later ones are added.
  Egda_BaseData *Layer(int32_t rows, int32_t columns, int32_t type, int32_t objectType = EGDA_RASTER) {
    layers_.push_back(egda_BaseDataCreate(rows, columns, type, objectType, nullptr, nullptr));
    return layers_.back();
  }
  // A stack over layers that stay the call's.
  Egda_BaseDataStack *Stack(std::vector<Egda_BaseData *> layers) {
    // The stack gets room for as many layer pointers as are given and borrows the layers. One
    // layer may therefore stand in several stacks, as output and as argument at once.
    Egda_BaseDataStack *s = egda_BaseDataStackPtrCreate(int32_t(layers.size()), nullptr);
    std::copy(layers.begin(), layers.end(), s->layers);
    stacks_.push_back(s);
    return s;
  }
  void Run(void (*kernel)(Egda_BaseDataStack *, Egda_ArgumentList *, Eerr_ErrorReport **), Egda_BaseDataStack *output,
           std::vector<Egda_BaseDataStack *> arguments, Eerr_ErrorReport **err, Egda_BaseData *mask = nullptr) {
    // The list points into `arguments`, which lives until Run returns, so a kernel may use it
    // during the call but not keep it. A null mask means that no element is masked.
    Egda_ArgumentList list{int32_t(arguments.size()), arguments.data(), mask};
    kernel(output, &list, err);
  }
  // Returns a reference, so tests write elements through it as well as read them. T has to be the
  // type the layer was created with: char * for strings, uint8_t for U8, int32_t for S32.
  template <class T> static T &At(Egda_BaseData *m, int32_t r, int32_t c) { return taviron::lower::At<T>(*m, r, c); }

private:
  std::vector<Egda_BaseData *> layers_;
  std::vector<Egda_BaseDataStack *> stacks_;
};

TEST(EgdaNfStrings, ComparisonsRegardlessOfCase) {
  // One pair per column, so a single run covers them all. Only ASCII letters fold: \xE9 and \xC9
  // are the same letter in two cases in Latin-1, yet they count as different. A prefix such as
  // "word" of "words" is not equal, and a null string equals an empty one.
  const struct {
    const char *a, *b;
    uint8_t equal;
  } cases[] = {{"word", "WORD", 1}, {"word", "words", 0}, {"", "", 1}, {"Wo1d", "wO1D", 1}, {"word", "ward", 0},
               {"\xE9t\xE9", "\xC9T\xC9", 0}, {nullptr, "", 1}};
  Call call;
  std::vector<const char *> as, bs;
  for (const auto &c : cases) as.push_back(c.a), bs.push_back(c.b);
  const int32_t n = int32_t(std::size(cases));
  Egda_BaseDataStack *a = call.Stack({call.Strings(1, n, as)}), *b = call.Stack({call.Strings(1, n, bs)});
  Egda_BaseData *eq = call.Layer(1, n, EGDA_TYPE_U8), *ne = call.Layer(1, n, EGDA_TYPE_U8);
  ErrorSlot err;
  call.Run(&egda_StringEq, call.Stack({eq}), {a, b}, &err);
  EXPECT_FALSE(err);
  call.Run(&egda_StringNe, call.Stack({ne}), {a, b}, &err);
  EXPECT_FALSE(err);
  for (int32_t i = 0; i < n; ++i) {
    EXPECT_EQ(Call::At<uint8_t>(eq, 0, i), cases[i].equal) << i;
    // The two operators must be exact complements, with results of 0 or 1 and not just zero or
    // nonzero.
    EXPECT_EQ(Call::At<uint8_t>(ne, 0, i), 1 - cases[i].equal) << i;
  }
}

TEST(EgdaNfStrings, TheSameStringIsEqualUnread) {
  Call call;
  Egda_BaseData *a = call.Layer(1, 1, EGDA_TYPE_STRING);
  // An address that faults when read: equal because it is the same pointer.
  char *const unreadable = reinterpret_cast<char *>(uintptr_t{8});
  Call::At<char *>(a, 0, 0) = unreadable;
  Egda_BaseData *eq = call.Layer(1, 1, EGDA_TYPE_U8), *ne = call.Layer(1, 1, EGDA_TYPE_U8);
  // One stack serves as both arguments, so the kernel meets the same pointer on each side of the
  // comparison.
  Egda_BaseDataStack *args = call.Stack({a});
  ErrorSlot err;
  call.Run(&egda_StringEq, call.Stack({eq}), {args, args}, &err);
  call.Run(&egda_StringNe, call.Stack({ne}), {args, args}, &err);
  // The layer frees its strings when the call ends, so the made-up address has to be gone before
  // then.
  Call::At<char *>(a, 0, 0) = nullptr;
  EXPECT_EQ(Call::At<uint8_t>(eq, 0, 0), 1);
  EXPECT_EQ(Call::At<uint8_t>(ne, 0, 0), 0);
}

TEST(EgdaNfStrings, ScalarsBroadcastAndSingleLayersPairWithEveryOutputLayer) {
  Call call;
  // A raster against a scalar: every element compared with the one string.
  Egda_BaseData *words = call.Strings(2, 2, {"Red", "green", "RED", "re"});
  // "re" in the raster is a prefix of "red" and must not match, while "Red" and "RED" differ from
  // it in case alone.
  Egda_BaseData *scalar = call.Strings(1, 1, {"red"}, EGDA_SCALAR);
  Egda_BaseData *eq = call.Layer(2, 2, EGDA_TYPE_U8);
  ErrorSlot err;
  call.Run(&egda_StringEq, call.Stack({eq}), {call.Stack({words}), call.Stack({scalar})}, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Call::At<uint8_t>(eq, 0, 0), 1);
  EXPECT_EQ(Call::At<uint8_t>(eq, 0, 1), 0);
  EXPECT_EQ(Call::At<uint8_t>(eq, 1, 0), 1);
  EXPECT_EQ(Call::At<uint8_t>(eq, 1, 1), 0);

  // One first layer against three second layers, three outputs: each concatenates the one first.
  Egda_BaseDataStack *first = call.Stack({call.Strings(1, 2, {"a", "b"})});
  // Output layer l takes layer l of this stack, and the single layer of `first` is used again for
  // each l.
  Egda_BaseDataStack *second = call.Stack({call.Strings(1, 2, {"1", "2"}), call.Strings(1, 2, {"3", "4"}),
                                           call.Strings(1, 2, {"5", "6"})});
  // The output layers start without strings, so the kernel has to make every result itself.
  Egda_BaseDataStack *out = call.Stack({call.Layer(1, 2, EGDA_TYPE_STRING), call.Layer(1, 2, EGDA_TYPE_STRING),
                                        call.Layer(1, 2, EGDA_TYPE_STRING)});
  call.Run(&egda_StringCat, out, {first, second}, &err);
  EXPECT_FALSE(err);
  // Indexed by layer, then column: layer 1, column 0 joins "a" from the one first layer with "3"
  // from the second stack's layer 1, giving "a3".
  const char *expected[3][2] = {{"a1", "b2"}, {"a3", "b4"}, {"a5", "b6"}};
  for (int32_t l = 0; l < 3; ++l)
    for (int32_t c = 0; c < 2; ++c) EXPECT_STREQ(Call::At<char *>(out->layers[l], 0, c), expected[l][c]) << l << c;

  // The walk follows the output: a table (column by column) against a table.
  Egda_BaseData *column = call.Strings(3, 1, {"x", "", "abc"}, EGDA_TABLE);
  // The output has the same shape and object type as its argument. The empty string in the middle
  // must give 0 without disturbing the element after it.
  Egda_BaseData *lengths = call.Layer(3, 1, EGDA_TYPE_S32, EGDA_TABLE);
  call.Run(&egda_StringLength, call.Stack({lengths}), {call.Stack({column})}, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(Call::At<int32_t>(lengths, 0, 0), 1);
  EXPECT_EQ(Call::At<int32_t>(lengths, 1, 0), 0);
  EXPECT_EQ(Call::At<int32_t>(lengths, 2, 0), 3);
}

TEST(EgdaNfStrings, CaseConversionReusesTheElementsOwnStrings) {
  Call call;
  Egda_BaseDataStack *in = call.Stack({call.Strings(1, 4, {"abc123xyz", "Mixed Case", "\xE9t\xE9 \xFF", ""})});
  // The output already holds strings: a shorter and a longer one are resized, a null one made.
  Egda_BaseData *out = call.Strings(1, 4, {"q", "a much longer string than needed", nullptr, "kept"});
  ErrorSlot err;
  call.Run(&egda_StringUpper, call.Stack({out}), {in}, &err);
  EXPECT_FALSE(err);
  EXPECT_STREQ(Call::At<char *>(out, 0, 0), "ABC123XYZ");
  EXPECT_STREQ(Call::At<char *>(out, 0, 1), "MIXED CASE");
  EXPECT_STREQ(Call::At<char *>(out, 0, 2), "\xE9T\xE9 \xFF"); // Latin-1 letters stay byte for byte
  EXPECT_STREQ(Call::At<char *>(out, 0, 3), "");
  // The two stacks are separate but hold the same layer, so each string is source and destination
  // together. Its input is the upper case result of the run before.
  call.Run(&egda_StringLower, call.Stack({out}), {call.Stack({out})}, &err); // in place
  EXPECT_FALSE(err);
  EXPECT_STREQ(Call::At<char *>(out, 0, 0), "abc123xyz");
  EXPECT_STREQ(Call::At<char *>(out, 0, 1), "mixed case");
  EXPECT_STREQ(Call::At<char *>(out, 0, 2), "\xE9t\xE9 \xFF");
}

TEST(EgdaNfStrings, MaskedElementsKeepTheirStrings) {
  Call call;
  Egda_BaseDataStack *a = call.Stack({call.Strings(1, 3, {"a", "b", "c"})});
  Egda_BaseDataStack *b = call.Stack({call.Strings(1, 3, {"x", "y", "z"})});
  Egda_BaseData *out = call.Strings(1, 3, {"old0", "old1", "old2"});
  // The pointer is saved as well as the text, so that the checks below can tell an untouched
  // string from one freed and made again with equal contents.
  char *kept = Call::At<char *>(out, 0, 1);
  Egda_BaseData *mask = call.Layer(1, 3, EGDA_TYPE_U8);
  // A nonzero mask element lets the kernel write there. Element (0, 1) is not set here: the test
  // relies on a new layer holding 0.
  Call::At<uint8_t>(mask, 0, 0) = Call::At<uint8_t>(mask, 0, 2) = 1;
  ErrorSlot err;
  call.Run(&egda_StringCat, call.Stack({out}), {a, b}, &err, mask);
  EXPECT_FALSE(err);
  EXPECT_STREQ(Call::At<char *>(out, 0, 0), "ax");
  EXPECT_EQ(Call::At<char *>(out, 0, 1), kept);
  EXPECT_STREQ(kept, "old1");
  EXPECT_STREQ(Call::At<char *>(out, 0, 2), "cz");
  // A second kernel over the same output: "ax" has to become "A", which shows that this run did
  // write beside the masked element.
  call.Run(&egda_StringUpper, call.Stack({out}), {a}, &err, mask);
  EXPECT_EQ(Call::At<char *>(out, 0, 1), kept);
  EXPECT_STREQ(Call::At<char *>(out, 0, 0), "A");
}

TEST(EgdaNfStrings, MemoryThatRunsOutLeavesTheElementsString) {
  // Every element's string exists before the call, so a failed run frees or makes no block; the
  // element that failed keeps its string, those before it are written.
  const struct {
    const char *name;
    void (*kernel)(Egda_BaseDataStack *, Egda_ArgumentList *, Eerr_ErrorReport **);
    // How many times the one input stack is passed. With 2, egda_StringCat joins each string to
    // itself, so "Short" becomes "ShortShort".
    int32_t arguments;
    const char *expected[2];
  } kernels[] = {
      {"egda_StringUpper", &egda_StringUpper, 1, {"LONGER TEXT", "SHORT"}},
      {"egda_StringLower", &egda_StringLower, 1, {"longer text", "short"}},
      {"egda_StringCat", &egda_StringCat, 2, {"Longer textLonger text", "ShortShort"}},
  };
  for (const auto &k : kernels) {
    SCOPED_TRACE(k.name);
    Call call;
    Egda_BaseDataStack *in = call.Stack({call.Strings(1, 2, {"Longer text", "Short"})});
    Egda_BaseData *out = call.Strings(1, 2, {"o", "p"});
    Egda_BaseDataStack *output = call.Stack({out});
    std::vector<Egda_BaseDataStack *> arguments(std::size_t(k.arguments), in);
    // Returning false asks for another run with an allocation failing; returning true ends the
    // sweep after a run without an error. The output is shared by all runs, so what one leaves
    // behind is the start of the next.
    const auto counts = taviron::testing::SweepAllocationFailures([&](Eerr_ErrorReport **err) {
      call.Run(k.kernel, output, arguments, err);
      if (!*err) return true;
      EXPECT_TRUE(Reported(*err, k.name, 5, "Out of memory")) << taviron::testing::Chain(*err);
      const char *second = Call::At<char *>(out, 0, 1);
      // Either the old string or the finished one is accepted, but nothing half written.
      EXPECT_TRUE(std::strcmp(second, "p") == 0 || std::strcmp(second, k.expected[1]) == 0) << second;
      // Put the first element back for the next run.
      char *first = Call::At<char *>(out, 0, 0);
      // Copied into the block the element already has, so nothing is allocated or freed between
      // runs. The string there is by then the longer result, so "o" and its terminator fit.
      if (std::strcmp(first, "o") != 0) std::strcpy(first, "o");
      return false;
    });
    EXPECT_GE(counts.heap, 2); // the layer array, then an element
    // The last run had no failure, so both elements must now hold their full results.
    EXPECT_STREQ(Call::At<char *>(out, 0, 0), k.expected[0]);
    EXPECT_STREQ(Call::At<char *>(out, 0, 1), k.expected[1]);
  }
}

TEST(EgdaNfStrings, ArgumentsThatDoNotFitAreRefused) {
  Call call;
  Egda_BaseData *out = call.Layer(2, 3, EGDA_TYPE_U8);
  // A marker in the last element: it must survive each refused call, which shows that the
  // arguments are checked before anything is written.
  Call::At<uint8_t>(out, 1, 2) = 42;
  // Two columns against the output's three, so there is no element to pair with (0, 2) or (1, 2).
  // Only a 1 x 1 scalar may be smaller, as the broadcasting test shows.
  Egda_BaseDataStack *small = call.Stack({call.Strings(2, 2, {"a", "b", "c", "d"})});
  Egda_BaseDataStack *fits = call.Stack({call.Strings(2, 3, {"a", "b", "c", "d", "e", "f"})});
  Egda_BaseDataStack *numbers = call.Stack({call.Layer(2, 3, EGDA_TYPE_S32)});
  // Each case departs from a valid call in one respect, so the refusal can be put down to that
  // alone.
  const struct {
    const char *name;
    Egda_BaseDataStack *output;
    std::vector<Egda_BaseDataStack *> arguments;
  } cases[] = {
      {"an argument smaller than the output", call.Stack({out}), {fits, small}},
      {"an argument that holds no strings", call.Stack({out}), {fits, numbers}},
      {"one argument for two", call.Stack({out}), {fits}},
      {"an output of strings for a comparison", call.Stack({call.Layer(2, 3, EGDA_TYPE_STRING)}), {fits, fits}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ErrorSlot err;
    call.Run(&egda_StringEq, c.output, c.arguments, &err);
    EXPECT_TRUE(err && err->code == 1) << taviron::testing::Chain(err);
    EXPECT_EQ(Call::At<uint8_t>(out, 1, 2), 42);
  }
}

TEST(EgdaNfStrings, ObjectsHoldTheOperatorsInSlotThirteen) {
  Call call;
  Egda_BaseDataStack *a = call.Stack({call.Strings(1, 2, {"file.img", "notes.txt"})});
  // The pattern is the first argument and the texts the second. As a scalar it is tried against
  // both elements, and "*.IMG" matches "file.img" because case does not count here either.
  Egda_BaseDataStack *pattern = call.Stack({call.Strings(1, 1, {"*.IMG"}, EGDA_SCALAR)});
  Egda_BaseData *match = call.Layer(1, 2, EGDA_TYPE_U8);
  ErrorSlot err;
  Egda_BaseDataStack *args[] = {pattern, a};
  Egda_ArgumentList list{2, args, nullptr};
  // Goes through the operator's function object instead of calling the kernel directly, as Run
  // does, so the list is built by hand.
  egda_BaseDataStackFunction(emsc_AddressOf_egda_StringWildEq(), call.Stack({match}), &list, &err);
  EXPECT_FALSE(err) << taviron::testing::Chain(err);
  EXPECT_EQ(Call::At<uint8_t>(match, 0, 0), 1);
  EXPECT_EQ(Call::At<uint8_t>(match, 0, 1), 0);
}

} // namespace
