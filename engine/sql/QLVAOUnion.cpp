/*
 * Combines the rows of two input operators into one stream for UNION, INTERSECT and EXCEPT.
 * Construction pairs the inputs' columns into FFields1 and FFields2, parallel lists that later
 * reading goes by, while the result's field links point at whichever input is being shown. UNION
 * streams the left input to its end, then the right. The other two read one input whole into a
 * hash table in memory and scan the other, letting a record through or skipping it by whether the
 * table holds its match. InternalFirst must run before InternalNext, since it positions both
 * inputs and builds the table.
 */
#include "engine/sql/QLVAOUnion.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVFields.h"
#include "engine/sql/QLVRecordComparison.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/values/QLVValueConvert.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

bool SameName(std::u16string_view a, std::u16string_view b) { return CompareWideStrings(a, b, false) == 0; }

// An operator's class name without its namespace, for error texts.
std::string OperatorClassName(const TQLVRelationalAO& ao) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(ao).name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : typeid(ao).name();
  // The demangler allocates its result with malloc, so it is freed here, after the copy into
  // `name`; on failure the pointer is null and free does nothing.
  std::free(demangled);
  const size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// Keeps the low 32 bits of the address as eight hex digits, so 0x7F12ABCD0010 gives ABCD0010. It
// helps tell operators apart in an error text but is not a unique key on a 64-bit platform.
std::string Identity(const void* object) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(object)));
  return text;
}

// The first visible field of `ao` whose result name is `name` (case
// ignored); -1 when none.
int32_t FindVisibleField(const TQLVRelationalAO& ao, std::u16string_view name) {
  for (int32_t i = 0; i < ao.FieldCount(); ++i)
    if (!ao.FieldLink(i).IsHidden && SameName(ao.GetResultFieldName(i), name)) return i;
  return -1;
}

// The result field of `ao` named exactly `name`; -1 when none.
int32_t FindResultField(const TQLVRelationalAO& ao, std::u16string_view name) {
  for (int32_t j = 0; j < ao.ResultFieldCount(); ++j) {
    const int32_t fieldNo = ao.ResultFieldsOrder()[static_cast<size_t>(j)];
    if (ao.GetResultFieldName(fieldNo) == name) return fieldNo;
  }
  return -1;
}

}  // namespace

TQLVAOUnion::TQLVAOUnion(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> leftAO,
                         std::unique_ptr<TQLVRelationalAO> rightAO, TQLVUnionType unionType, bool isCorresponding,
                         bool distinct, const TQLVFields* fieldList)
    : TQLVRelationalAO(session, params, std::move(leftAO), std::move(rightAO), u"", u""),
      FUnionType(unionType),
      FDistinct(distinct) {
  // FUnionType and FDistinct are already set here, which matters because the pairing reads both
  // when it checks column types.
  MatchUnionFields(isCorresponding, fieldList);
  if (distinct) ApplyDistinct();
}

TQLVAOUnion::~TQLVAOUnion() = default;

// Pairs columns in one of three ways: by the names in `fieldList` when there is one, whatever
// `isCorresponding` says; by equal result names; or by position. The result's columns follow the
// order of the list, or else that of the left input.
void TQLVAOUnion::MatchUnionFields(bool isCorresponding, const TQLVFields* fieldList) {
  TQLVRelationalAO& left = *Left();
  TQLVRelationalAO& right = *Right();
  if (fieldList != nullptr) {
    if (fieldList->ItemCount() == 0) RaiseQLV(10337, msg::SEmptyFieldList, {0});
    for (const TQLVSelectListItem& item : *fieldList) {
      // A name one side lacks would silently drop a column the statement
      // asked for.
      const int32_t a = FindVisibleField(left, item.FieldName);
      const int32_t b = FindVisibleField(right, item.FieldName);
      if (a < 0 || b < 0) RaiseQLV(50531, msg::SCorrespondingColumnMissing, {item.FieldName});
      FResultFieldsOrder.push_back(static_cast<int32_t>(FResultFieldsOrder.size()));
      AddUnionFieldPair(a, b);
    }
  } else {
    if (left.ResultFieldCount() == 0)
      RaiseQLV(11985, msg::SUnionLeftInputWithoutFields,
               {static_cast<int32_t>(FUnionType), "TQLVAOUnion", OperatorClassName(left), Identity(&left)});
    if (right.ResultFieldCount() == 0)
      RaiseQLV(11986, msg::SUnionRightInputWithoutFields,
               {static_cast<int32_t>(FUnionType), "TQLVAOUnion", OperatorClassName(right), Identity(&right)});
    // Columns beyond the shorter input, or names one input lacks, would
    // vanish from the result unseen.
    if (isCorresponding) {
      // Both directions are checked. With left columns A, B and right columns A, B, C, the left's
      // names are all found and only the right's pass reports C. It also means that the lookup by
      // name further down cannot return -1.
      for (const TQLVRelationalAO* input : {&left, &right})
        for (int32_t j = 0; j < input->ResultFieldCount(); ++j) {
          const std::u16string name = input->GetResultFieldName(input->ResultFieldsOrder()[static_cast<size_t>(j)]);
          if (FindResultField(input == &left ? right : left, name) < 0)
            RaiseQLV(50531, msg::SCorrespondingColumnMissing, {name});
        }
    } else if (left.ResultFieldCount() != right.ResultFieldCount()) {
      RaiseQLV(50532, msg::SSetOperationColumnCounts, {left.ResultFieldCount(), right.ResultFieldCount()});
    }
    for (int32_t i = 0; i < left.ResultFieldCount(); ++i) {
      const int32_t a = left.ResultFieldsOrder()[static_cast<size_t>(i)];
      const int32_t b = isCorresponding ? FindResultField(right, left.GetResultFieldName(a))
                                        : right.ResultFieldsOrder()[static_cast<size_t>(i)];
      FResultFieldsOrder.push_back(i);
      AddUnionFieldPair(a, b);
    }
  }
  if (FFields1.size() != FFields2.size())
    RaiseQLV(10338, msg::SDifferentListsLength,
             {static_cast<int32_t>(FFields1.size()), static_cast<int32_t>(FFields2.size())});
  if (FFields1.empty()) RaiseQLV(10339, msg::SEmptyFieldList, {0});
  FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
}

// Adds one result column and its entry in both field lists together, so that position i means the
// same column in the links, FFields1 and FFields2. The column takes its name and type from the
// left input.
void TQLVAOUnion::AddUnionFieldPair(int32_t leftFieldNo, int32_t rightFieldNo) {
  TQLVRelationalAO& left = *Left();
  TQLVRelationalAO& right = *Right();
  const TQLVFieldLink& a = left.FieldLink(leftFieldNo);
  const TQLVFieldLink& b = right.FieldLink(rightFieldNo);
  const std::u16string name = left.GetResultFieldName(leftFieldNo);
  // A pair that cannot meet would otherwise vanish from the result.
  const bool common = GetCommonBaseFieldType(AdvancedToBaseFieldType(a.FieldType),
                                             AdvancedToBaseFieldType(b.FieldType)) != bftUnknown;
  const bool comparable = (FUnionType == autUnion && FDistinct) || IsScalarAdvancedFieldType(a.FieldType);
  if (!common || !comparable) RaiseQLV(50530, msg::SSetOperationColumnType, {name});
  TQLVFieldLink link;
  link.FieldName = name;
  link.DisplayName = name;
  link.OriginalFieldName = name;
  link.TableName = a.TableName;
  link.TableAlias = a.TableAlias;
  link.TableNameHidden = a.TableNameHidden;
  link.FieldType = a.FieldType;
  // The wider of the two sizes is taken so that values of either input fit: sizes 10 and 20 give
  // 20.
  link.FieldSize = std::max(a.FieldSize, b.FieldSize);
  link.FieldPrecision = std::max(a.FieldPrecision, b.FieldPrecision);
  link.BLOBBlockSize = std::max(a.BLOBBlockSize, b.BLOBBlockSize);
  link.BLOBCompressionAlgorithm = a.BLOBCompressionAlgorithm;
  link.BLOBCompressionMode = a.BLOBCompressionMode;
  link.AO = &left;
  link.FieldNo = leftFieldNo;
  AddField(std::move(link));
  FFields1.push_back(leftFieldNo);
  FFields2.push_back(rightFieldNo);
}

void TQLVAOUnion::ShowLeftInput() { ShowInput(true); }

void TQLVAOUnion::ShowRightInput() { ShowInput(false); }

// Redirects each result link to the chosen input without moving a cursor. It relies on link i
// having been added together with entry i of the field lists.
void TQLVAOUnion::ShowInput(bool left) {
  FShowLeft = left;
  const std::vector<int32_t>& fields = left ? FFields1 : FFields2;
  for (size_t i = 0; i < fields.size(); ++i) {
    TQLVFieldLink& link = MutableFieldLink(static_cast<int32_t>(i));
    link.AO = left ? Left() : Right();
    link.FieldNo = fields[i];
  }
}

// ---- Streaming ----

void TQLVAOUnion::InternalFirst() {
  Left()->First();
  Right()->First();
  if (FUnionType == autUnion) {
    if (Left()->ReadEof())
      ShowRightInput();
    else
      ShowLeftInput();
    return;
  }
  PrepareSetOperation();
  // An INTERSECT with an empty search set is at its end already; without this test every scanned
  // record would be read just to be skipped.
  if (!InternalGetEof()) SkipToQualifiedRecord();
}

void TQLVAOUnion::InternalNext() {
  if (InternalGetEof()) return;
  if (FUnionType == autUnion) {
    TQLVRelationalAO& shown = FShowLeft ? *Left() : *Right();
    shown.Next();
    // The right input still stands on the first record InternalFirst gave it, so switching the
    // links is enough and no row is lost.
    if (FShowLeft && Left()->ReadEof() && !Right()->ReadEof()) ShowRightInput();
    return;
  }
  FScanAO->Next();
  SkipToQualifiedRecord();
}

bool TQLVAOUnion::InternalGetEof() {
  if (FUnionType == autUnion) return Left()->ReadEof() && Right()->ReadEof();
  if (FScanAO == nullptr || FScanAO->ReadEof()) return true;
  // Nothing can match an empty search set, so INTERSECT ends at once, while EXCEPT goes on and
  // returns every scanned record.
  return FUnionType == autIntersect && FSearchRecords.empty();
}

// Reads the listed fields of the current record into `values`, reusing variants already there, and
// returns their combined hash. The field's position goes into the hash, so both inputs must be
// read in paired order, and values that SameRowValue calls equal must hash alike to be found.
uint32_t TQLVAOUnion::ReadRecord(TQLVRelationalAO& ao, const std::vector<int32_t>& fields,
                                 std::vector<std::unique_ptr<TQLVVariant>>& values) {
  values.resize(fields.size());
  uint32_t hash = 0;
  for (size_t j = 0; j < fields.size(); ++j) {
    if (values[j] == nullptr) values[j] = std::make_unique<TQLVVariant>();
    ao.GetFieldValue(*values[j], fields[j], true, false);
    const uint32_t fieldHash = RowValueHash(*values[j]);
    hash = j == 0 ? fieldHash : CombineHash32(hash, fieldHash, static_cast<uint8_t>(j));
  }
  return hash;
}

void TQLVAOUnion::PrepareSetOperation() {
  // EXCEPT has to scan the left input, whose records it returns. INTERSECT may scan either, so it
  // stores the input with fewer records: of 1000 left and 10 right, the 10 are stored. On equal
  // counts the right is scanned.
  const bool scanLeft = FUnionType == autExcept || Right()->GetRecordCount() < Left()->GetRecordCount();
  FScanAO = scanLeft ? Left() : Right();
  FSearchAO = scanLeft ? Right() : Left();
  // This also sets FShowLeft, by which IsScanRecordInSearchSet picks the scanned input's fields,
  // so it must agree with FScanAO.
  ShowInput(scanLeft);
  const std::vector<int32_t>& searchFields = scanLeft ? FFields2 : FFields1;
  ClearSearchSet();
  for (FSearchAO->First(); !FSearchAO->ReadEof(); FSearchAO->Next()) {
    std::vector<std::unique_ptr<TQLVVariant>> values;
    FSearchHashes.push_back(ReadRecord(*FSearchAO, searchFields, values));
    FSearchRecords.push_back(std::move(values));
  }
  FSearchRecordUsed.assign(FSearchRecords.size(), false);
  // At most half the slots in use keeps the probe runs short.
  FSearchShift = 32;
  // Each doubling lowers the shift by one, so the slot count stays 2 to the power of 32 -
  // FSearchShift. Three records need 8 slots: the shift ends at 29 and the top three bits of the
  // product number slots 0 to 7. Some slot always stays unused, which is what ends a probe.
  size_t slots = 1;
  while (slots < 2 * FSearchRecords.size() + 2) {
    slots *= 2;
    --FSearchShift;
  }
  FSearchSlots.assign(slots, TSearchSlot());
  // Equal records each get a slot of their own further along the run, so that INTERSECT without
  // DISTINCT can use them up one at a time.
  for (size_t r = 0; r < FSearchRecords.size(); ++r) {
    size_t slot = SearchSlotOf(FSearchHashes[r]);
    while (FSearchSlots[slot].Used) slot = (slot + 1) & (slots - 1);
    FSearchSlots[slot] = {FSearchHashes[r], true, r};
  }
}

size_t TQLVAOUnion::SearchSlotOf(uint32_t hash) const {
  // Multiplying spreads every bit of the hash into the slot number.
  return FSearchShift >= 32 ? 0 : static_cast<size_t>((hash * 2654435769u) >> FSearchShift);
}

bool TQLVAOUnion::IsScanRecordInSearchSet() {
  // Beyond saving time, this keeps the probe below off a slot table that has been cleared, where
  // the mask would wrap round.
  if (FSearchRecords.empty()) return false;
  const uint32_t hash = ReadRecord(*FScanAO, FShowLeft ? FFields1 : FFields2, FScanValues);
  // Without DISTINCT, a stored record vouches for one scanned record only. Left 5, 5, 5 against
  // right 5, 5 stores the two right records; the first two scanned rows each use one up, and the
  // third finds both used and is skipped.
  const bool useUp = FUnionType == autIntersect && !FDistinct;
  const size_t mask = FSearchSlots.size() - 1;
  for (size_t slot = SearchSlotOf(hash); FSearchSlots[slot].Used; slot = (slot + 1) & mask) {
    const TSearchSlot& entry = FSearchSlots[slot];
    // A different hash or a used record does not end the search, since a match may lie further
    // along the run; an unused slot does.
    if (entry.Hash != hash || (useUp && FSearchRecordUsed[entry.Record])) continue;
    const std::vector<std::unique_ptr<TQLVVariant>>& candidate = FSearchRecords[entry.Record];
    bool same = true;
    for (size_t j = 0; j < candidate.size() && same; ++j) same = SameRowValue(*FScanValues[j], *candidate[j]);
    if (!same) continue;
    if (useUp) FSearchRecordUsed[entry.Record] = true;
    return true;
  }
  return false;
}

void TQLVAOUnion::ClearSearchSet() {
  FSearchRecords.clear();
  FSearchHashes.clear();
  FSearchRecordUsed.clear();
  FSearchSlots.clear();
  FScanValues.clear();
}

// Frees the stored records once the result is filled. With FScanAO null, INTERSECT and EXCEPT
// report their end until InternalFirst prepares them again.
void TQLVAOUnion::FinishMaterialization() {
  ClearSearchSet();
  FScanAO = nullptr;
  FSearchAO = nullptr;
  TQLVRelationalAO::FinishMaterialization();
}

// Stays on the current record if it qualifies, so InternalNext has to step first. EXCEPT of left
// 1, 2, 3 and right 2 stops at 1, then steps to 2, skips it and stops at 3.
void TQLVAOUnion::SkipToQualifiedRecord() {
  const bool wanted = FUnionType == autIntersect;
  while (!FScanAO->ReadEof() && IsScanRecordInSearchSet() != wanted) FScanAO->Next();
}

}  // namespace qlv
