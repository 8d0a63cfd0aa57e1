// The constraint definitions of a table.
//
// Stream (little-endian; read / write codes):
//
//   width  field                                        codes
//   4      Count (Int32)                                10159 / 10158
//   then per definition:
//   1      its TQLVConstraintType: 0 PK, 1 FK, 2 UNIQUE, 10220 / 10219
//          3 NOT NULL, 4 CHECK, 5 FK with actions
//   var    the definition (QLVConstraintDef.h)
//
// Any other type byte raises 30316 "Unknown Constraint Type: '<byte>'".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/schema/QLVConstraintDef.h"
#include "engine/schema/QLVMetaObjectDefs.h"

namespace qlv {

class TQLVConstraintDefs : public TQLVMetaObjectDefs {
 public:
  // Clears both flags too.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  // Clears, then copies each definition through the add operation of its
  // type (no duplicate-name check); an unknown type raises 30035.
  void Assign(const TQLVMetaObjectDefs& source) override;
  // Recomputes both flags from what is left.
  void Delete(int32_t index) override;
  // Clears both flags too.
  void Clear() override;

  TQLVConstraintDef* GetDef(int32_t index) const {
    return static_cast<TQLVConstraintDef*>(TQLVMetaObjectDefs::GetDef(index));
  }
  // Append a new definition of that kind and answer it.
  TQLVConstraintDefNotNull* AddNotNull();
  TQLVConstraintDefCheck* AddCheck();
  TQLVConstraintDefPrimary* AddPK();
  TQLVConstraintDefUnique* AddUnique();
  TQLVConstraintDefForeignKey* AddFK();              // sets FForeignKeysExists
  TQLVConstraintDefForeignKeyAction* AddFKAction();  // sets FForeignKeysActionsExists

  // Some FK-with-actions definition whose update (delete) action is not
  // cfkaNoAction.
  bool ForeignKeysActionsUpdateExists() const;
  bool ForeignKeysActionsDeleteExists() const;

  // Removes (and frees) every foreign key, with or without actions, keeping
  // the order of the rest; the plain foreign keys are first copied into
  // `dest` when it is given.
  void ExtractForeignKeys(TQLVConstraintDefs* dest);

  bool FForeignKeysExists = false;
  bool FForeignKeysActionsExists = false;

 protected:
  const char* ClassName() const override { return "TQLVConstraintDefs"; }

 private:
  // A new definition of `type` appended through its add operation; nullptr
  // for a type that has none.
  TQLVConstraintDef* AddByType(TQLVConstraintType type);
  // Sets the flag a definition of `type` stands for.
  void NoteType(TQLVConstraintType type);
  void RecalcFlags();
};

}  // namespace qlv
