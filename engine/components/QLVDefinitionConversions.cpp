/*
 * Copies schema definitions between the framework's, the components' and the engine's forms,
 * mostly by looping over a source list and adding one target entry per item. The main difficulty
 * is constraints: the engine holds required flags, value ranges and keys as separate constraint
 * objects, so conversions towards it split them off the fields and conversions back match them to
 * fields by object ID. Field lists travel as separated text, which SplitNames and JoinNames take
 * apart and rebuild. Names going to the framework pass through CodePageName, so a conversion can
 * stop midway with an exception. No state is kept between calls.
 */
#include "engine/components/QLVDefinitionConversions.h"

#include <algorithm>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The framework's 8-bit form of an engine name; a character the code page
// lacks raises rather than turning into a '?' that would name another
// field.
std::string CodePageName(std::u16string_view name) {
  // Each UTF-16 unit becomes exactly one byte, so the result is sized up front and each character
  // is written straight into its own slot.
  std::string out(name.size(), '\0');
  for (size_t i = 0; i < name.size(); ++i)
    if (!WideCharToAnsi(name[i], out[i])) RaiseQLV(kNameNotInCodePageCode, msg::SNameNotInCodePage, {name});
  return out;
}

// Cuts at each separator and trims characters up to U+0020 from both ends, which covers tabs and
// control characters as well as spaces. For "a; ;b" the passes start at 0, 2 and 4: they give "a",
// then a blank that trims to nothing and is skipped, then "b". Order and duplicates are kept.
std::vector<std::u16string> SplitNames(std::u16string_view text) {
  std::vector<std::u16string> names;
  size_t start = 0;
  // The bound is inclusive so that the text after the last separator gets its pass, even when it
  // is empty. For "a;" the second pass starts at 2, the length, finds nothing, and sets start to
  // 3, which ends the loop. Empty text takes one such pass and gives an empty vector.
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != u';' && text[end] != u',') ++end;
    size_t first = start;
    size_t last = end;
    while (first < last && text[first] <= u' ') ++first;
    while (last > first && text[last - 1] <= u' ') --last;
    if (last > first) names.emplace_back(text.substr(first, last - first));
    start = end + 1;
  }
  return names;
}

// Writes the names as they are, without quoting, so SplitNames restores exactly those names that
// are not empty, hold no ";" or "," and have no outer blanks.
std::u16string JoinNames(const std::vector<std::u16string>& names) {
  std::u16string text;
  for (const std::u16string& name : names) {
    if (!text.empty()) text += u';';
    text += name;
  }
  return text;
}

// Compares exactly, so letter case counts here, unlike in ReplaceReferencedTableName.
bool Contains(const std::vector<std::u16string>& names, const std::u16string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The foreign-key enumerations of the components and of the engine share
// their order.
TQLVConstraintForeignKeyAction EngineAction(TQLVForeignKeyAction action) {
  return static_cast<TQLVConstraintForeignKeyAction>(action);
}

TQLVForeignKeyAction ComponentAction(TQLVConstraintForeignKeyAction action) {
  return static_cast<TQLVForeignKeyAction>(action);
}

}  // namespace

// ---- Foreign keys ----

void ReplaceReferencedTableName(std::u16string_view oldName, std::u16string_view newName,
                                TQLVForeignKeyDefs& foreignKeyDefs) {
  // Both sides are compared in upper case, and the old name is converted once, outside the loop.
  // The new name is stored with the case the caller gave it.
  const std::u16string oldUpper = WideUpperCase(oldName);
  for (int32_t i = 0; i < foreignKeyDefs.Count(); ++i) {
    TQLVForeignKeyDef& def = *foreignKeyDefs.Items(i);
    if (WideUpperCase(def.ReferencedTableName) == oldUpper) def.ReferencedTableName = newName;
  }
}

void ForeignKeyDefToConstraintDef(const TQLVForeignKeyDef& foreignKeyDef, TQLVConstraintDefForeignKey& constraintDef) {
  constraintDef.SetName(foreignKeyDef.Name);
  constraintDef.FReferencedTableName = foreignKeyDef.ReferencedTableName;
  // Converted by numeric value, so the two match-type enumerations must keep the same order, as
  // the action enumerations do.
  constraintDef.FMatchType = static_cast<TQLVConstraintForeignKeyMatchType>(foreignKeyDef.MatchType);
  constraintDef.FDeleteAction = EngineAction(foreignKeyDef.DeleteAction);
  constraintDef.FUpdateAction = EngineAction(foreignKeyDef.UpdateAction);
  constraintDef.SetObjectID(-1);
  // The columns are split before the constraint's own list is touched, so a definition without
  // columns raises while the old column list is still in place, though the name, table and actions
  // above are already overwritten.
  const std::vector<std::u16string> columns = SplitNames(foreignKeyDef.Columns);
  if (columns.empty())
    RaiseQLV(11418, msg::SNoForeignKeyColumns, {foreignKeyDef.Name, foreignKeyDef.ReferencedTableName});
  constraintDef.Columns.clear();
  // Only the column's name is known at this point; its object ID is entered as -1.
  for (const std::u16string& column : columns) constraintDef.Columns.push_back({column, -1});
}

// Existing constraints stay. AddFK creates the entry before it is filled, so when a definition
// raises, the entries made so far remain in the list, the unfinished one included.
void ForeignKeyDefsToConstraintDefs(const TQLVForeignKeyDefs& foreignKeyDefs, TQLVConstraintDefs& constraintDefs) {
  for (int32_t i = 0; i < foreignKeyDefs.Count(); ++i)
    ForeignKeyDefToConstraintDef(*foreignKeyDefs.Items(i), *constraintDefs.AddFK());
}

void ConstraintDefsToForeignKeyDefs(const TQLVConstraintDefs& constraintDefs, TQLVForeignKeyDefs& foreignKeyDefs,
                                    bool clearFirst) {
  if (clearFirst) foreignKeyDefs.Clear();
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const TQLVConstraintDef* constraint = constraintDefs.GetDef(i);
    // The type test must come before the static_cast below, which checks nothing at run time.
    if (constraint->ConstraintType() != ctFK) continue;
    const auto& key = static_cast<const TQLVConstraintDefForeignKey&>(*constraint);
    std::vector<std::u16string> columns;
    for (const TQLVConstraintColumn& column : key.Columns) columns.push_back(column.ColumnName);
    foreignKeyDefs.Add(key.Name(), JoinNames(columns), key.FReferencedTableName,
                       static_cast<TQLVForeignKeyMatchType>(key.FMatchType), ComponentAction(key.FDeleteAction),
                       ComponentAction(key.FUpdateAction));
  }
}

// ---- Field definitions ----

void FieldDefsToEngineFieldDefs(const TFieldDefs& fieldDefs, TQLVFieldDefs& engineFieldDefs) {
  engineFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& def = fieldDefs.Items(i);
    TQLVFieldDef* engineDef = engineFieldDefs.AddCreated();
    engineDef->SetName(AnsiToWide(def.Name));
    // The size in the definition is not read for a GUID. Nothing records where the column came
    // from, so a later conversion back sees just an aftChar field of 38.
    if (def.DataType == ftGuid)
      engineDef->SetFieldDefDataType(aftChar, 38);
    else
      engineDef->SetFieldDefDataType(FieldTypeToAdvancedFieldType(def.DataType), def.Size);
  }
}

// Keeps only name, type, size and the required flag; autoincrement settings, default, minimum,
// maximum and BLOB settings have no place in the call that adds the framework's definition.
void AdvFieldDefsToFieldDefs(const TQLVAdvFieldDefs& advFieldDefs, TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
    const TQLVAdvFieldDef& def = advFieldDefs.Items(i);
    fieldDefs.Add(CodePageName(def.Name), AdvancedFieldTypeToFieldType(def.DataType), def.Size, def.Required);
  }
}

void FieldDefsToAdvFieldDefs(const TFieldDefs& fieldDefs, TQLVAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < fieldDefs.Count(); ++i) {
    const TFieldDef& def = fieldDefs.Items(i);
    if (def.DataType == ftGuid)
      advFieldDefs.Add(AnsiToWide(def.Name), aftChar, 38, def.Required);
    else
      advFieldDefs.Add(AnsiToWide(def.Name), FieldTypeToAdvancedFieldType(def.DataType), def.Size, def.Required);
  }
}

void AdvFieldDefsToEngineDefs(const TQLVAdvFieldDefs& advFieldDefs, TQLVFieldDefs& fieldDefs,
                              const TQLVIndexDefs& indexDefs, bool noConstraints, TQLVConstraintDefs& constraintDefs) {
  fieldDefs.Clear();
  // Cleared even when noConstraints is set, so the caller then gets an empty list rather than its
  // earlier contents.
  constraintDefs.Clear();
  for (int32_t i = 0; i < advFieldDefs.Count(); ++i) {
    const TQLVAdvFieldDef& def = advFieldDefs.Items(i);
    TQLVFieldDef* engineDef = fieldDefs.AddCreated();
    engineDef->SetName(def.Name);
    // The size is read back from the engine definition just below: a string type still under 1
    // after this call, for example from a size of 0, is set again with 20.
    engineDef->SetFieldDefDataType(def.DataType, def.Size);
    // A character column needs a length; large texts have none.
    if (IsStringAdvancedFieldType(def.DataType) && engineDef->FFieldSize < 1)
      engineDef->SetFieldDefDataType(def.DataType, 20);
    engineDef->FAutoincIncrement = def.AutoincIncrement;
    engineDef->FAutoincInitialValue = def.AutoincInitialValue;
    engineDef->FAutoincMinValue = def.AutoincMinValue;
    engineDef->FAutoincMaxValue = def.AutoincMaxValue;
    engineDef->FAutoincCycled = def.AutoincCycled ? 1 : 0;
    engineDef->FDefaultValue.Assign(&def.DefaultValue(), true);
    engineDef->FBLOBCompressionAlgorithm = CompressionAlgorithmToEngine(def.BlobCompressionAlgorithm);
    engineDef->FBLOBCompressionMode = def.BlobCompressionMode;
    engineDef->FBLOBBlockSize = def.BlobBlockSize;
    if (noConstraints) continue;
    if (def.Required) constraintDefs.AddNotNull()->SetNames(def.Name);
    // One bound is enough for a CHECK, and both are then passed on, the missing one as null. A
    // field with a minimum of 0 and no maximum therefore still gets a single constraint.
    if (!def.MinValue().IsNull() || !def.MaxValue().IsNull()) {
      TQLVConstraintDefCheck* check = constraintDefs.AddCheck();
      check->SetNames(def.Name);
      check->SetMinValue(def.MinValue());
      check->SetMaxValue(def.MaxValue());
    }
  }
  // Key constraints come from the indexes, not from the fields, so they are added after all the
  // NOT NULL and CHECK ones.
  if (noConstraints) return;
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    AddKeyConstraintFromIndexDef(*indexDefs.GetIndexDef(i), constraintDefs);
}

// Primary is tested first, so an index flagged both primary and unique gives one PRIMARY KEY and
// no extra UNIQUE. For any other index the constraint list stays unchanged.
TQLVConstraintDef* AddKeyConstraintFromIndexDef(const TQLVIndexDef& indexDef, TQLVConstraintDefs& constraintDefs) {
  TQLVConstraintDefUnique* key = nullptr;
  if (indexDef.FPrimary != 0)
    key = constraintDefs.AddPK();
  else if (indexDef.FUnique != 0)
    key = constraintDefs.AddUnique();
  if (key == nullptr) return nullptr;
  key->SetName(indexDef.Name());
  // The constraint keeps both the name and the object ID of its index, so indexDef should already
  // have its final ID when this runs.
  key->FIndexName = indexDef.Name();
  key->FIndexObjectID = indexDef.ObjectID();
  for (int32_t i = 0; i < indexDef.ColumnCount(); ++i)
    key->Columns.push_back({indexDef.GetIndexColumn(i).FieldName(), 0});
  return key;
}

namespace {

// The visible definition over the field that has `columnObjectID`; `code`
// when no field has it, -1 when no visible definition shows it.
int32_t VisibleIndexOfColumn(const TQLVFieldDefs& visibleFieldDefs, const TQLVFieldDefs& fieldDefs,
                             int32_t columnObjectID, int32_t code) {
  // Goes in two steps, because a visible definition refers to its field by position in the full
  // list. If object ID 7 sits at position 2 of fieldDefs, the result is the first visible
  // definition whose FFieldNoReference is 2.
  const int32_t fieldNo = fieldDefs.GetDefNumberByObjectId(columnObjectID);
  if (fieldNo < 0) RaiseQLV(code, msg::SFieldNoNotFound, {columnObjectID});
  for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i)
    if (visibleFieldDefs.GetDef(i)->FFieldNoReference == fieldNo) return i;
  return -1;
}

}  // namespace

void EngineDefsToAdvFieldDefs(const TQLVFieldDefs& visibleFieldDefs, const TQLVFieldDefs& fieldDefs,
                              const TQLVConstraintDefs& constraintDefs, TQLVAdvFieldDefs& advFieldDefs) {
  advFieldDefs.Clear();
  for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i) {
    const TQLVFieldDef& engineDef = *visibleFieldDefs.GetDef(i);
    // Required starts as false and is raised only by a NOT NULL constraint in the second loop.
    TQLVAdvFieldDef& def =
        advFieldDefs.Add(engineDef.Name(), engineDef.FAdvancedFieldType, engineDef.FFieldSize, false);
    def.AutoincIncrement = engineDef.FAutoincIncrement;
    def.AutoincInitialValue = engineDef.FAutoincInitialValue;
    def.AutoincMinValue = engineDef.FAutoincMinValue;
    def.AutoincMaxValue = engineDef.FAutoincMaxValue;
    def.AutoincCycled = engineDef.FAutoincCycled != 0;
    // The engine definition's value is cast to the enumeration first; one above acaPPM then comes
    // out as caNone.
    def.BlobCompressionAlgorithm =
        EngineToCompressionAlgorithm(static_cast<TQLVCompressionAlgorithm>(engineDef.FBLOBCompressionAlgorithm));
    def.BlobCompressionMode = engineDef.FBLOBCompressionMode;
    def.BlobBlockSize = engineDef.FBLOBBlockSize;
    def.DefaultValue().Assign(&engineDef.FDefaultValue, true);
  }
  // Runs after the loop above because it addresses definitions by visible index. That works since
  // exactly one was added per visible definition, in the same order.
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const TQLVConstraintDef* constraint = constraintDefs.GetDef(i);
    switch (constraint->ConstraintType()) {
      case ctNotNull: {
        const auto& notNull = static_cast<const TQLVConstraintDefNotNull&>(*constraint);
        const int32_t visible = VisibleIndexOfColumn(visibleFieldDefs, fieldDefs, notNull.ColumnObjectID(), 30032);
        // A constraint on a field that is not visible gives -1 and is passed over without an
        // error.
        if (visible >= 0) advFieldDefs.Items(visible).Required = true;
        break;
      }
      case ctCheck: {
        const auto& check = static_cast<const TQLVConstraintDefCheck&>(*constraint);
        const int32_t visible = VisibleIndexOfColumn(visibleFieldDefs, fieldDefs, check.ColumnObjectID(), 30031);
        if (visible >= 0) {
          // Both bounds are assigned together, so of several CHECK constraints on one field the
          // last in the list decides.
          advFieldDefs.Items(visible).MinValue().Assign(&check.MinValue(), true);
          advFieldDefs.Items(visible).MaxValue().Assign(&check.MaxValue(), true);
        }
        break;
      }
      // Keys and foreign keys have no counterpart in a field definition and are skipped on
      // purpose; a type not listed here raises.
      case ctPK:
      case ctUnique:
      case ctFK:
      case ctFKAction: break;
      default: RaiseQLV(30039, msg::SNotImplementedYet);
    }
  }
}

void EngineDefsToFieldDefs(const TQLVFieldDefs& visibleFieldDefs, const TQLVConstraintDefs& constraintDefs,
                           TFieldDefs& fieldDefs) {
  fieldDefs.Clear();
  // The flags are collected before any field is added, because the framework's Add takes the
  // required flag as an argument.
  std::vector<bool> required(static_cast<size_t>(visibleFieldDefs.Count()), false);
  for (int32_t i = 0; i < constraintDefs.Count(); ++i) {
    const TQLVConstraintDef* constraint = constraintDefs.GetDef(i);
    if (constraint->ConstraintType() != ctNotNull) continue;
    // Looks the object ID up in the visible list itself, so a column missing there is skipped,
    // where EngineDefsToAdvFieldDefs raises for one missing from the full list.
    const int32_t visible = visibleFieldDefs.GetDefNumberByObjectId(
        static_cast<const TQLVConstraintDefNotNull&>(*constraint).ColumnObjectID());
    if (visible >= 0) required[static_cast<size_t>(visible)] = true;
  }
  for (int32_t i = 0; i < visibleFieldDefs.Count(); ++i) {
    const TQLVFieldDef& def = *visibleFieldDefs.GetDef(i);
    fieldDefs.Add(CodePageName(def.Name()), AdvancedFieldTypeToFieldType(def.FAdvancedFieldType), def.FFieldSize,
                  required[static_cast<size_t>(i)]);
  }
}

// ---- Field lists and indexes ----

void SplitFieldNames(TQLVWideStringList* list, std::u16string_view fieldNames) {
  if (list == nullptr) return;
  list->Clear();
  for (const std::u16string& name : SplitNames(fieldNames)) list->Add(name);
}

void FillEngineIndexDef(TQLVIndexDef& indexDef, std::u16string_view name, std::u16string_view fields,
                        const TQLVAdvFieldDefs* advFieldDefs, const TFieldDefs* fieldDefs,
                        std::u16string_view caseInsFields, std::u16string_view descFields, uint8_t options) {
  if (name.empty()) RaiseQLV(20048, msg::SInvalidIndexName, {""});
  if (fields.empty()) RaiseQLV(20049, msg::SIndexFieldNotFound, {""});
  indexDef.SetName(name);
  indexDef.FIndexType = itBTree;
  indexDef.FUnique = (options & ixUnique) != 0 ? 1 : 0;
  indexDef.FPrimary = (options & ixPrimary) != 0 ? 1 : 0;
  const std::vector<std::u16string> names = SplitNames(fields);
  const std::vector<std::u16string> descending = SplitNames(descFields);
  const std::vector<std::u16string> caseInsensitive = SplitNames(caseInsFields);
  // The option covers the whole index only when no fields are listed. With fields "A;B" and
  // ixDescending, an empty descFields makes both descending, while "B" makes only B so. A list
  // also takes effect without the option.
  const bool allDescending = (options & ixDescending) != 0 && descending.empty();
  const bool allCaseInsensitive = (options & ixCaseInsensitive) != 0 && caseInsensitive.empty();
  // The columns must exist before the loop fetches them by position.
  indexDef.SetColumnCount(static_cast<int32_t>(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    const std::u16string& field = names[i];
    // CodePageName is not used here because it would raise: a name outside the code page may still
    // be known to advFieldDefs. The conversion stops at the first character that fails, leaving
    // ansi incomplete, so the lookup below tests inCodePage first.
    std::string ansi;
    const bool inCodePage = std::all_of(field.begin(), field.end(), [&](char16_t c) {
      char out = 0;
      if (!WideCharToAnsi(c, out)) return false;
      ansi += out;
      return true;
    });
    const bool known = (fieldDefs != nullptr && inCodePage && fieldDefs->IndexOf(ansi) >= 0) ||
                       (advFieldDefs != nullptr && advFieldDefs->IndexOf(field) >= 0);
    if (!known) RaiseQLV(20050, msg::SIndexFieldNotFound, {field});
    TQLVIndexColumn& column = indexDef.GetIndexColumn(static_cast<int32_t>(i));
    column.SetFieldName(field);
    // The conditional operator binds more loosely than ||, so this reads as (all or listed) ? 1 :
    // 0.
    column.FDescending = allDescending || Contains(descending, field) ? 1 : 0;
    column.FCaseInsensitive = allCaseInsensitive || Contains(caseInsensitive, field) ? 1 : 0;
  }
}

// The two definition lists come here in the opposite order to FillEngineIndexDef. The widened
// strings are temporaries that live until that call returns, long enough for its string views.
void IndexDefToEngineIndexDef(const TIndexDef& indexDef, TQLVIndexDef& engineIndexDef, const TFieldDefs* fieldDefs,
                              const TQLVAdvFieldDefs* advFieldDefs) {
  FillEngineIndexDef(engineIndexDef, AnsiToWide(indexDef.Name), AnsiToWide(indexDef.Fields), advFieldDefs, fieldDefs,
                     AnsiToWide(indexDef.CaseInsFields), AnsiToWide(indexDef.DescFields), indexDef.Options);
}

void IndexDefsToEngineIndexDefs(const TIndexDefs& indexDefs, TQLVIndexDefs& engineIndexDefs,
                                const TFieldDefs* fieldDefs, const TQLVAdvFieldDefs* advFieldDefs) {
  engineIndexDefs.Clear();
  for (int32_t i = 0; i < indexDefs.Count(); ++i)
    IndexDefToEngineIndexDef(indexDefs.Items(i), *engineIndexDefs.AddCreated(), fieldDefs, advFieldDefs);
}

// Direction and case handling become name lists: columns A (descending) and B give Fields "A;B"
// and DescFields "A".
void EngineIndexDefsToIndexDefs(const TQLVIndexDefs& engineIndexDefs, TIndexDefs& indexDefs) {
  indexDefs.Clear();
  for (int32_t i = 0; i < engineIndexDefs.Count(); ++i) {
    const TQLVIndexDef& engineDef = *engineIndexDefs.GetIndexDef(i);
    std::vector<std::u16string> fields;
    std::vector<std::u16string> descending;
    std::vector<std::u16string> caseInsensitive;
    for (int32_t c = 0; c < engineDef.ColumnCount(); ++c) {
      const TQLVIndexColumn& column = engineDef.GetIndexColumn(c);
      fields.push_back(column.FieldName());
      if (column.FDescending != 0) descending.push_back(column.FieldName());
      if (column.FCaseInsensitive != 0) caseInsensitive.push_back(column.FieldName());
    }
    TIndexDef def;
    def.Name = CodePageName(engineDef.Name());
    // The joined list is converted as a whole, so a character the code page lacks raises with the
    // full list as the name, not the single field.
    def.Fields = CodePageName(JoinNames(fields));
    def.DescFields = CodePageName(JoinNames(descending));
    def.CaseInsFields = CodePageName(JoinNames(caseInsensitive));
    // Only unique and primary are set as options. The descending and case-insensitive columns are
    // already named in the lists above, which FillEngineIndexDef honours without the matching
    // option.
    def.Options =
        static_cast<uint8_t>((engineDef.FUnique != 0 ? ixUnique : 0) | (engineDef.FPrimary != 0 ? ixPrimary : 0));
    indexDefs.Add(def);
  }
}

bool FieldDefExists(const TFieldDefs& fieldDefs, const std::string& name) { return fieldDefs.IndexOf(name) >= 0; }

// ---- Small helpers ----

TQLVCompressionAlgorithm CompressionAlgorithmToEngine(TCompressionAlgorithm algorithm) {
  return algorithm <= caPPM ? static_cast<TQLVCompressionAlgorithm>(algorithm) : acaNone;
}

TCompressionAlgorithm EngineToCompressionAlgorithm(TQLVCompressionAlgorithm algorithm) {
  return algorithm <= acaPPM ? static_cast<TCompressionAlgorithm>(algorithm) : caNone;
}

// The trailing space belongs to the text, which is six characters long.
std::string FormatEngineVersion() { return "11.20 "; }

}  // namespace qlv
