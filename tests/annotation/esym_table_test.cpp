// Identifier tables and symbol tables: interning without regard to case, names that cannot be
// interned, long names, redefinitions, duplication, outward lookups and reference counts.
#include <string>

#include <gtest/gtest.h>

#include "esym.h"
#include "taviron_testing.h"

namespace {

class EsymTest : public ::testing::Test {
protected:
  void SetUp() override {
    live_ = emsc_TestLiveBlocks();
    esym_InitIdTable();
  }
  void TearDown() override {
    esym_RemoveIdTable();
    EXPECT_EQ(live_, emsc_TestLiveBlocks()) << "blocks left on the heap";
  }
  int64_t live_ = 0;
};

TEST_F(EsymTest, InternsWithoutRegardToCase) {
  Esym_Identifier *alpha = esym_GetIdentifier("Alpha");
  ASSERT_NE(alpha, nullptr);
  EXPECT_STREQ(alpha->text, "alpha");
  EXPECT_EQ(alpha->length, 5);
  EXPECT_EQ(esym_GetIdentifier("ALPHA"), alpha);
  EXPECT_EQ(esym_FindIdentifier("aLpHa"), alpha);
  EXPECT_EQ(alpha->refCount, 1);
  // Same length and initial share a chain, in order of addition.
  Esym_Identifier *alpine = esym_GetIdentifier("alpin");
  EXPECT_EQ(alpha->next, alpine);
  EXPECT_EQ(esym_FindIdentifier("alpin"), alpine);
  EXPECT_EQ(esym_FindIdentifier("alph"), nullptr);
  // A second identifier of a text added by hand goes on the chain; lookups find the first.
  Esym_Identifier *again = esym_AddIdentifier(esym_NewIdentifier("ALPHA"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(alpine->next, again);
  EXPECT_EQ(esym_FindIdentifier("alpha"), alpha);
  EXPECT_EQ(esym_FindIdentifier("alphas"), nullptr);

  // Long names share the last bucket and are told apart by their whole text.
  const std::string seventy(70, 'q'), eighty = seventy + std::string(10, 'r'), sixtyFour(64, 'q');
  Esym_Identifier *long70 = esym_GetIdentifier(seventy.c_str());
  Esym_Identifier *long80 = esym_GetIdentifier(eighty.c_str());
  Esym_Identifier *long64 = esym_GetIdentifier(sixtyFour.c_str());
  ASSERT_NE(long70, nullptr);
  EXPECT_NE(long70, long80);
  EXPECT_NE(long70, long64);
  EXPECT_EQ(esym_FindIdentifier(std::string(70, 'Q').c_str()), long70);
  EXPECT_EQ(esym_FindIdentifier(eighty.c_str()), long80);
  EXPECT_EQ(esym_FindIdentifier(sixtyFour.c_str()), long64);
}

// Names not beginning with a letter, and null, are never found and cannot be interned.
TEST_F(EsymTest, NamesThatCannotBeInterned) {
  const int64_t before = emsc_TestLiveBlocks();
  Esym_SymbolTable *table = esym_NewSymbolTable(nullptr);
  for (const char *name : {"_x", "9a", "", " a", static_cast<const char *>(nullptr)}) {
    EXPECT_EQ(esym_FindIdentifier(name), nullptr);
    EXPECT_EQ(esym_GetIdentifier(name), nullptr);
    EXPECT_EQ(esym_GetEmptySymbol(table, name, 3, 1), nullptr);
  }
  Esym_Identifier *odd = esym_NewIdentifier("_x");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(esym_AddIdentifier(odd), nullptr);
  esym_FreeIdentifier(odd);
  EXPECT_EQ(table->symbols, nullptr);
  esym_FreeSymbolTable(table);
  EXPECT_EQ(emsc_TestLiveBlocks(), before);
  // Without a table nothing is interned.
  esym_RemoveIdTable();
  EXPECT_EQ(esym_GetIdentifier("alpha"), nullptr);
  EXPECT_EQ(esym_FindIdentifier("alpha"), nullptr);
}

TEST_F(EsymTest, DefiningNames) {
  Esym_SymbolTable *table = esym_NewSymbolTable(nullptr);
  taviron::testing::CapturedOutput out;
  Esym_Symbol *x = esym_GetEmptySymbol(table, "Width", 0, 7);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(esym_GetEmptySymbol(table, "width", 11, 8), x); // an empty symbol takes the value
  EXPECT_EQ(x->value, 11);
  EXPECT_EQ(x->tag, 7);
  EXPECT_EQ(out.Out(), "");
  EXPECT_EQ(esym_GetEmptySymbol(table, "WIDTH", 12, 8), x);
  EXPECT_EQ(x->value, 11);
  EXPECT_EQ(out.Out(), "Redefining existing symbol WIDTH!\n");
  out.Clear();
  Esym_Symbol *null = esym_GetEmptySymbol(table, "null", 1, 0);
  EXPECT_EQ(esym_GetEmptySymbol(table, "Null", 2, 0), null);
  EXPECT_EQ(null->value, 1);
  EXPECT_EQ(out.Out(), "");
  EXPECT_EQ(x->identifier->refCount, 2); // the table's and the symbol's
  EXPECT_EQ(x->next, null);

  // Removing unlinks without freeing; a symbol without a table is the caller's.
  EXPECT_EQ(esym_RemoveSymbolFromTable(table, x->identifier), x);
  EXPECT_EQ(esym_FindSymbol(table, x->identifier), nullptr);
  EXPECT_EQ(esym_RemoveSymbolFromTable(table, x->identifier), nullptr);
  esym_FreeSymbol(x);
  Esym_Symbol *loose = esym_GetEmptySymbol(nullptr, "loose", 4, 2);
  ASSERT_NE(loose, nullptr);
  EXPECT_EQ(loose->value, 4);
  esym_FreeSymbol(loose);
  esym_FreeSymbolTable(table);
}

TEST_F(EsymTest, DuplicateAndOutwardLookup) {
  Esym_SymbolTable *outer = esym_NewSymbolTable(nullptr);
  Esym_SymbolTable *inner = esym_NewSymbolTable(outer);
  Esym_Symbol *outerA = esym_GetEmptySymbol(outer, "a", 1, 10);
  Esym_Symbol *outerB = esym_GetEmptySymbol(outer, "b", 2, 20);
  Esym_Symbol *innerB = esym_GetEmptySymbol(inner, "b", 3, 30);
  esym_GetEmptySymbol(inner, "c", 4, 40);
  Esym_Identifier *a = esym_FindIdentifier("a"), *b = esym_FindIdentifier("b");
  EXPECT_EQ(esym_FindSymbol(inner, a), nullptr);
  EXPECT_EQ(esym_FindSymbolUpstream(inner, a), outerA);
  EXPECT_EQ(esym_FindSymbolUpstream(inner, b), innerB);
  EXPECT_EQ(esym_FindSymbolUpstream(outer, b), outerB);
  EXPECT_EQ(esym_FindSymbolUpstream(outer, esym_FindIdentifier("c")), nullptr);

  Esym_SymbolTable *copy = esym_SymbolTableDup(inner);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->enclosing, outer);
  EXPECT_EQ(copy->refCount, 1);
  std::string seen;
  for (Esym_Symbol *s = copy->symbols; s; s = s->next)
    seen += std::string(s->identifier->text) + ":" + std::to_string(s->tag) + ":" + std::to_string(s->value) + " ";
  EXPECT_EQ(seen, "b:30:0 c:40:0 ");
  EXPECT_EQ(b->refCount, 4);

  // A table held twice is left alone by a free.
  copy->refCount = 2;
  esym_FreeSymbolTable(copy);
  EXPECT_EQ(b->refCount, 4);
  copy->refCount = 1;
  esym_FreeSymbolTable(copy);
  esym_FreeSymbolTable(inner);
  esym_FreeSymbolTable(outer);
  EXPECT_EQ(b->refCount, 1);
}

// Adding what is already there again changes nothing: every chain and table keeps its members in
// their order, none is lost or linked to itself, and everything is freed once.
TEST_F(EsymTest, AddingTwiceLeavesChainsAndTables) {
  Esym_Identifier *first = esym_GetIdentifier("pa");
  Esym_Identifier *middle = esym_GetIdentifier("pb");
  Esym_Identifier *last = esym_GetIdentifier("pc");
  ASSERT_NE(last, nullptr);
  for (Esym_Identifier *again : {last, middle, first}) EXPECT_EQ(esym_AddIdentifier(again), again);
  EXPECT_EQ(first->next, middle);
  EXPECT_EQ(middle->next, last);
  EXPECT_EQ(last->next, nullptr);
  EXPECT_EQ(esym_FindIdentifier("PC"), last);
  Esym_Identifier *later = esym_GetIdentifier("pd"); // the chain still grows at its end
  EXPECT_EQ(last->next, later);

  // The first, a middle and the last symbol of a table appended again.
  for (int32_t which = 0; which < 3; ++which) {
    Esym_SymbolTable *table = esym_NewSymbolTable(nullptr);
    Esym_Symbol *symbols[] = {esym_GetEmptySymbol(table, "pa", 1, 0), esym_GetEmptySymbol(table, "pb", 2, 0),
                              esym_GetEmptySymbol(table, "pc", 3, 0)};
    ASSERT_NE(symbols[2], nullptr);
    EXPECT_EQ(esym_AddSymbol(table, symbols[which]), symbols[which]);
    std::string seen;
    int32_t walked = 0;
    for (Esym_Symbol *s = table->symbols; s && walked < 10; s = s->next, ++walked) seen += s->identifier->text;
    EXPECT_EQ(seen, "papbpc") << "symbol " << which << " added again";
    EXPECT_EQ(esym_FindSymbol(table, later), nullptr); // a lookup of an absent name ends
    esym_FreeSymbolTable(table);
  }
}

// Identifiers still held by symbols outlive the table they were interned in.
TEST_F(EsymTest, IdentifierOutlivesTable) {
  Esym_Symbol *s = esym_NewSymbol(esym_GetIdentifier("kept"), 5, 0);
  esym_RemoveIdTable();
  EXPECT_STREQ(s->identifier->text, "kept");
  EXPECT_EQ(s->identifier->refCount, 1);
  esym_FreeSymbol(s);
  EXPECT_EQ(esym_FreeIdTable(nullptr), 0);
}

TEST_F(EsymTest, RunningOutOfMemory) {
  esym_RemoveIdTable();
  for (int64_t n = 1; n <= 2 + ESYM_LENGTH_BUCKETS; ++n) { // the table, its index, the buckets
    taviron::testing::FailAllocation fail(n);
    Esym_IdTable *table = esym_NewIdTable();
    EXPECT_EQ(table, nullptr) << n;
    esym_FreeIdTable(table);
  }
  esym_InitIdTable();
  Esym_SymbolTable *table = esym_NewSymbolTable(nullptr);
  esym_GetEmptySymbol(table, "one", 1, 0);
  for (int64_t n = 1; n <= 2; ++n) {
    taviron::testing::FailAllocation fail(n);
    EXPECT_EQ(esym_SymbolTableDup(table), nullptr) << n;
  }
  // The identifier, its text, the symbol.
  for (int64_t n = 1; n <= 3; ++n) {
    taviron::testing::FailAllocation fail(n);
    EXPECT_EQ(esym_GetEmptySymbol(table, "two", 1, 0), nullptr) << n;
  }
  EXPECT_EQ(table->symbols->next, nullptr);
  esym_FreeSymbolTable(table);
}

} // namespace
