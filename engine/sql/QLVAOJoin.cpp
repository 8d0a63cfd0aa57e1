/*
 * Joins two inputs by walking one of them, the scanned table, and finding for each of its records
 * the matches in the other, the filtered table; a cross join just nests two loops. The constructor
 * settles the field pairs and may ask an input for an order on them. Each run then starts in
 * PrepareJoinScan, which picks the sides, builds a filter with one constant per pair and looks for
 * an index to search by key. FindMatchingRecords serves a scanned record from kept lookups, by key
 * or by filtering, in that order. FLeftAONull and FRightAONull mark the side of an outer row that
 * has no record. RemoveJoinFilter must give the filtered input its own filter back before the
 * inputs or the filter expression go.
 */
#include "engine/sql/QLVAOJoin.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVFields.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWideStrings(a, b, false) == 0; }

// The page number fills the bits above the low 16 and the item number the low ones: page 3, item 5
// gives 3 * 65536 + 5 = 196613. The step through uint32_t keeps a negative page number from
// spreading its sign over the upper bits.
uint64_t RecordKey(const TQLVRecordID& id) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.PageItemNo;
}

// A key's hash for FKeyLookups: a few multiplications over its words,
// the high bits folded down, as the table's slot is the low ones.
size_t LookupHash(std::string_view key) {
  // The length goes in first because the tail is padded with zeros: without it a key and the same
  // key with one more zero byte in the tail would hash alike. A 20-byte key takes two rounds of
  // the loop and leaves 4 bytes for `rest`.
  uint64_t hash = key.size() * 0x9E3779B97F4A7C15ull;
  size_t at = 0;
  for (; at + 8 <= key.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, key.data() + at, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 32;
  }
  uint64_t rest = 0;
  std::memcpy(&rest, key.data() + at, key.size() - at);
  hash = (hash ^ rest) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<size_t>(hash ^ (hash >> 29));
}

int64_t SaturatingProduct(int64_t a, int64_t b) {
  // A zero or negative count makes the product 0, which also keeps the division below from
  // dividing by zero. The limit is tested by dividing, since a signed multiplication that
  // overflows is undefined.
  if (a <= 0 || b <= 0) return 0;
  if (a > std::numeric_limits<int64_t>::max() / b) return std::numeric_limits<int64_t>::max();
  return a * b;
}

// Whether a table's rows cost more to walk than their count says: a disk
// table with variable-length texts.
bool IsCostlyToScan(TQLVAODataset& dataset) {
  TQLVCursor* cursor = dataset.Cursor();
  if (cursor == nullptr || cursor->IsMemoryTable() || cursor->IsTemporaryTable()) return false;
  for (const TQLVAOFieldDef& def : dataset.VisibleFieldDefs())
    if (IsVarcharAdvancedFieldType(def.DataType)) return true;
  return false;
}

}  // namespace

TQLVAOJoin::TQLVAOJoin(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> leftAO,
                       std::unique_ptr<TQLVRelationalAO> rightAO, TQLVJoinType joinType, bool isNatural, bool isUsing,
                       const TQLVFields* fieldList1, const TQLVFields* fieldList2, bool byOnCondition)
    : TQLVRelationalAO(session, params, std::move(leftAO), std::move(rightAO), u"", u""),
      FDekart(joinType == ajtCross),
      FOuterJoin(joinType == ajtLeftOuter || joinType == ajtRightOuter || joinType == ajtFullOuter),
      FInnerJoin(joinType == ajtInner),
      FIsNatural(isNatural),
      FUsing(isUsing),
      FJoinType(joinType) {
  // USING and ON joins bring their pairs as two lists of equal length, item i of one belonging to
  // item i of the other. A natural join finds its pairs in AddInputLinks, and a cross join has
  // none.
  const bool byLists = !FDekart && !FIsNatural;
  if (byLists) {
    const int32_t n1 = fieldList1 != nullptr ? fieldList1->ItemCount() : 0;
    const int32_t n2 = fieldList2 != nullptr ? fieldList2->ItemCount() : 0;
    if (n1 != n2) RaiseQLV(10330, msg::SDifferentListsLength, {n1, n2});
  }
  // Left before right: the right input's field numbers start where the left's end, and the natural
  // pairing compares right fields with left links already added. The lists are looked up only
  // after both, as a listed field may come from either input.
  AddInputLinks(Left(), false);
  AddInputLinks(Right(), true);
  if (FDekart) return;
  if (byLists) {
    if (fieldList1 != nullptr) LookUpJoinFields(*fieldList1, FFields1, 10331);
    if (fieldList2 != nullptr) LookUpJoinFields(*fieldList2, FFields2, 10332);
  }
  // Only an outer join written with ON may go without pairs. Each record of the filtered input is
  // then a candidate, and FOnCondition, where set, decides alone.
  if (FFields1.empty() && !(FOuterJoin && byLists && !FUsing && byOnCondition))
    RaiseQLV(10333, msg::SEmptyFieldList, {0});
  CheckJoinPairs();
  RequestJoinIndex();
}

TQLVAOJoin::~TQLVAOJoin() {
  // An exception that left a destructor would end the process.
  try {
    RemoveJoinFilter();
  } catch (...) {
    // The inputs go next either way.
  }
}

// ---- Construction ----

void TQLVAOJoin::AddInputLinks(TQLVRelationalAO* input, bool rightInput) {
  // Taken before any link is added: 0 for the left input, the number of left fields for the right
  // one. With 3 left fields, a right field 1 named like left field 0 makes the natural pair 0 and
  // 4.
  const int32_t leftCount = FieldCount();
  for (int32_t i = 0; i < input->FieldCount(); ++i) {
    const TQLVFieldLink& source = input->FieldLink(i);
    TQLVFieldLink link;
    link.FieldName = source.FieldName;
    link.OriginalFieldName = source.FieldName;
    link.TableName = source.TableName;
    link.TableAlias = source.TableAlias;
    link.TableNameHidden = source.TableNameHidden;
    link.FieldType = source.FieldType;
    link.FieldPrecision = source.FieldPrecision;
    link.FieldSize = source.FieldSize;
    link.BLOBCompressionAlgorithm = source.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = source.BLOBCompressionMode;
    link.BLOBBlockSize = source.BLOBBlockSize;
    link.IsHidden = source.IsHidden;
    link.IsAggregate = source.IsAggregate;
    // The value comes from the input, computed or not.
    link.AO = input;
    link.FieldNo = i;
    AddField(link);
    if (!rightInput || !FIsNatural) continue;
    // No break after a hit: a name that occurs twice on the left makes two pairs, and both
    // equalities must then hold.
    for (int32_t l = 0; l < leftCount; ++l) {
      if (!SameName(FieldLink(l).FieldName, source.FieldName)) continue;
      FFields1.push_back(l);
      FFields2.push_back(FieldCount() - 1);
      // Both fields of a pair are unhidden here and in their inputs, because the join reads them
      // whether or not the select list names them.
      MutableFieldLink(l).IsHidden = false;
      MutableFieldLink(FieldCount() - 1).IsHidden = false;
      Left()->FieldExists(source.FieldName, u"", true, nullptr, false);
      input->FieldExists(source.FieldName, u"", true, nullptr, false);
    }
  }
}

void TQLVAOJoin::LookUpJoinFields(const TQLVFields& fieldList, std::vector<int32_t>& fields, int32_t code) {
  for (int32_t i = 0; i < fieldList.ItemCount(); ++i) {
    const TQLVSelectListItem& item = fieldList.Items(i);
    std::vector<int32_t> matches;
    // The search covers both inputs, so a field of the first list may turn out to belong to the
    // right one; CheckJoinPairs puts that in order.
    const int32_t count = FieldExists(item.FieldName, item.TableName, true, &matches, false);
    // A name found in both inputs would pair whichever came first.
    if (count != 1 || matches.size() != 1)
      RaiseQLV(code, msg::SInvalidJoinField, {item.TableName, item.FieldName, i, count});
    fields.push_back(matches[0]);
  }
}

void TQLVAOJoin::CheckJoinPairs() {
  for (size_t i = 0; i < FFields1.size(); ++i) {
    // A pair has to span the inputs. From here on FFields1 holds left fields and FFields2 right
    // ones: with 3 left fields, a condition naming the right side first gives the pair (4, 0),
    // which is swapped to (0, 4).
    const bool firstLeft = FieldLink(FFields1[i]).AO == FLeftAO;
    const bool secondLeft = FieldLink(FFields2[i]).AO == FLeftAO;
    if (firstLeft == secondLeft)
      RaiseQLV(10334, msg::SJoinFieldsFromSameTable,
               {FieldLink(FFields1[i]).FieldName, FieldLink(FFields2[i]).FieldName, FFields1[i], FFields2[i]});
    if (!firstLeft) std::swap(FFields1[i], FFields2[i]);
  }
  FFieldNames1 = JoinFieldNames(true);
  FFieldNames2 = JoinFieldNames(false);
}

// Names come back in pair order, so that name i, constant i and comparison i all stand for pair i.
// BuildJoinFilter and ChooseKeyIndex rely on this.
std::vector<std::u16string> TQLVAOJoin::JoinFieldNames(bool leftInput) const {
  std::vector<std::u16string> names;
  for (int32_t fieldNo : leftInput ? FFields1 : FFields2) {
    const TQLVFieldLink& link = FieldLink(fieldNo);
    auto* input = static_cast<TQLVRelationalAO*>(link.AO);
    const TQLVFieldLink& inputLink = input->FieldLink(link.FieldNo);
    // The column of the input's dataset: a result table may have renamed it.
    if (inputLink.Dataset != nullptr)
      names.push_back(inputLink.Dataset->FieldName(inputLink.FieldNo));
    else
      names.push_back(input->GetResultFieldName(link.FieldNo));
  }
  return names;
}

// It is enough that the index's first column is a field of some pair, since a key search uses one
// column; the other pairs are checked by the filter on the records found.
bool TQLVAOJoin::HasUsableJoinIndex(TQLVAODataset& dataset, bool leftInput) const {
  TQLVCursor* cursor = dataset.Cursor();
  if (cursor == nullptr || cursor->GetIndexDefs() == nullptr) return false;
  const std::vector<int32_t>& fields = leftInput ? FFields1 : FFields2;
  const std::vector<std::u16string> names = JoinFieldNames(leftInput);
  const TQLVIndexDefs& indexes = *cursor->GetIndexDefs();
  for (int32_t x = 0; x < indexes.Count(); ++x) {
    const TQLVIndexDef* index = indexes.GetIndexDef(x);
    if (index == nullptr || index->ColumnCount() == 0) continue;
    const TQLVIndexColumn& first = index->GetIndexColumn(0);
    for (size_t f = 0; f < names.size(); ++f) {
      if (!SameName(first.FieldName(), names[f])) continue;
      // A case-insensitive index holds 'a' and 'A' as one key, which an
      // equality on a text must tell apart.
      if (IsStringAdvancedFieldType(FieldLink(fields[f]).FieldType) && first.FCaseInsensitive != 0) continue;
      return true;
    }
  }
  return false;
}

// Asks for an order where no index serves the side that will be filtered. For a left or right join
// that side is fixed, matching ChooseScanSide; for inner and full joins an index on either side
// will do, as the scan side is then chosen around it.
void TQLVAOJoin::RequestJoinIndex() {
  if (FFields1.empty()) return;
  const auto indexedTable = [this](TQLVRelationalAO* input, bool leftInput) {
    auto* table = dynamic_cast<TQLVAOTable*>(input);
    return table != nullptr && table->ResultDataset() != nullptr && HasUsableJoinIndex(*table->ResultDataset(), leftInput);
  };
  switch (FJoinType) {
    case ajtInner:
    case ajtFullOuter:
      if (!indexedTable(Left(), true) && !indexedTable(Right(), false)) AddJoinOrderBy(true);
      break;
    case ajtLeftOuter:
      if (!indexedTable(Right(), false)) AddJoinOrderBy(false);
      break;
    case ajtRightOuter:
      if (!indexedTable(Left(), true)) AddJoinOrderBy(true);
      break;
    case ajtCross:
      break;
  }
}

void TQLVAOJoin::AddJoinOrderBy(bool leftInput) {
  TQLVRelationalAO* input = leftInput ? Left() : Right();
  std::vector<TQLVSortSpecification> specs;
  for (int32_t fieldNo : leftInput ? FFields1 : FFields2) {
    const TQLVFieldLink& inputLink = input->FieldLink(FieldLink(fieldNo).FieldNo);
    TQLVSortSpecification spec;
    // The alias wins over the table name, since a query that gives a table an alias refers to it
    // by that alias. The specifications follow the pair order, so the first pair's field leads the
    // order.
    spec.TableName = inputLink.TableAlias.empty() ? inputLink.TableName : inputLink.TableAlias;
    spec.ColumnName = inputLink.FieldName;
    specs.push_back(spec);
  }
  input->SetOrderBy(specs, u"");
  input->KeepOrderIndex();
}

// ---- Fields ----

int32_t TQLVAOJoin::FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                                std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) {
  if (!(FIsNatural || FUsing) || fieldName != u"*" || !tableName.empty())
    return TQLVRelationalAO::FieldExists(fieldName, tableName, unhide, fieldNumbers, unhideChildrenOnly);
  // `*` over a natural or USING join shows a paired column once, from the left. With left (id, a)
  // and right (id, b) the fields are 0 to 3, the pair is 0 and 2, and the answer is 0, 1, 3 with a
  // count of 3.
  std::vector<int32_t> matches;
  TQLVRelationalAO::FieldExists(fieldName, tableName, unhide, &matches, unhideChildrenOnly);
  int32_t count = 0;
  for (int32_t fieldNo : matches) {
    if (std::find(FFields2.begin(), FFields2.end(), fieldNo) != FFields2.end()) continue;
    // Counted even when the caller's list already holds the number, so the result can exceed what
    // is added to the list.
    ++count;
    if (fieldNumbers != nullptr && std::find(fieldNumbers->begin(), fieldNumbers->end(), fieldNo) == fieldNumbers->end())
      fieldNumbers->push_back(fieldNo);
  }
  return count;
}

// ---- Streaming ----

void TQLVAOJoin::InternalFirst() {
  if (!FDekart) {
    JoinFirst();
    return;
  }
  // The left input is the outer loop and the right the inner one. If either is empty,
  // InternalGetEof answers true at once.
  Left()->First();
  Right()->First();
}

void TQLVAOJoin::InternalNext() {
  if (!FDekart) {
    JoinNext();
    return;
  }
  Right()->Next();
  if (!Right()->ReadEof()) return;
  Left()->Next();
  // The right input restarts only while the left has a record. After the last pair both stay at
  // their end, so 2 left and 3 right records give 6 rows and then the end.
  if (!Left()->ReadEof()) Right()->First();
}

bool TQLVAOJoin::InternalGetEof() {
  if (!FDekart) return JoinEof();
  return Left()->ReadEof() || Right()->ReadEof();
}

int64_t TQLVAOJoin::InternalGetRecordCount() {
  if (FIsMaterialized) return TQLVRelationalAO::InternalGetRecordCount();
  // Until the result is materialized this is an estimate. Inputs of 10 and 200 records give 2000
  // for a cross join and 200 for the others; an inner join with an empty input gives 0.
  const int64_t left = Left()->GetRecordCount(), right = Right()->GetRecordCount();
  if (FDekart) return SaturatingProduct(left, right);
  if (FInnerJoin) return left > 0 && right > 0 ? std::max(left, right) : 0;
  return std::max(left, right);
}

void TQLVAOJoin::ChooseScanSide() {
  TQLVAODataset& left = *Left()->ResultDataset();
  TQLVAODataset& right = *Right()->ResultDataset();
  // The input whose records must all appear is the scanned one, because a scanned record without a
  // match still yields a row. A full join may scan either side, as the filtered side's unmatched
  // records are added at the end.
  if (FJoinType == ajtLeftOuter) {
    FScanLeft = true;
  } else if (FJoinType == ajtRightOuter) {
    FScanLeft = false;
  } else {
    const bool leftIndexed = HasUsableJoinIndex(left, true), rightIndexed = HasUsableJoinIndex(right, false);
    if (leftIndexed != rightIndexed) {
      // With an index on one side only, the other side is scanned, so that the indexed one can be
      // searched by key.
      FScanLeft = rightIndexed;
    } else {
      const auto weighted = [](TQLVAODataset& dataset) {
        const int64_t count = dataset.RecordCount();
        return IsCostlyToScan(dataset) ? SaturatingProduct(count, 5) : count;
      };
      // The lighter side is scanned, the left one on a tie. A left disk table of 1000 records with
      // variable-length text weighs 5000, so against a plain right table of 3000 the right one is
      // scanned.
      FScanLeft = weighted(left) <= weighted(right);
    }
  }
  FScanTable = FScanLeft ? &left : &right;
  FFilterTable = FScanLeft ? &right : &left;
}

void TQLVAOJoin::PrepareJoinScan() {
  // The order matters. The previous run's filter comes off first, so that the filter saved below
  // is the input's own. The side must be chosen before the filter is built on the other one, and
  // the filter must exist before ChooseKeyIndex binds it to the cursor.
  RemoveJoinFilter();
  FFieldNames1 = JoinFieldNames(true);
  FFieldNames2 = JoinFieldNames(false);
  FLeftAONull = false;
  FRightAONull = false;
  ChooseScanSide();
  LSavedFilter = FFilterTable->SQLFilter();
  BuildJoinFilter();
  ChooseKeyIndex();
  FFilterApplied = false;
  FKeySearched = false;
  if (TQLVCursor* cursor = FFilterTable->Cursor()) cursor->SetRandomOrder(true);
  FScannedRecords.clear();
  if (FJoinType == ajtFullOuter) {
    const int64_t expected = FScanTable->RecordCount();
    // Only a starting size: 1000 expected records reserve room for 1100, with at least 16 and at
    // most 1048576. The set still grows past it.
    FScannedRecords.reserve(static_cast<size_t>(std::clamp<int64_t>(expected + expected / 10, 16, 1 << 20)));
  }
}

void TQLVAOJoin::BuildJoinFilter() {
  FConstList.clear();
  FJoinComparisons.clear();
  // Without pairs a join filter would pass every record the input passes.
  if (FFields1.empty() && (LSavedFilter == nullptr || LSavedFilter->RootExprNode() == nullptr)) {
    // A null expression is a valid state. Without pairs ChooseKeyIndex finds no index, and
    // FindMatchingRecords sets this null as the filter.
    FTempFilterExpr.reset();
    return;
  }
  FTempFilterExpr = std::make_unique<TQLVExpression>(LSession, LParams);
  TQLVExpression* expr = FTempFilterExpr.get();
  expr->SetCaseInsensitive(FCaseInsensitive);
  expr->SetThreeValueLogic(true);
  const std::vector<std::u16string>& names = FScanLeft ? FFieldNames2 : FFieldNames1;
  auto root = std::make_unique<TQLVExprNodeBoolean>(expr, doAND, FCaseInsensitive, false);
  for (const std::u16string& name : names) {
    auto field = std::make_unique<TQLVExprNodeField>(expr, FFilterTable->Cursor(), name, u"");
    auto constant = std::make_unique<TQLVExprNodeConst>(expr, FCaseInsensitive, false);
    // FConstList and FJoinComparisons only point into the expression, which owns the nodes. They
    // have to be emptied whenever FTempFilterExpr is replaced or reset. The input's own condition
    // is added as a copy for a like reason: the original must outlive this expression.
    FConstList.push_back(constant.get());
    auto comparison = std::make_unique<TQLVExprNodeComparison>(expr, doEQ, std::move(field), std::move(constant), true,
                                                               FCaseInsensitive, false);
    FJoinComparisons.push_back(comparison.get());
    root->AddChild(std::move(comparison));
  }
  // The input's own condition still holds for its matches.
  if (LSavedFilter != nullptr && LSavedFilter->RootExprNode() != nullptr)
    root->AddChild(LSavedFilter->RootExprNode()->MakeCopy(expr));
  expr->SetRootExprNode(std::move(root));
}

void TQLVAOJoin::ChooseKeyIndex() {
  LKeyIndex = nullptr;
  FByteKeyColumns.clear();
  TQLVCursor* cursor = FFilterTable->Cursor();
  const TQLVIndexDefs* lookup = FFilterTable->KeyLookupIndexes();
  if (cursor == nullptr || lookup == nullptr) return;
  const std::vector<std::u16string>& names = FScanLeft ? FFieldNames2 : FFieldNames1;
  const TQLVIndexDefs& indexes = *lookup;
  // The first index that begins with a paired column wins, whichever pair that is. FKeyPair
  // remembers the pair, as only its value goes into the search key.
  for (int32_t x = 0; x < indexes.Count() && LKeyIndex == nullptr; ++x) {
    const TQLVIndexDef* index = indexes.GetIndexDef(x);
    if (index == nullptr || index->ColumnCount() == 0) continue;
    for (size_t f = 0; f < names.size(); ++f) {
      if (!SameName(index->GetIndexColumn(0).FieldName(), names[f])) continue;
      LKeyIndex = index;
      FKeyPair = f;
      break;
    }
  }
  if (LKeyIndex == nullptr) return;
  if (FKeyBuffer.Empty() || FKeyBuffer.Size() < cursor->RecordBufferSize()) FKeyBuffer = cursor->AllocateRecordBuffer();
  FTempFilterExpr->AssignCursor(cursor);
  // The statement's lock keeps the filtered table as it is for the run:
  // a key or a record met again is served from memory.
  ClearLookups();
  FFilterTable->KeepKeyRecords(true);
  PlanByteKeys();
}

void TQLVAOJoin::PlanByteKeys() {
  FByteKeyColumns.clear();
  // The input's own condition may read more than the pairs.
  if (LSavedFilter != nullptr) return;
  // All pairs or none: if one column has no slot in the scanned table's record, FByteKeyColumns
  // stays empty and lookups go by the value of the key pair instead. A byte key thus covers each
  // pair.
  std::vector<TByteKeyColumn> columns;
  for (int32_t fieldNo : FScanLeft ? FFields1 : FFields2) {
    TByteKeyColumn key;
    int32_t column = 0;
    if (StoredSource(fieldNo, column) != FScanTable || !FScanTable->ColumnSlot(column, key.Slot) ||
        key.Slot.Size <= 0)
      return;
    if (IsStringBaseFieldType(key.Slot.Type)) key.TextWidth = IsWideStringBaseFieldType(key.Slot.Type) ? 2 : 1;
    columns.push_back(key);
  }
  FByteKeyColumns = std::move(columns);
}

bool TQLVAOJoin::ByteKey(const uint8_t* record) {
  FLookupKey.clear();
  for (const TByteKeyColumn& key : FByteKeyColumns) {
    // A null in one column settles it: the record can match nothing, and the half-built key must
    // not be used.
    if (IsRecordFieldNull(record, key.Slot.NullBit)) return false;
    const uint8_t* at = record + key.Slot.Offset;
    size_t size = static_cast<size_t>(key.Slot.Size);
    // A text reads up to its terminator: the bytes after it are no part
    // of the value, and its length keeps the columns apart.
    if (key.TextWidth != 0) {
      // In a 2-byte text, 'ab' is the bytes 61 00 62 00 followed by 00 00, so the length is 4.
      // Leftover bytes behind the terminator would otherwise give equal texts different keys.
      size_t length = 0;
      while (length + key.TextWidth <= size && !(at[length] == 0 && (key.TextWidth == 1 || at[length + 1] == 0)))
        length += key.TextWidth;
      size = length;
      // Without the length, the columns 'ab', 'c' and 'a', 'bc' would both make the key 'abc'.
      FLookupKey.append(reinterpret_cast<const char*>(&size), sizeof size);
    }
    FLookupKey.append(reinterpret_cast<const char*>(at), size);
  }
  return true;
}

void TQLVAOJoin::ValueKey(const TQLVVariant& value, std::string& key) {
  // Type, length limit and bytes: values alike in all three are cast and
  // looked up alike.
  key.assign(1, static_cast<char>(value.DataType()));
  const int32_t maxLength = value.MaxStrLen();
  key.append(reinterpret_cast<const char*>(&maxLength), sizeof maxLength);
  const std::span<const uint8_t> data = value.Data();
  key.append(reinterpret_cast<const char*>(data.data()), data.size());
}

TQLVAOJoin::TKeyLookup* TQLVAOJoin::KeptLookup(size_t hash) {
  if (FKeySlots.empty()) return nullptr;
  // The slot count starts at 256 and only doubles, so it is a power of two and size - 1 works as a
  // mask. A collision moves on to the next slot, and the walk ends at a free one, marked -1. Equal
  // hashes prove nothing, hence the comparison of the whole key.
  const size_t mask = FKeySlots.size() - 1;
  for (size_t slot = hash & mask; FKeySlots[slot] >= 0; slot = (slot + 1) & mask) {
    TKeyLookup& entry = FKeyLookups[static_cast<size_t>(FKeySlots[slot])];
    if (entry.Hash == hash && entry.Key == FLookupKey) return &entry;
  }
  return nullptr;
}

void TQLVAOJoin::KeepLookup(size_t hash, const std::vector<TQLVRecordID>& records) {
  // Once full, nothing more is kept, and a new key is simply searched again each time it comes up.
  if (FKeyLookups.size() >= kMostKeptLookups) return;
  // At most half the slots taken: a look stops at a free one soon.
  if ((FKeyLookups.size() + 1) * 2 > FKeySlots.size()) {
    // With 256 slots the 129th entry makes 258 > 256 and the table grows to 512. Each entry must
    // be placed anew, because the wider mask changes its slot; the stored hash spares hashing the
    // key again.
    FKeySlots.assign(std::max<size_t>(FKeySlots.size() * 2, 256), -1);
    const size_t mask = FKeySlots.size() - 1;
    for (size_t e = 0; e < FKeyLookups.size(); ++e) {
      size_t slot = FKeyLookups[e].Hash & mask;
      while (FKeySlots[slot] >= 0) slot = (slot + 1) & mask;
      FKeySlots[slot] = static_cast<int32_t>(e);
    }
  }
  const size_t mask = FKeySlots.size() - 1;
  size_t slot = hash & mask;
  while (FKeySlots[slot] >= 0) slot = (slot + 1) & mask;
  FKeySlots[slot] = static_cast<int32_t>(FKeyLookups.size());
  // The key is taken from FLookupKey, which must still be the one `hash` was made from. No check
  // is made for an entry already there, so callers add one only after KeptLookup found none.
  FKeyLookups.push_back({hash, FLookupKey, records, {}, false});
}

void TQLVAOJoin::ClearLookups() {
  FKeyLookups.clear();
  // The slots are freed but not given back, so the next run starts with a table of the size this
  // one reached.
  std::fill(FKeySlots.begin(), FKeySlots.end(), -1);
}

// Places the filtered table on the first match of the current scanned record and answers whether
// there is one. Entries differ by plan: a byte key covers all pairs, so its entry holds the
// records that passed the filter; a value key covers only FKeyPair, so its entry holds the
// candidates the index gave, and the filter has to run over them again.
bool TQLVAOJoin::FindMatchingRecords() {
  if (FFilterTableEmpty) return false;
  // Bytes met before: the records that passed for them. The kept entries
  // are all by bytes, or all by values.
  const bool bytePlan = !FByteKeyColumns.empty();
  size_t byteHash = 0;
  bool byBytes = false;
  if (bytePlan) {
    if (const uint8_t* record = FScanTable->CurrentRecordBuffer()) {
      // Null equals nothing, not even another null.
      if (!ByteKey(record)) return false;
      byteHash = LookupHash(FLookupKey);
      if (const TKeyLookup* passed = KeptLookup(byteHash)) {
        // No filter is needed for these records, but SkipFailingCandidates still tests
        // FOnCondition, which may read columns outside the key.
        FKeySearched = true;
        FFilterTable->FollowKeyRecords(passed->Records, nullptr);
        return SkipFailingCandidates();
      }
      byBytes = true;
    }
  }
  const std::vector<int32_t>& scannedFields = FScanLeft ? FFields1 : FFields2;
  if (FJoinValue == nullptr) FJoinValue = std::make_unique<TQLVVariant>();
  bool wideText = false;
  for (size_t i = 0; i < scannedFields.size(); ++i) {
    GetFieldValue(*FJoinValue, scannedFields[i], true, true);
    // Null equals nothing, not even another null.
    if (FJoinValue->IsNull()) return false;
    if (LKeyIndex != nullptr && i == FKeyPair && !bytePlan) ValueKey(*FJoinValue, FLookupKey);
    FConstList[i]->SetDataValue(*FJoinValue, true);
    wideText = wideText || IsWideStringBaseFieldType(FJoinValue->DataType());
  }
  if (LKeyIndex != nullptr) {
    // The constants fitted to the columns anew (only a 16-bit text is
    // fitted, to an 8-bit text column); the rest of the filter's binding
    // stands.
    if (wideText)
      for (TQLVExprNodeComparison* comparison : FJoinComparisons) comparison->AdjustConstantTypes();
    // The same value makes the same key: the records it found serve again.
    const size_t hash = byBytes ? byteHash : LookupHash(FLookupKey);
    if (!bytePlan)
      if (const TKeyLookup* known = KeptLookup(hash)) {
        FKeySearched = true;
        FFilterTable->FollowKeyRecords(known->Records, FTempFilterExpr.get());
        return SkipFailingCandidates();
      }
    // A value the key column cannot hold unchanged is left to the scan.
    if (FJoinComparisons[FKeyPair]->MakeEqualityKey(*LKeyIndex, FKeyBuffer.Data())) {
      FKeySearched = true;
      // One key column is searched; the filter passed along checks the remaining pairs and the
      // input's own condition.
      FFilterTable->FindByKey(LKeyIndex->ObjectID(), FKeyBuffer.Data(), 1, FTempFilterExpr.get());
      if (!byBytes) {
        // In a byte plan without a record buffer FLookupKey does not belong to this record, so
        // nothing is kept under it.
        if (!bytePlan) KeepLookup(hash, FFilterTable->FoundKeyRecords());
        return SkipFailingCandidates();
      }
      // Those that pass are kept: the filter decides once for these bytes.
      FPassingRecords.clear();
      const std::vector<TQLVRecordID>& found = FFilterTable->FoundKeyRecords();
      if (found.size() <= 1) {
        // One candidate at most: the search stands on it where it passed.
        if (!FFilterTable->Eof()) FPassingRecords = found;
        KeepLookup(hash, FPassingRecords);
        return SkipFailingCandidates();
      }
      TQLVCursor* cursor = FFilterTable->Cursor();
      // This walk leaves the table at its end, so the passing records are followed from the start
      // afterwards. If the key finds 5 records and 2 pass, those 2 are kept, and later records
      // with the same bytes go straight to them.
      for (; !FFilterTable->Eof(); FFilterTable->Next()) FPassingRecords.push_back(cursor->CurrentRecordID());
      KeepLookup(hash, FPassingRecords);
      FFilterTable->FollowKeyRecords(FPassingRecords, nullptr);
      return SkipFailingCandidates();
    }
  }
  // Set again, so that the constants are fitted to the columns anew.
  FFilterTable->SetSQLFilter(nullptr);
  FFilterTable->SetSQLFilter(FTempFilterExpr.get());
  // Tells ReleaseJoinFilter that the input's own filter has to be put back.
  FFilterApplied = true;
  FFilterTable->DropVisibleRecords();
  FFilterTable->First();
  return SkipFailingCandidates();
}

bool TQLVAOJoin::SkipFailingCandidates() {
  // Cleared before the condition runs: it is bound to this operator, and a candidate is a row with
  // both sides present.
  FLeftAONull = false;
  FRightAONull = false;
  if (FOnCondition != nullptr)
    while (!FFilterTable->Eof() && !FOnCondition->GetResult()) FFilterTable->Next();
  return !FFilterTable->Eof();
}

void TQLVAOJoin::ReleaseJoinFilter() {
  // The cursor stood on the records found by key: put back in place.
  if (FFilterTable->EndFindByKey() && !FFilterApplied) FFilterTable->First();
  FKeySearched = false;
  if (!FFilterApplied) return;
  FFilterTable->DropVisibleRecords();
  // The cursor owns nothing it is handed: take the join filter off before
  // the input's own one goes back.
  FFilterTable->SetSQLFilter(nullptr);
  FFilterTable->SetSQLFilter(LSavedFilter);
  FFilterTable->DropVisibleRecords();
  FFilterTable->First();
  FFilterApplied = false;
}

// Runs at the start of each run, after materialization, on detaching and from the destructor, so
// it has to work before the first run and when repeated. The null table pointers see to that, and
// the tables are touched only while both inputs exist.
void TQLVAOJoin::RemoveJoinFilter() {
  if (FScanTable != nullptr && Left() != nullptr && Right() != nullptr) FScanTable->EndFindByKey();
  if (FFilterTable != nullptr && Left() != nullptr && Right() != nullptr) {
    ReleaseJoinFilter();
    FFilterTable->KeepKeyRecords(false);
    if (TQLVCursor* cursor = FFilterTable->Cursor()) cursor->SetRandomOrder(false);
  }
  FFilterApplied = false;
  FScanTable = nullptr;
  FFilterTable = nullptr;
  LSavedFilter = nullptr;
  FConstList.clear();
  FJoinComparisons.clear();
  LKeyIndex = nullptr;
  FByteKeyColumns.clear();
  FKeyBuffer.Release();
  ClearLookups();
  // Last, because until ReleaseJoinFilter has run the filtered table may still be using this
  // expression.
  FTempFilterExpr.reset();
}

void TQLVAOJoin::SetNullSide(bool filteredSideNull) {
  // A scanned left record without a match (FScanLeft and filteredSideNull both true) gives
  // leftNull = false, so the right side reads as null. Exactly one of the two flags is set here.
  const bool leftNull = FScanLeft ? !filteredSideNull : filteredSideNull;
  FLeftAONull = leftNull;
  FRightAONull = !leftNull;
}

void TQLVAOJoin::JoinFirst() {
  PrepareJoinScan();
  FFilterTable->First();
  // Measured under the input's own filter, before the join's is applied; true means that no
  // scanned record can match.
  FFilterTableEmpty = FFilterTable->Eof();
  // Only the join moves through the scanned input while it fills its
  // result: its records need not pass through the component one by one.
  if (!FScanTable->ScanInRuns()) FScanTable->First();
  FSearchingCorrespondingRecords = true;
  FScanningRestRecords = false;
  if (FJoinType == ajtFullOuter && FScanTable->Eof()) {
    StartScanningRestRecords();
    return;
  }
  SettleOnScannedRecord();
}

// Starts at the current scanned record and moves on until there is a row to show. An inner join
// skips records without a match, an outer join stops on the first one with the filtered side null.
// When the records run out, a full join goes on to the unmatched records of the other side.
void TQLVAOJoin::SettleOnScannedRecord() {
  // Nothing can match: an inner join has no row at all.
  if (FInnerJoin && FFilterTableEmpty) return;
  while (!FScanTable->Eof()) {
    if (FindMatchingRecords()) {
      if (FJoinType == ajtFullOuter) RememberMatchedRecord();
      return;
    }
    if (FOuterJoin) {
      SetNullSide(true);
      return;
    }
    // The filter stays on: the next scanned record only changes its
    // constants.
    FScanTable->Next();
  }
  if (FJoinType == ajtFullOuter) StartScanningRestRecords();
}

void TQLVAOJoin::JoinNext() {
  if (FScanningRestRecords) {
    FFilterTable->Next();
    SkipMatchedRecords();
    return;
  }
  // More matches can follow only if the current row came from one. After a row with a null side
  // the scanned table moves on directly.
  if ((FFilterApplied || FKeySearched) && !FLeftAONull && !FRightAONull) {
    FFilterTable->Next();
    if (SkipFailingCandidates()) {
      // Each match is noted, not only the first, or it would come up again among the unmatched
      // records.
      if (FJoinType == ajtFullOuter) RememberMatchedRecord();
      return;
    }
  }
  FLeftAONull = false;
  FRightAONull = false;
  FScanTable->Next();
  SettleOnScannedRecord();
}

bool TQLVAOJoin::JoinEof() {
  if (FScanningRestRecords) return FFilterTable->Eof();
  // SettleOnScannedRecord returns without moving in this case, so the scanned table may still
  // stand on a record and its Eof would not tell the end.
  if (FInnerJoin && FFilterTableEmpty) return true;
  return FScanTable->Eof();
}

void TQLVAOJoin::StartScanningRestRecords() {
  // The filter or key search of the last scanned record must go first, or the walk would see only
  // that record's candidates instead of all the input's records.
  ReleaseJoinFilter();
  FSearchingCorrespondingRecords = false;
  FScanningRestRecords = true;
  SetNullSide(false);
  FFilterTable->First();
  SkipMatchedRecords();
}

void TQLVAOJoin::SkipMatchedRecords() {
  TQLVCursor* cursor = FFilterTable->Cursor();
  if (cursor == nullptr) return;
  // What remains are the records that never made a row, including those that met the pairs but
  // failed FOnCondition.
  while (!FFilterTable->Eof() && FScannedRecords.count(RecordKey(cursor->CurrentRecordID())) > 0)
    FFilterTable->Next();
}

void TQLVAOJoin::RememberMatchedRecord() {
  if (TQLVCursor* cursor = FFilterTable->Cursor()) FScannedRecords.insert(RecordKey(cursor->CurrentRecordID()));
}

// ---- Materialization ----

bool TQLVAOJoin::FillCopiedRows() {
  // False means that nothing was stored and the rows have to be made another way; true means that
  // the result is complete. A join with FOnCondition is left out because the condition needs
  // inputs standing on their records, a full join because its matches must be remembered.
  if (FDekart || FByteKeyColumns.empty() || FOnCondition != nullptr || FJoinType == ajtFullOuter ||
      FScanTable == nullptr || FFilterTable == nullptr || FScanTable == FFilterTable)
    return false;
  for (const TByteCopy& copy : FByteCopies)
    if (copy.Source != FScanTable && copy.Source != FFilterTable) return false;
  TQLVCursor* filtered = FFilterTable->Cursor();
  if (filtered == nullptr || filtered->RecordBufferSize() <= 0) return false;
  FFilteredRecordSize = static_cast<size_t>(filtered->RecordBufferSize());
  if (FInnerJoin && FFilterTableEmpty) return true;
  // The scanned record First settled on.
  if (!FScanTable->Eof()) {
    StorePositionedRows();
    FScanTable->Next();
  }
  for (; !FScanTable->Eof(); FScanTable->Next()) {
    FLeftAONull = false;
    FRightAONull = false;
    if (const uint8_t* scanned = FScanTable->CurrentRecordBuffer()) {
      // A null in the key means no match: an outer join stores the record with a null filtered
      // side, an inner join drops it.
      if (!ByteKey(scanned)) {
        if (FOuterJoin) StoreJoinedRow(scanned, nullptr, false, nullptr);
        continue;
      }
      const TKeyLookup* kept = KeptLookup(LookupHash(FLookupKey));
      // An entry without records needs no bytes to answer. One with records but no bytes yet goes
      // on to the search below, where StorePositionedRows collects them. For scanned keys 7, 7, 9
      // the second 7 is normally served from memory, and 9 is searched.
      if (kept != nullptr && (kept->BytesKept || kept->Records.empty())) {
        if (kept->Records.empty() && FOuterJoin) StoreJoinedRow(scanned, nullptr, false, nullptr);
        // Records lie end to end in Bytes: at 64 bytes each, record 2 starts at byte 128. Entry r
        // of Records is the same record.
        for (size_t r = 0; r < kept->Records.size(); ++r)
          StoreJoinedRow(scanned, kept->Bytes.data() + r * FFilteredRecordSize, false, &kept->Records[r]);
        continue;
      }
    }
    // Bytes met first: the records found as a step finds them.
    if (!FindMatchingRecords()) {
      if (!FOuterJoin) continue;
      SetNullSide(true);
    }
    StorePositionedRows();
  }
  FLeftAONull = false;
  FRightAONull = false;
  return true;
}

void TQLVAOJoin::StorePositionedRows() {
  const uint8_t* scanned = FScanTable->CurrentRecordBuffer();
  if (FLeftAONull || FRightAONull) {
    StoreJoinedRow(scanned, nullptr, true, nullptr);
    return;
  }
  // FLookupKey is the scanned record's where it has bytes.
  TKeyLookup* kept = scanned != nullptr ? KeptLookup(LookupHash(FLookupKey)) : nullptr;
  // The bytes are collected once per key. An entry that failed to get them all earlier is cleared
  // and filled from the start.
  if (kept != nullptr && kept->BytesKept) kept = nullptr;
  if (kept != nullptr) kept->Bytes.clear();
  size_t stored = 0;
  for (; !FFilterTable->Eof(); FFilterTable->Next(), ++stored) {
    const uint8_t* record = FFilterTable->CurrentRecordBuffer();
    StoreJoinedRow(scanned, record, true, nullptr);
    if (kept != nullptr && record != nullptr) kept->Bytes.insert(kept->Bytes.end(), record, record + FFilteredRecordSize);
  }
  // Trusted later only if each kept record gave its bytes; a missing one would shift those behind
  // it away from their place in Records.
  if (kept != nullptr) kept->BytesKept = stored == kept->Records.size() && kept->Bytes.size() == stored * FFilteredRecordSize;
}

// `positioned` says that the inputs already stand on this row's records or have their null side
// set. Otherwise the row comes from kept bytes, and a null `filtered` means that there is no
// match. `filteredID` is read only when kept bytes cannot be copied and the filtered table has to
// be moved to the record.
void TQLVAOJoin::StoreJoinedRow(const uint8_t* scanned, const uint8_t* filtered, bool positioned,
                                const TQLVRecordID* filteredID) {
  FResultDataset->Insert();
  if (uint8_t* to = scanned != nullptr ? FResultDataset->InsertedRecordBuffer() : nullptr) {
    for (const TByteCopy& copy : FByteCopies) CopyColumnBytes(copy, copy.Source == FScanTable ? scanned : filtered, to);
  } else {
    // The result takes values: the inputs stand on the row's records.
    if (!positioned) {
      if (filtered == nullptr) {
        SetNullSide(true);
      } else {
        FFilterTable->FollowKeyRecords({*filteredID}, nullptr);
        FKeySearched = true;
      }
    }
    // Reads the row through this operator, which is why the null flags or the table's position
    // were set first. Flags set just for this row are cleared again below.
    StoreResultValues();
    if (!positioned) {
      FLeftAONull = false;
      FRightAONull = false;
    }
  }
  FResultDataset->Post();
}

// Binding to this operator lets FOnCondition read fields of both inputs. A parametrized join whose
// materialized data is saved skips it.
void TQLVAOJoin::Execute(bool isRootAO) {
  // Bound before the inputs run, so that they keep the columns it reads.
  if (FOnCondition != nullptr && !(FParametrized && FMaterializationDataSaved)) FOnCondition->AssignAO(this);
  TQLVRelationalAO::Execute(isRootAO);
}

void TQLVAOJoin::CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks) {
  TQLVRelationalAO::CollectExpressions(out, withFieldLinks);
  // Listed with this operator as its owner, so that whoever collects the expressions also meets
  // the fields only the ON condition reads.
  if (FOnCondition != nullptr) out.push_back({FOnCondition.get(), this});
}

void TQLVAOJoin::FinishMaterialization() {
  // The filtered input gets its own filter back before the base class finishes. The matched
  // records and the value buffer serve one run; the next one sets them up again.
  RemoveJoinFilter();
  FScannedRecords.clear();
  FJoinValue.reset();
  TQLVRelationalAO::FinishMaterialization();
}

// Also drops the pointers into the inputs' datasets, so that the destructor's own call finds
// nothing left to touch.
void TQLVAOJoin::DetachFromInputs() { RemoveJoinFilter(); }

}  // namespace qlv
