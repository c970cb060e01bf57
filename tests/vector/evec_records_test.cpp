// The small records: column and domain information, their copies and format strings, text data
// and the work records.
#include <string>

#include "taviron_testing.h"
#include "vector_testing.h"

namespace {

using taviron::testing::ErrorSlot;
using taviron::testing::Failing;
using taviron::testing::Reported;
using taviron::testing::SweepAllocationFailures;

TEST(ColumnInfo, FormatStringOfEachType) {
  // For real columns the decimals give the number of zeros behind the point: 2 makes "0.00", and 0
  // still keeps the point as "0.". Integer columns ignore the decimals, and text columns have no
  // format at all.
  const struct {
    int32_t type, decimals;
    const char *expected;
  } cases[] = {{EVEC_COLUMN_REAL, 2, "0.00"}, {EVEC_COLUMN_REAL, 0, "0."}, {EVEC_COLUMN_REAL, 3, "0.000"},
               {EVEC_COLUMN_INTEGER, 2, "0"}, {EVEC_COLUMN_DATE, 0, "m/d/yy"}, {EVEC_COLUMN_TEXT, 2, nullptr}};
  for (const auto &c : cases) {
    attrInfo info{};
    info.type = c.type;
    info.decimals = c.decimals;
    ErrorSlot err;
    char *text = evec_AttributeInfoToFormatString(&info, &err);
    EXPECT_FALSE(err);
    if (c.expected) {
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text, c.expected);
    } else {
      // Null is the regular answer for a text column and comes without a report, so it must not be
      // taken for a failure.
      EXPECT_EQ(text, nullptr);
    }
    emsc_HeapFree(text);
  }
  // With neither a record nor a place for a report the answer is simply null.
  EXPECT_EQ(evec_AttributeInfoToFormatString(nullptr, nullptr), nullptr);
}

TEST(ColumnInfo, CopyCompilesTheFormatAndHandlesNulls) {
  // The record sits on the stack and starts out zeroed, so its strings are freed by hand at the
  // end. Its numberFormat stays null throughout.
  attrInfo source{};
  source.name = estr_Duplicate("AREA");
  source.type = EVEC_COLUMN_REAL;
  source.word3 = 7;
  source.decimals = 2;
  source.word5 = 9;
  source.formatString = estr_Duplicate("0.00");
  ErrorSlot err;
  attrInfo *copy = evec_AttributeInfoCopy(&source, nullptr, &err);
  ASSERT_NE(copy, nullptr) << taviron::testing::Chain(err);
  EXPECT_STREQ(copy->name, "AREA");
  // The copy has its own string, so either record can be freed without harming the other.
  EXPECT_NE(copy->name, source.name);
  EXPECT_EQ(copy->type, EVEC_COLUMN_REAL);
  EXPECT_EQ(copy->word3, 7);
  EXPECT_EQ(copy->decimals, 2);
  EXPECT_EQ(copy->word5, 9);
  EXPECT_STREQ(copy->formatString, "0.00");
  // The source holds no compiled format, so this one can only have been made from the format
  // string during the copy.
  ASSERT_NE(copy->numberFormat, nullptr);

  // Into a given target: a source without format leaves none compiled.
  emsc_HeapFree(source.formatString);
  source.formatString = nullptr;
  // With a target given, that same record comes back. What it held before must go: the old format
  // and its compiled form may not outlive a source that has none.
  EXPECT_EQ(evec_AttributeInfoCopy(&source, copy, &err), copy);
  EXPECT_EQ(copy->formatString, nullptr);
  EXPECT_EQ(copy->numberFormat, nullptr);

  // A format the lower layer refuses.
  source.formatString = estr_Duplicate("0.0 [h");
  // The bracket is never closed, so the format cannot be compiled. The whole copy then fails and
  // returns null, even though the other fields could have been taken over.
  EXPECT_EQ(evec_AttributeInfoCopy(&source, nullptr, &err), nullptr);
  EXPECT_TRUE(Reported(err, "evec_AttributeInfoCopy", 4, "Error returned from estr_XLFormatCreate"));

  // A null source deletes the target.
  EXPECT_EQ(evec_AttributeInfoCopy(nullptr, copy, &err), nullptr);
  attrInfo *none = nullptr;
  // Takes the address of the pointer, so that it can set it to null after freeing the record; a
  // pointer that is already null is accepted.
  evec_AttributeInfoDeleteFromList(&none);
  EXPECT_EQ(none, nullptr);
  attrInfo *listed = evec_AttributeInfoCreate(nullptr);
  evec_AttributeInfoDeleteFromList(&listed);
  EXPECT_EQ(listed, nullptr);
  emsc_HeapFree(source.name);
  emsc_HeapFree(source.formatString);
}

TEST(ColumnInfo, CopiesUnderAllocationFailure) {
  attrInfo info{};
  info.name = estr_Duplicate("AREA");
  info.formatString = estr_Duplicate("0.00");
  // Shared by the two callbacks: the first sets it, and the second frees the finished copy.
  attrInfo *made = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err, Failing kind) {
        made = evec_AttributeInfoCopy(&info, nullptr, err);
        // The reporter is checked only when the heap was made to fail. For any other kind of
        // failure the sweep asks no more than whether a copy was made.
        if (!made && kind == Failing::Heap) {
          EXPECT_STREQ((*err)->reporter, "evec_AttributeInfoCopy");
        }
        return made != nullptr;
      },
      [&] { evec_AttributeInfoDelete(made, nullptr); });
  emsc_HeapFree(info.name);
  emsc_HeapFree(info.formatString);

  attrDomainInfo domain{};
  domain.name = estr_Duplicate("LANDUSE");
  domain.description = estr_Duplicate("use of land");
  domain.minimum_value = estr_Duplicate("1");
  domain.maximum_value = estr_Duplicate("3");
  // The domain gets codes but no descriptions, so the copy is also tried with one of its lists
  // missing.
  domain.pCodeList = estr_StringListCreate(3, nullptr);
  // The temporary string lasts until the end of the statement, long enough for estr_Duplicate to
  // copy its characters.
  for (int i = 0; i < 3; ++i) domain.pCodeList->strings[i] = estr_Duplicate(std::to_string(i + 1).c_str());
  attrDomainInfo *copy = nullptr;
  SweepAllocationFailures(
      [&](Eerr_ErrorReport **err, Failing kind) {
        copy = evec_AttributeDomainInfoCopy(&domain, nullptr, err);
        if (!copy && kind == Failing::Heap) {
          // The outer function must name itself as the reporter, whichever of the strings or list
          // entries could not be allocated.
          EXPECT_STREQ((*err)->reporter, "evec_AttributeDomainInfoCopy");
        }
        return copy != nullptr;
      },
      [&] { evec_AttributeDomainInfoDelete(copy, nullptr); });
  // Makes and frees one more copy with memory available and with no place for a report.
  evec_AttributeDomainInfoDelete(evec_AttributeDomainInfoCopy(&domain, nullptr, nullptr), nullptr);
  // The domain lies on the stack, so its strings and its list are freed one by one and not through
  // evec_AttributeDomainInfoDelete.
  emsc_HeapFree(domain.name);
  emsc_HeapFree(domain.description);
  emsc_HeapFree(domain.minimum_value);
  emsc_HeapFree(domain.maximum_value);
  estr_StringListDelete(domain.pCodeList, nullptr);
}

TEST(DomainInfo, CopyOfCodesWithoutDescriptions) {
  attrDomainInfo source{};
  source.name = estr_Duplicate("LANDUSE");
  source.words[2] = 5;
  source.word5 = 6;
  source.pCodeList = estr_StringListCreate(3, nullptr);
  const char *codes[] = {"urban", "forest", "water"};
  for (int i = 0; i < 3; ++i) source.pCodeList->strings[i] = estr_Duplicate(codes[i]);
  attrDomainInfo *target = evec_AttributeDomainInfoCreate(nullptr);
  // The target starts with a description and a description list that the source lacks. Both must
  // be null after the copy, since a mixture of old and new fields would describe neither domain.
  target->pDescriptionList = estr_StringListCreate(1, nullptr);
  target->description = estr_Duplicate("old");
  ErrorSlot err;
  ASSERT_EQ(evec_AttributeDomainInfoCopy(&source, target, &err), target) << taviron::testing::Chain(err);
  EXPECT_STREQ(target->name, "LANDUSE");
  EXPECT_EQ(target->description, nullptr);
  EXPECT_EQ(target->words[2], 5);
  EXPECT_EQ(target->word5, 6);
  ASSERT_NE(target->pCodeList, nullptr);
  ASSERT_EQ(target->pCodeList->count, 3);
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(target->pCodeList->strings[i], codes[i]);
  // The list is duplicated and not shared, so the source's list can be freed by itself at the end.
  EXPECT_NE(target->pCodeList, source.pCodeList);
  EXPECT_EQ(target->pDescriptionList, nullptr);
  // A null source gives null even when a target was passed in, so the result must not be assumed
  // to be the target.
  EXPECT_EQ(evec_AttributeDomainInfoCopy(nullptr, target, &err), nullptr);
  emsc_HeapFree(source.name);
  estr_StringListDelete(source.pCodeList, nullptr);
}

// A record copied onto itself keeps every field, lists included.
TEST(DomainInfo, CopyOntoItselfKeepsEveryField) {
  // Made through the library and not on the stack, because the deletion at the end frees the
  // record along with its fields.
  attrDomainInfo *domain = evec_AttributeDomainInfoCreate(nullptr);
  ASSERT_NE(domain, nullptr);
  domain->name = estr_Duplicate("LANDUSE");
  domain->minimum_value = estr_Duplicate("1");
  const char *codes[] = {"urban", "forest"};
  const char *descriptions[] = {"built up", "trees"};
  domain->pCodeList = estr_StringToStringList(2, codes, nullptr);
  domain->pDescriptionList = estr_StringToStringList(2, descriptions, nullptr);
  ErrorSlot err;
  // Source and target are one record here. Freeing the target's fields before duplicating them
  // would destroy the very values to be copied.
  ASSERT_EQ(evec_AttributeDomainInfoCopy(domain, domain, &err), domain) << taviron::testing::Chain(err);
  EXPECT_STREQ(domain->name, "LANDUSE");
  EXPECT_STREQ(domain->minimum_value, "1");
  // The list pointers are read only after the copy, which may have replaced the lists; pointers
  // kept from before could be stale.
  const struct {
    const Estr_StringList *list;
    const char *const *expected;
  } lists[] = {{domain->pCodeList, codes}, {domain->pDescriptionList, descriptions}};
  for (const auto &l : lists) {
    ASSERT_NE(l.list, nullptr);
    // Has to hold before the loop, which reads two entries from each list.
    ASSERT_EQ(l.list->count, 2);
    for (int i = 0; i < 2; ++i) EXPECT_STREQ(l.list->strings[i], l.expected[i]);
  }
  evec_AttributeDomainInfoDelete(domain, nullptr);
}

TEST(SmallRecords, TextDataAndWorkRecordsAreMadeAndFreedWhole) {
  // Each record made below is deleted again before the end, so the count has to come back to this
  // value.
  const int64_t blocks = emsc_TestLiveBlocks();
  Evec_TextData *text = Evec_CreateTextData();
  ASSERT_NE(text, nullptr);
  // The block is made together with the record, while the text itself stays null until someone
  // sets it.
  EXPECT_NE(text->block, nullptr);
  EXPECT_EQ(text->text, nullptr);
  EXPECT_EQ(text->words9[0], 1);
  EXPECT_EQ(text->words9[1], 1);
  EXPECT_EQ(text->charSize, 0.0);
  // Hangs two allocations on the record that nothing else frees, so the block count at the end
  // shows whether Evec_FreeTextData took them along.
  text->text = estr_Duplicate("label");
  text->pointer10 = emsc_HeapMalloc(4);
  Evec_FreeTextData(text);
  Evec_FreeTextData(nullptr);

  ErrorSlot err;
  Evec_Arc *arc = evec_ArcCreate(&err);
  Evec_Locus *locus = evec_LocusCreatet(&err);
  Evec_Poly *poly = evec_PolyCreate(&err);
  Evec_Region *region = evec_RegionCreate(&err);
  // Stops the test here if one of the records is missing, as the next lines read members of all
  // four.
  ASSERT_TRUE(arc && locus && poly && region);
  // Each of the four records starts with a matrix of 2 by 2 doubles, which is room for two points.
  for (const Egda_BaseData *m : {arc->matrix, locus->matrix, poly->matrix, region->matrix}) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->rows, 2);
    EXPECT_EQ(m->columns, 2);
    EXPECT_EQ(m->pixelType, EGDA_TYPE_F64);
  }
  EXPECT_TRUE(arc->block && poly->block && region->block);
  evec_ArcDelete(arc, &err);
  evec_LocusDelete(locus, &err);
  evec_PolyDelete(poly, &err);
  evec_RegionDelete(region, &err);

  Efga_CoordinateBlock *block = evec_CoordBlockCreate(2, 4, 1, &err);
  ASSERT_NE(block, nullptr);
  // No value type is passed in, yet the part holds doubles: the evec_ functions settle the type
  // themselves.
  EXPECT_EQ(block->parts[0]->pixelType, EGDA_TYPE_F64);
  evec_CoordBlockDelete(block, &err);
  Egda_BaseData *m = evec_MatrixCreate(2, 3, &err);
  Egda_BaseData *copy = evec_MatrixCopy(m, nullptr, &err);
  // Growing from 3 to 6 columns gives back the same record, so the pointer stays valid and one
  // deletion is enough.
  ASSERT_EQ(evec_MatrixReallocate(copy, 2, 6, &err), copy);
  EXPECT_EQ(copy->columns, 6);
  evec_MatrixDelete(copy, &err);
  evec_MatrixDelete(m, &err);
  EXPECT_EQ(emsc_TestLiveBlocks(), blocks);
}

} // namespace
