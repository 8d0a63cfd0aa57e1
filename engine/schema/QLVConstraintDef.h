// Constraint definitions: NOT NULL, CHECK, UNIQUE, PRIMARY KEY and foreign
// keys (with or without referential actions).
//
// A constraint writes no type byte of its own (its collection writes it, see
// QLVConstraintDefs.h). After the base part (name, ObjectID;
// QLVMetaObjectDef.h) each kind continues with (read / write code):
//
//   NotNull        4    ColumnObjectID           10251 / 10242
//                  4+n  ColumnName               10256 / 10247
//   Check          4    ColumnObjectID           10232 / 10229
//                  4+n  ColumnName               10237 / 10225
//                  var  MinValue, MaxValue       value streams (QLVVariant.h)
//   Unique, PK     4    IndexObjectID            30317 / 30318
//                  4+n  IndexName                30396 / 30400
//                  4    column count             30309 / 30394
//                  per column:
//                  4    ColumnObjectID           30310 / 30395
//                  4+n  ColumnName               30311 / 30397
//   FKAction, FK   4+n  ReferencedTableName      11398 / 11408
//                  4    ReferencedTableObjectID  11400 / 11410
//                  4+n  ReferencedFKName         11439 / 11436
//                  4    ReferencedFKObjectID     11441 / 11438
//                  1    DeleteAction             11402 / 11412
//                  1    UpdateAction             11403 / 11413
//                  1    MatchType                11401 / 11411
//                  4    column count             11404 / 11414
//                  per column:
//                  4    ColumnObjectID           11405 / 11415
//                  4+n  ColumnName               11406 / 11416
//
// Wide strings are an Int32 byte count and UTF-16LE bytes. A reader refuses a
// negative column count, or one larger than the stream could hold (8 bytes
// at least a column), and action or match bytes outside their enumerations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

// Stored as the type byte of the constraint collection's stream.
enum TQLVConstraintType : uint8_t { ctPK, ctFK, ctUnique, ctNotNull, ctCheck, ctFKAction };

enum TQLVConstraintForeignKeyAction : uint8_t { cfkaDefault, cfkaCascade, cfkaSetNull, cfkaSetDefault, cfkaNoAction };

enum TQLVConstraintForeignKeyMatchType : uint8_t { cfkmtDefault, cfkmtFull, cfkmtPartial };

struct TQLVConstraintColumn {
  std::u16string ColumnName;
  int32_t ColumnObjectID = 0;
  friend bool operator==(const TQLVConstraintColumn&, const TQLVConstraintColumn&) = default;
};

class TQLVConstraintDef : public TQLVMetaObjectDef {
 public:
  // Copies the base part, and the constraint type when the source is of the
  // same class (a primary key from a unique key and back, a foreign key from
  // one with actions and back); a definition never takes the type of
  // another class.
  void Assign(const TQLVMetaObjectDef& source) override;
  TQLVConstraintType ConstraintType() const { return FConstraintType; }

 protected:
  explicit TQLVConstraintDef(TQLVConstraintType type) : FConstraintType(type) {}
  TQLVConstraintType FConstraintType;
};

// NOT NULL and CHECK keep what a record check reads (the column's object ID
// and the bounds) behind setters, so that no change of them can bypass the
// collection's edition.
class TQLVConstraintDefNotNull : public TQLVConstraintDef {
 public:
  TQLVConstraintDefNotNull();
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  void SetNames(std::u16string_view columnName) { FColumnName.assign(columnName); }

  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t id);

  std::u16string FColumnName;

 private:
  int32_t FColumnObjectID = 0;
};

class TQLVConstraintDefCheck : public TQLVConstraintDef {
 public:
  TQLVConstraintDefCheck();
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;
  void SetNames(std::u16string_view columnName) { FColumnName.assign(columnName); }

  int32_t ColumnObjectID() const { return FColumnObjectID; }
  void SetColumnObjectID(int32_t id);
  // Both inclusive; a null bound is not tested. The setters copy the value,
  // so a bound never depends on bytes outside the definition.
  const TQLVVariant& MinValue() const { return FMinValue; }
  const TQLVVariant& MaxValue() const { return FMaxValue; }
  void SetMinValue(const TQLVVariant& value);
  void SetMaxValue(const TQLVVariant& value);

  std::u16string FColumnName;

 private:
  int32_t FColumnObjectID = 0;
  TQLVVariant FMinValue;
  TQLVVariant FMaxValue;
};

class TQLVConstraintDefUnique : public TQLVConstraintDef {
 public:
  TQLVConstraintDefUnique() : TQLVConstraintDefUnique(ctUnique) {}
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::u16string FIndexName;
  int32_t FIndexObjectID = 0;
  std::vector<TQLVConstraintColumn> Columns;

 protected:
  explicit TQLVConstraintDefUnique(TQLVConstraintType type);
};

class TQLVConstraintDefPrimary : public TQLVConstraintDefUnique {
 public:
  TQLVConstraintDefPrimary() : TQLVConstraintDefUnique(ctPK) {}
};

class TQLVConstraintDefForeignKeyAction : public TQLVConstraintDef {
 public:
  TQLVConstraintDefForeignKeyAction() : TQLVConstraintDefForeignKeyAction(ctFKAction) {}
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  std::u16string FReferencedTableName;
  int32_t FReferencedTableObjectID = 0;
  std::u16string FReferencedFKName;
  int32_t FReferencedFKObjectID = 0;
  TQLVConstraintForeignKeyAction FDeleteAction = cfkaDefault;
  TQLVConstraintForeignKeyAction FUpdateAction = cfkaDefault;
  TQLVConstraintForeignKeyMatchType FMatchType = cfkmtDefault;
  std::vector<TQLVConstraintColumn> Columns;

 protected:
  explicit TQLVConstraintDefForeignKeyAction(TQLVConstraintType type);
};

class TQLVConstraintDefForeignKey : public TQLVConstraintDefForeignKeyAction {
 public:
  TQLVConstraintDefForeignKey() : TQLVConstraintDefForeignKeyAction(ctFK) {}
};

}  // namespace qlv
