// A view definition: the SELECT text, comment, check option, the objects the
// view reads (with their name hashes) and the view's column names.
//
// Stream form, after the base part (name, ObjectID; QLVMetaObjectDef.h):
//
//   width  field                                   read / write code
//   4+n    SelectStatement (wide string)           12555 / 12558
//   4+n    Comment (wide string)                   12576 / 12559
//   1      WithCheckOption: 0xFF true, 0 false;    12556 / 12575
//          any non-zero byte reads as true
//   var    ChildrenNames (object-name array,       11955, 11956 / 11954
//          QLVObjectNameArray.h)
//   var    ColumnNames (object-name array)         11955, 11956 / 11954
//
// Neither the children's name hashes nor the creation date are stored:
// reading rebuilds the hashes from the names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/containers/QLVIntegerArray.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVWideStringList;

class TQLVViewDef : public TQLVMetaObjectDef {
 public:
  // An empty view definition.
  TQLVViewDef();
  // Created now (local time); every child name with its upper-cased hash,
  // in order; the column names when `columnNames` is given.
  TQLVViewDef(std::u16string_view name, std::u16string_view selectStatement, const TQLVWideStringList& childrenNames,
              const TQLVWideStringList* columnNames, bool checkOption, std::u16string_view comment);

  // Copies the base part and, from a view definition, everything else.
  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // Some child has this name hash.
  bool FindChild(uint32_t crc) const;
  // Some child has this name (hash and upper-cased name).
  bool FindChildByName(std::u16string_view name) const;

  std::u16string FSelectStatement;
  std::u16string FComment;
  bool FWithCheckOption = false;
  TQLVIntegerArray FChildrenCRC{0, 10, 100};
  TQLVObjectNameArray FChildrenNames;
  TQLVObjectNameArray FColumnNames;
  TDateTime FCreationDate = 0;

 private:
  void RebuildChildrenCRC();
};

}  // namespace qlv
