/*
 * Adapts a table component to the scratch table interface that the engine's expression code works
 * with. Nearly each call passes straight to one owned TQLVTable; what is added here is the
 * conversion between view and string types, the building of index definitions and the handling of
 * key values. A caller names the table and defines its fields and indexes before CreateTable, then
 * opens it and reads, inserts or seeks through the same object.
 */
#include "engine/sql/QLVComponentScratchTable.h"

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVTable.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

class TComponentScratchTable final : public TQLVScratchTable {
 public:
  void SetSessionName(std::string_view name) override { FTable.SetSessionName(std::string(name)); }
  void SetDatabaseName(std::string_view name) override { FTable.SetDatabaseName(std::string(name)); }
  void SetTableName(std::u16string_view name) override { FTable.SetTableName(std::u16string(name)); }
  void SetInMemory(bool value) override { FTable.SetInMemory(value); }
  void SetTemporary(bool value) override { FTable.SetTemporary(value); }
  void SetReadOnly(bool value) override { FTable.SetReadOnly(value); }
  bool GetExists() override { return FTable.Exists(); }

  // Field and index definitions are held separately by the component, so both are emptied;
  // otherwise indexes of an earlier layout would be carried into the next CreateTable.
  void ClearDefinitions() override {
    FTable.ClearDefinitions();
    FTable.IndexDefs().Clear();
  }
  void AddFieldDef(std::u16string_view name, TQLVAdvancedFieldType dataType, int32_t size) override {
    FTable.AdvFieldDefs().Add(name, dataType, size, false);
  }
  // When the field is unknown, dataType keeps what the caller had in it, so only the result tells
  // whether it was filled.
  bool FindFieldDef(std::u16string_view name, TQLVAdvancedFieldType& dataType) override {
    const TQLVAdvFieldDef* def = FTable.AdvFieldDefs().Find(name);
    if (def == nullptr) return false;
    dataType = def->DataType;
    return true;
  }
  // The field is listed a second time as the descending one: field F with descending set gives
  // "F", "F" and ixDescending, without it "F", an empty string and 0.
  void AddIndexDef(std::u16string_view name, std::u16string_view fieldName, bool descending) override {
    const std::string field = WideToAnsi(fieldName);
    FTable.IndexDefs().Add(
        {WideToAnsi(name), field, descending ? field : std::string(), "", static_cast<uint8_t>(descending ? ixDescending : 0)});
  }
  void CreateTable() override { FTable.CreateTable(); }
  void SetIndexName(std::u16string_view name) override { FTable.SetIndexName(std::u16string(name)); }

  void Open() override { FTable.Open(); }
  void Close() override { FTable.Close(); }
  void First() override { FTable.First(); }
  void Next() override { FTable.Next(); }
  bool Eof() override { return FTable.Eof(); }
  bool IsEmpty() override { return FTable.IsEmpty(); }
  void SetKey() override { FTable.SetKey(); }
  bool GotoKey() override { return FTable.GotoKey(); }
  void Insert() override { FTable.Insert(); }
  void Post() override { FTable.Post(); }
  void GetFieldValue(TQLVVariant& value, int32_t index) override { FTable.GetFieldValue(value, index, false, true); }
  void SetFieldValue(const TQLVVariant& value, int32_t fieldNo) override {
    // The component casts the value it is given in place.
    TQLVVariant copy;
    // Working on a local copy keeps the caller's const value unchanged by that cast.
    copy.Assign(&value, true);
    FTable.SetFieldValue(copy, fieldNo, false);
    // A key field written so marks the key as a field's own write does.
    if (FTable.State() == dsSetKey)
      FTable.DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FTable.Fields().at(static_cast<size_t>(fieldNo))));
  }
  int64_t LastAutoincValue(std::u16string_view fieldName) override {
    return FTable.LastAutoincValue(WideToAnsi(fieldName));
  }

 private:
  TQLVTable FTable;
};

}  // namespace

// Each call builds a separate table object, owned by the caller.
std::unique_ptr<TQLVScratchTable> CreateComponentScratchTable() { return std::make_unique<TComponentScratchTable>(); }

}  // namespace qlv
