// TQLVAOJoin: the join of two input operators: cross, inner, left, right
// and full outer, on pairs of equal fields given by ON, USING or NATURAL.
//
// The join always materializes. Its streaming walks one input (the scanned
// one) and, for each scanned record, finds the matches in the other (the
// filtered one) by an equality filter on the join fields whose constants
// are the scanned record's values. Where the filtered input's table has an
// index led by a join field, its records with the scanned value as key are
// looked up in that index and the filter decides among them; otherwise
// the filter goes to the input's cursor, which scans. The construction
// asks an input for such an index when neither has one.
//
// Where the filter holds the pairs alone and the scanned join columns lie
// in the scanned record, the records that passed for a scanned record are
// kept by the bytes of its join columns: a later scanned record with the
// same bytes follows them without the filter or a value read.
//
// Phases of a run: scanning (the join filter on the filtered input, its
// constants set anew for each scanned record) -> for a full outer join,
// walking the records of the filtered input that never matched, without
// the join filter -> end. The join filter is taken off the filtered input's cursor before the
// inputs go, also after an error; a filter the input had of its own is
// kept within the join filter and given back.
//
// A null join value matches nothing: an outer join null-extends its row.
//
// An outer join evaluates the rest of its ON condition (what neither the
// pairs nor the null-supplying input's filter hold) on each candidate pair
// while it matches: a scanned record whose candidates all fail it is
// null-extended, and a full join's filtered record that passed with no
// scanned record comes back null-extended after the scan.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/sql/QLVRelationalAO.h"

namespace qlv {

class TQLVExprNodeComparison;
class TQLVExprNodeConst;
class TQLVIndexDef;
class TQLVFields;

class TQLVAOJoin : public TQLVRelationalAO {
 public:
  // Takes both inputs over. `fieldList1` and `fieldList2` hold the join
  // fields in pairs (ignored, and may be nullptr, for NATURAL and cross
  // joins). 10330 for lists of different lengths; 10331 (left list) or
  // 10332 (right list) for a field that matches no field or more than one;
  // 10333 for a join without a pair, but for an outer join by an ON
  // condition (`byOnCondition`): that one matches each scanned record with
  // every record of the other input that passes the condition; 10334 for a
  // pair whose two fields come from the same input.
  TQLVAOJoin(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> leftAO,
             std::unique_ptr<TQLVRelationalAO> rightAO, TQLVJoinType joinType, bool isNatural, bool isUsing,
             const TQLVFields* fieldList1, const TQLVFields* fieldList2, bool byOnCondition = false);
  ~TQLVAOJoin() override;

  std::optional<TQLVJoinType> JoinType() const override { return FJoinType; }
  bool OuterJoin() const { return FOuterJoin; }
  // The pairs as this operator's field numbers: entry i of the first reads
  // the left input, entry i of the second the right input.
  const std::vector<int32_t>& LeftJoinFields() const { return FFields1; }
  const std::vector<int32_t>& RightJoinFields() const { return FFields2; }
  // Which input the last run scanned (the other one was filtered).
  bool ScanLeft() const { return FScanLeft; }
  // The rest of an outer join's ON condition, over this operator's fields;
  // taken over.
  void SetOnCondition(std::unique_ptr<TQLVExpression> condition) { FOnCondition = std::move(condition); }
  void Execute(bool isRootAO) override;

  // "*" of a NATURAL or USING join without a table name shows each join
  // column once, from the left input.
  int32_t FieldExists(std::u16string_view fieldName, std::u16string_view tableName, bool unhide,
                      std::vector<int32_t>* fieldNumbers, bool unhideChildrenOnly) override;

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  // A sizing hint: cross join the product (saturating), inner join the
  // larger count when both inputs have rows, outer join the larger count.
  int64_t InternalGetRecordCount() override;
  void FinishMaterialization() override;
  // By stored bytes, with every column a byte copy from the scanned or the
  // filtered record and no rest of ON: a scanned record whose bytes were
  // met before stores its rows from its own bytes and those kept for the
  // records that passed, without moving the filtered input.
  bool FillCopiedRows() override;
  void DetachFromInputs() override;
  void CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks) override;

 private:
  void AddInputLinks(TQLVRelationalAO* input, bool rightInput);
  void LookUpJoinFields(const TQLVFields& fieldList, std::vector<int32_t>& fields, int32_t code);
  void CheckJoinPairs();
  // Gives the input to be filtered an index on its join fields when
  // neither input is a table with one.
  void RequestJoinIndex();
  void AddJoinOrderBy(bool leftInput);
  // The join field names as the result dataset of that input calls them.
  std::vector<std::u16string> JoinFieldNames(bool leftInput) const;
  bool HasUsableJoinIndex(TQLVAODataset& dataset, bool leftInput) const;
  void ChooseScanSide();
  void PrepareJoinScan();
  void BuildJoinFilter();
  // Picks the index of the filtered input that its records are looked up
  // in by key, if any.
  void ChooseKeyIndex();
  bool FindMatchingRecords();
  // Plans the match by stored bytes for the run, where it can serve.
  void PlanByteKeys();
  // The join columns of the scanned record `record` as FLookupKey; false
  // when one is null.
  bool ByteKey(const uint8_t* record);
  // The exact value as a key of FKeyLookups.
  static void ValueKey(const TQLVVariant& value, std::string& key);
  // Moves the filtered input on to the first candidate from its current
  // record that passes the rest of ON; false at its end.
  bool SkipFailingCandidates();
  void ReleaseJoinFilter();
  void JoinFirst();
  void JoinNext();
  bool JoinEof();
  // The scanned record is current: settles on its first output record, or
  // moves on to the next scanned record that has one.
  void SettleOnScannedRecord();
  void StartScanningRestRecords();
  void SkipMatchedRecords();
  void RememberMatchedRecord();
  void SetNullSide(bool filteredSideNull);
  // Stores the rows of the scanned record as the inputs stand on them (the
  // filtered input on its first candidate, or the null side set), keeping
  // the candidates' bytes in the entry of FLookupKey when it has none yet.
  void StorePositionedRows();
  // Stores one row of the scanned record `scanned` and the filtered record
  // `filtered` (nullptr: the null side). Unless `positioned`, the filtered
  // input is moved to `filteredID` first where the result takes values.
  void StoreJoinedRow(const uint8_t* scanned, const uint8_t* filtered, bool positioned,
                      const TQLVRecordID* filteredID);
  // Takes the join filter off the filtered input for good: before the
  // inputs go, at the end of a run and after a failure.
  void RemoveJoinFilter();

  bool FDekart = false;
  bool FOuterJoin = false;
  bool FInnerJoin = false;
  bool FIsNatural = false;
  bool FUsing = false;
  TQLVJoinType FJoinType = ajtInner;
  std::vector<int32_t> FFields1, FFields2;
  std::vector<std::u16string> FFieldNames1, FFieldNames2;
  std::unique_ptr<TQLVExpression> FTempFilterExpr;
  std::vector<TQLVExprNodeConst*> FConstList;  // nodes of FTempFilterExpr
  std::vector<TQLVExprNodeComparison*> FJoinComparisons;  // nodes of FTempFilterExpr
  // The lookup by key: the index (a definition of the filtered input's
  // cursor), the pair whose equality gives the key, the key's buffer.
  const TQLVIndexDef* LKeyIndex = nullptr;
  size_t FKeyPair = 0;
  TQLVMemoryBlock FKeyBuffer;
  bool FKeySearched = false;
  // The records each key value found in this run, by ValueKey; up to
  // kMostKeptLookups values. A table of open slots (entry numbers, -1:
  // free) finds them by the key's hash: one look where a node map
  // followed pointers for each scanned row.
  static constexpr size_t kMostKeptLookups = 1 << 16;
  struct TKeyLookup {
    size_t Hash;
    std::string Key;
    std::vector<TQLVRecordID> Records;
    // By stored bytes: the records' bytes, in their order, once a fill of
    // copied rows has read them all.
    std::vector<uint8_t> Bytes;
    bool BytesKept = false;
  };
  std::vector<TKeyLookup> FKeyLookups;
  std::vector<int32_t> FKeySlots;
  std::string FLookupKey;
  // The match by stored bytes: where each scanned join column lies in the
  // scanned record, and for a text its character size (0: every byte of
  // the slot counts). Empty: matched through values, FKeyLookups keeping
  // the records found by the value's key, the filter deciding among them.
  // Otherwise FKeyLookups keeps the records that passed, by ByteKey.
  struct TByteKeyColumn {
    TQLVColumnSlot Slot;
    uint8_t TextWidth = 0;
  };
  std::vector<TByteKeyColumn> FByteKeyColumns;
  std::vector<TQLVRecordID> FPassingRecords;
  size_t FFilteredRecordSize = 0;  // while filling copied rows
  // The entry kept for FLookupKey (of hash `hash`), or nullptr.
  TKeyLookup* KeptLookup(size_t hash);
  void KeepLookup(size_t hash, const std::vector<TQLVRecordID>& records);
  void ClearLookups();
  // The filter the filtered input's cursor held before the join's; given
  // back when the join filter goes.
  TQLVExpression* LSavedFilter = nullptr;
  TQLVAODataset* FScanTable = nullptr;    // not owned
  TQLVAODataset* FFilterTable = nullptr;  // not owned
  bool FScanLeft = true;
  bool FSearchingCorrespondingRecords = false;
  bool FScanningRestRecords = false;
  bool FFilterApplied = false;
  bool FFilterTableEmpty = false;
  // Full outer join: the records of the filtered input that matched.
  std::unordered_set<uint64_t> FScannedRecords;
  std::unique_ptr<TQLVVariant> FJoinValue;
  std::unique_ptr<TQLVExpression> FOnCondition;
};

}  // namespace qlv
