// Conversions between the three kinds of table definitions: the
// framework's field and index definitions (TFieldDefs, TIndexDefs, 8-bit
// Windows-1252 names), the component definitions (TQLVAdvFieldDefs,
// TQLVForeignKeyDefs) and the engine's schema definitions (TQLVFieldDefs,
// TQLVIndexDefs, TQLVConstraintDefs); with the field-list splitting, the
// compression-algorithm mapping and the engine's version text they share.
//
// A conversion empties its target first (except where it appends); one
// stopped by an error leaves the target partly filled. An engine name the
// framework's code page cannot hold raises 50500 instead of becoming '?'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentTypes.h"
#include "engine/compression/QLVCompression.h"
#include "platform/dataset/QLVFieldDefs.h"

namespace qlv {

class TQLVConstraintDef;
class TQLVConstraintDefForeignKey;
class TQLVConstraintDefs;
class TQLVFieldDefs;
class TQLVIndexDef;
class TQLVIndexDefs;
class TQLVWideStringList;

inline constexpr int32_t kNameNotInCodePageCode = 50500;

// Every definition referring to `oldName` (ignoring case) gets `newName`.
void ReplaceReferencedTableName(std::u16string_view oldName, std::u16string_view newName,
                                TQLVForeignKeyDefs& foreignKeyDefs);
// 11418 when the definition names no column.
void ForeignKeyDefToConstraintDef(const TQLVForeignKeyDef& foreignKeyDef, TQLVConstraintDefForeignKey& constraintDef);
// Appends one foreign-key constraint per definition.
void ForeignKeyDefsToConstraintDefs(const TQLVForeignKeyDefs& foreignKeyDefs, TQLVConstraintDefs& constraintDefs);
void ConstraintDefsToForeignKeyDefs(const TQLVConstraintDefs& constraintDefs, TQLVForeignKeyDefs& foreignKeyDefs,
                                    bool clearFirst);

// ftGuid becomes aftChar of 38; an unknown field type raises 30289.
void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TQLVFieldDefs& engineFieldDefs);
void AdvFieldDefsToFieldDefs(const TQLVAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs);
void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TQLVAdvFieldDefs& advFieldDefs);
// The engine's fields, and unless `noConstraints` the NOT NULL, CHECK and
// key constraints they and `indexDefs` call for.
void AdvFieldDefsToEngineDefs(const TQLVAdvFieldDefs& advFieldDefs, TQLVFieldDefs& fieldDefs,
                              const TQLVIndexDefs& indexDefs, bool noConstraints, TQLVConstraintDefs& constraintDefs);
// A PRIMARY KEY for a primary index, else a UNIQUE for a unique one, named
// after the index; nullptr for any other index.
TQLVConstraintDef* AddKeyConstraintFromIndexDef(const TQLVIndexDef& indexDef, TQLVConstraintDefs& constraintDefs);
void EngineDefsToAdvFieldDefs(const TQLVFieldDefs& visibleFieldDefs, const TQLVFieldDefs& fieldDefs,
                              const TQLVConstraintDefs& constraintDefs, TQLVAdvFieldDefs& advFieldDefs);
void EngineDefsToFieldDefs(const TQLVFieldDefs& visibleFieldDefs, const TQLVConstraintDefs& constraintDefs,
                           TFieldDefs& fieldDefs);

// The names of a list separated by ";" or ",", each trimmed of blanks;
// empty names are left out. `list` may be nullptr.
void SplitFieldNames(TQLVWideStringList* list, std::u16string_view fieldNames);

// Fills an engine index: 20048 for an empty name, 20049 for no fields, 20050
// for a field neither definition list knows (either list may be nullptr).
void FillEngineIndexDef(TQLVIndexDef& indexDef, std::u16string_view name, std::u16string_view fields,
                        const TQLVAdvFieldDefs* advFieldDefs, const TFieldDefs* fieldDefs,
                        std::u16string_view caseInsFields, std::u16string_view descFields, uint8_t options);
void IndexDefToEngineIndexDef(const TIndexDef& indexDef, TQLVIndexDef& engineIndexDef, const TFieldDefs* fieldDefs,
                              const TQLVAdvFieldDefs* advFieldDefs);
void IndexDefsToEngineIndexDefs(const TIndexDefs& indexDefs, TQLVIndexDefs& engineIndexDefs,
                                const TFieldDefs* fieldDefs, const TQLVAdvFieldDefs* advFieldDefs);
void EngineIndexDefsToIndexDefs(const TQLVIndexDefs& engineIndexDefs, TIndexDefs& indexDefs);

// A definition of that name, ignoring case.
bool FieldDefExists(const TFieldDefs& fieldDefs, const std::string& name);

// By order; a value outside the enumeration gives the first.
TQLVCompressionAlgorithm CompressionAlgorithmToEngine(TCompressionAlgorithm algorithm);
TCompressionAlgorithm EngineToCompressionAlgorithm(TQLVCompressionAlgorithm algorithm);

// "11.20 ", with "." whatever the locale.
std::string FormatEngineVersion();

}  // namespace qlv
