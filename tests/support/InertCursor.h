// A cursor whose every engine operation does nothing and answers empty:
// test doubles and benchmarks derive from it and override only what they
// exercise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/contracts/QLVCursor.h"

namespace qlv::test {

// Supplies do-nothing bodies for the cursor interface, so a derived class compiles with just the
// overrides it needs. The answers are fixed and don't depend on earlier calls: posting, deleting
// or moving changes nothing that a later query could see. The one method with an effect is
// SetDefs, which stores field definitions and a record buffer size in inherited members; call it
// before running code that reads those.
class TInertCursor : public TQLVCursor {
 public:
  void CreateTable(TQLVFieldDefs*, TQLVIndexDefs*, TQLVConstraintDefs*) override {}
  void DeleteTable(bool) override {}
  void EmptyTable() override {}
  void RenameTable(std::u16string_view) override {}
  // Reports false and leaves the string argument as the caller passed it, so there is no message
  // to read afterwards.
  bool RepairTable(std::string&, TQLVBaseSession*, TQLVConstraintDefs*) override { return false; }
  void AddForeignKey(TQLVConstraintDefForeignKey*) override {}
  void DeleteConstraint(std::u16string_view, bool, bool) override {}
  void LoadTableFromStream(TStream&) override {}
  void SaveTableToStream(TStream&, uint8_t, uint8_t, int32_t, bool, bool) override {}
  std::u16string ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) override { return {}; }
  void InternalInitFieldDefs() override {}
  void OpenTableByFieldDefs(TQLVFieldDefs*, TQLVIndexDefs*, TQLVConstraintDefs*) override {}
  void CloseTable() override {}
  void AddIndex(TQLVIndexDef*) override {}
  void DeleteIndex(std::u16string_view) override {}
  void DeleteAllIndexes() override {}
  std::u16string FindIndex(TQLVWideStringList*, TQLVWideStringList*, TQLVWideStringList*) override { return {}; }
  bool IsTemporaryTable() const override { return false; }
  bool IsMemoryTable() const override { return true; }
  // True even though GetRecordCount answers 0 and GetRecordBuffer answers grrEOF. A double that
  // serves rows should override the three together, or its answers will disagree.
  bool IsRecordExists() override { return true; }
  int64_t GetRecordCount() override { return 0; }
  // Answers grrEOF for every mode, so a loop that fetches until end of file stops at its first
  // call.
  TQLVGetRecordResult GetRecordBuffer(TQLVGetRecordMode) override { return grrEOF; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return 0; }
  void InternalEdit() override {}
  void InternalCancel(bool) override {}
  void InternalPost(bool) override {}
  void InternalDelete() override {}
  void DeleteVisibleRecords() override {}
  void UpdateVisibleRecords(TQLVWideStringList*, const std::vector<TQLVVariant*>&, bool) override {}
  void DisableRecordBitmap() override {}
  void ApplyProjection(TQLVWideStringList*, TQLVWideStringList*) override {}
  void ActivateFilters(std::u16string_view, bool, bool) override {}
  void DeactivateFilters() override {}
  bool Locate(std::u16string_view, const TQLVPlatformVariant&, bool, bool) override { return false; }
  bool FindKey(TQLVSearchCondition) override { return false; }
  void ResetRange() override {}
  void ApplyRange(uint8_t*, uint8_t*, int32_t, int32_t, bool, bool) override {}
  void SetSQLFilter(TQLVExpression*) override {}
  // Hands out no stream; a double whose test reads or writes BLOBs has to override this, since the
  // caller gets null.
  TStream* InternalCreateBlobStream(bool, int32_t, TQLVBLOBOpenMode) override { return nullptr; }
  void InternalCloseBLOB(int32_t) override {}
  TStream* CreateTableFieldBlobStream(bool, int32_t, TQLVBLOBOpenMode) override { return nullptr; }
  void CloseTableFieldBLOB(int32_t) override {}
  void ClearBLOBStreams(bool) override {}
  int64_t LastAutoincValue(int32_t) const override { return 0; }
  void SetLastAutoincValue(int64_t, int32_t) override {}
  TQLVTableState GetTableState() const override { return {}; }
  void LockTable(bool) override {}
  void UnlockTable(bool) override {}

  // Binds the cursor to field definitions its owner keeps alive.
  void SetDefs(TQLVFieldDefs* fields, TQLVFieldDefs* visible = nullptr) {
    FFieldDefs = fields;
    // Leaving out the second argument stores null here, which also drops a list set by an earlier
    // call.
    FVisibleFieldDefs = visible;
    // `fields` is dereferenced, so it must not be null. The size is taken once, at this call;
    // after changing the definitions, call SetDefs again to refresh it.
    FRecordBufferSize = fields->GetMemoryRecordBufferSize();
  }
};

}  // namespace qlv::test
