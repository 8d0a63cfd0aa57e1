// The index definitions of a table.
//
// Stream: Count (Int32; read 10159 / write 10343) of the definitions that
// are not temporary, then those definitions in collection order
// (QLVIndexDef.h). Temporary indexes live only as long as the table object.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVMetaObjectDefs.h"

namespace qlv {

class TQLVWideStringList;

class TQLVIndexDefs : public TQLVMetaObjectDefs {
 public:
  void LoadFromStream(TStream& stream) override { LoadItems(stream); }
  void SaveToStream(TStream& stream) const override;

  virtual TQLVIndexDef* GetIndexDef(int32_t index) const { return static_cast<TQLVIndexDef*>(GetDef(index)); }
  virtual void SetIndexDef(int32_t index, std::unique_ptr<TQLVIndexDef> value) { SetDef(index, std::move(value)); }
  TQLVIndexDef* AddCreated() { return static_cast<TQLVIndexDef*>(InternalAddCreated()); }
  TQLVIndexDef* GetIndexDefByName(std::u16string_view name) const {
    return static_cast<TQLVIndexDef*>(GetDefByName(name));
  }
  // The first primary index, or nullptr.
  TQLVIndexDef* FindPrimaryIndex() const;

  // The ObjectID of the first index, in collection order, with at least as
  // many columns as `fieldNames` has lines whose leading columns match line
  // by line: names equal upper-cased; "ASC" / "DESC" (exactly) demand the
  // direction and "CASE" / "NO_CASE" the case sensitivity, any other text
  // leaves it open. -1 when none. Null lists raise 10389, 10390, 10391 (in
  // argument order); counts differing from fieldNames' raise 10276
  // (directions) or 10277 (case sensitivity).
  int32_t FindIndex(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                    const TQLVWideStringList* caseSensitivityList) const;
  bool IsIndexExists(const TQLVWideStringList* fieldNames, const TQLVWideStringList* ascDescList,
                     const TQLVWideStringList* caseSensitivityList) const {
    return FindIndex(fieldNames, ascDescList, caseSensitivityList) != -1;
  }

 protected:
  std::unique_ptr<TQLVMetaObjectDef> CreateItem() const override { return std::make_unique<TQLVIndexDef>(); }
  const char* ClassName() const override { return "TQLVIndexDefs"; }
};

}  // namespace qlv
