// TQLVAOUnion: UNION, INTERSECT and EXCEPT of two query results, each with
// or without ALL, paired by position or (CORRESPONDING) by name.
//
// UNION reads the left input, then the right one. INTERSECT and EXCEPT
// walk one input (the scanned one) and look each record up among the
// records of the other (the searched one), kept by record hash; a hash hit
// counts only when the paired values are the same (both null, or the same
// storage type and bytes), so an integer 1 and a float 1.0 differ. Without
// ALL the result is made distinct by the materialization's DISTINCT. The
// operator is always materialized.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"

namespace qlv {

class TQLVFields;

enum TQLVUnionType : uint8_t { autUnion, autIntersect, autExcept };

class TQLVAOUnion : public TQLVRelationalAO {
 public:
  // Takes both inputs over; `distinct` when ALL is absent. `fieldList` is
  // the CORRESPONDING BY list (only its field names are read) or nullptr.
  // 10337 for an empty BY list, 11985 / 11986 for an input without result
  // fields, 10339 when nothing pairs; 50530 for a pair without a common
  // type (or a non-scalar left column outside UNION without ALL), 50531 for
  // a CORRESPONDING name one input lacks, each naming the column; 50532
  // for positional inputs with different numbers of columns.
  TQLVAOUnion(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> leftAO,
              std::unique_ptr<TQLVRelationalAO> rightAO, TQLVUnionType unionType, bool isCorresponding,
              bool distinct, const TQLVFields* fieldList);
  ~TQLVAOUnion() override;

  TQLVUnionType UnionType() const { return FUnionType; }
  // Per result field: the paired field numbers in the left and the right
  // input.
  const std::vector<int32_t>& LeftFields() const { return FFields1; }
  const std::vector<int32_t>& RightFields() const { return FFields2; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override;
  // Lets the searched records go with the run.
  void FinishMaterialization() override;

 private:
  void MatchUnionFields(bool isCorresponding, const TQLVFields* fieldList);
  void AddUnionFieldPair(int32_t leftFieldNo, int32_t rightFieldNo);
  // The links read the left (or right) input from now on.
  void ShowLeftInput();
  void ShowRightInput();
  void ShowInput(bool left);
  // INTERSECT / EXCEPT: picks the scanned and searched inputs and keeps
  // the searched input's records.
  void PrepareSetOperation();
  // Whether the scanned record's values occur among the searched records;
  // INTERSECT ALL uses each searched record up once, so a record kept m
  // times on one side and n on the other qualifies min(m, n) times.
  bool IsScanRecordInSearchSet();
  void SkipToQualifiedRecord();
  void ClearSearchSet();
  // The current record of `ao` over `fields`, and its hash.
  uint32_t ReadRecord(TQLVRelationalAO& ao, const std::vector<int32_t>& fields,
                      std::vector<std::unique_ptr<TQLVVariant>>& values);

  TQLVUnionType FUnionType;
  bool FDistinct;
  std::vector<int32_t> FFields1, FFields2;
  bool FShowLeft = true;
  TQLVRelationalAO* FSearchAO = nullptr;  // not owned
  TQLVRelationalAO* FScanAO = nullptr;    // not owned
  // The searched input's records over its paired fields, and an open
  // addressing table over their record hashes (one contiguous probe per
  // lookup: the scan looks up every record of the other input).
  struct TSearchSlot {
    uint32_t Hash = 0;
    bool Used = false;
    size_t Record = 0;
  };
  std::vector<std::vector<std::unique_ptr<TQLVVariant>>> FSearchRecords;
  std::vector<uint32_t> FSearchHashes;
  std::vector<bool> FSearchRecordUsed;
  std::vector<TSearchSlot> FSearchSlots;
  int32_t FSearchShift = 0;
  size_t SearchSlotOf(uint32_t hash) const;
  std::vector<std::unique_ptr<TQLVVariant>> FScanValues;
};

}  // namespace qlv
