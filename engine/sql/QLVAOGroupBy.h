// TQLVAOGroupBy: GROUP BY, aggregates and HAVING over one input.
//
// The input is asked to arrive sorted ascending and case-sensitively on the
// group fields, so that a group is a run of consecutive records with equal
// values (two nulls are equal); the operator yields one record per run.
// Without group fields the whole input is one group, and an empty input
// still yields one record of aggregates over nothing. HAVING is this
// operator's filter, checked after a group's aggregates are complete. The
// operator always materializes.
//
// While a group is read out, the input already stands on the first record
// of the next group: the group fields are answered from the values kept for
// the group, and a plain field that is no group field can only be read
// inside an aggregate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"

namespace qlv {

class TQLVFields;

class TQLVAOGroupBy : public TQLVRelationalAO {
 public:
  // `fieldList` is the GROUP BY list (nullptr or empty: one group). 10343
  // for a group field that matches no input field or several.
  TQLVAOGroupBy(TQLVBaseSession* session, TQLVSQLParams* params, std::unique_ptr<TQLVRelationalAO> child,
                const TQLVFields* fieldList);
  ~TQLVAOGroupBy() override;

  // DISTINCT is ignored: groups are distinct already. 10342 for a plain
  // select item that is no group field.
  void SetResultFields(std::vector<TQLVSelectListItem>& fieldRefs, bool distinct) override;
  void GetFieldValue(TQLVVariant& value, int32_t fieldNo, bool copy, bool accessToHidden) override;
  // Tells the input, before its first run, which of its fields are read.
  void Execute(bool isRootAO) override;

  // The single result field needs only the input's record count.
  bool RecordCountOnly() const { return FRecordCountOnly; }
  // That field is COUNT(*) itself: no input record is read.
  bool CountAllOnly() const { return FCountAllOnly; }

 protected:
  void InternalFirst() override;
  void InternalNext() override;
  bool InternalGetEof() override { return FEof; }
  int64_t InternalGetRecordCount() override;
  void FinishMaterialization() override;

 private:
  void InitAggregates();
  void AccumulateAggregates(int32_t increment);
  // Reads the group fields of the input's current record; with `takeOnly`
  // they become the group's values, else they are only compared with
  // them. Answers whether any differs.
  bool ReadGroupValues(bool takeOnly);
  // From the first record of a group (current in the input) to the first
  // record of the next one, or the end.
  void ComputeGroup();
  bool CheckFieldInGroupBy(const TQLVSelectListItem& item) const;
  // The input's fields read by the group fields, the aggregates, HAVING
  // and the select list; empty when some expression reads in a way not
  // followed here (a sub-query, a field bound elsewhere).
  std::vector<int32_t> InputFieldsRead();
  // The position of `fieldNo` among the group fields; -1 when it is none.
  int32_t GroupFieldIndex(int32_t fieldNo) const;

  bool FAllFields = true;
  std::vector<int32_t> FFields;
  std::vector<std::unique_ptr<TQLVVariant>> FValues;
  std::unique_ptr<TQLVVariant> FReadValue = std::make_unique<TQLVVariant>();
  bool FEof = true;
  bool FRecordCountOnly = false;
  bool FCountAllOnly = false;
  // Aggregates are reading the input's current record.
  bool FAccumulating = false;
  bool FCountAccumulated = false;
};

}  // namespace qlv
