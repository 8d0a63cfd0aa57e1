/*
 * Turns an open table or a view into an SQL script, appending text to strings the caller owns.
 * ExportTableSQL makes a short-lived TScriptBuilder, whose Build writes the drop, create, index
 * and row parts in that order and sends foreign keys to a second string. The definition parts only
 * read the cursor's field, constraint and index definitions, while the rows part moves the cursor
 * through the table with a record buffer of its own and then puts the position back. Row literals
 * and SQLValueText share AppendValueText; defaults and check bounds go through DefinitionValueText
 * instead.
 */
#include "engine/tables/QLVSQLExport.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/compression/QLVCompression.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/schema/QLVConstraintDef.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVTableMaintenanceMessages.h"
#include "engine/values/QLVBlobText.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVCalendar.h"

namespace qlv {

namespace {

constexpr std::u16string_view kCRLF = u"\r\n";

// Widens one byte to one UTF-16 unit, which is right only for ASCII: type names, algorithm names
// and number texts, not user text.
std::u16string Ascii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Writes straight into `out`, so integer fields in rows need no temporary string. The longest
// Int64, -9223372036854775808, takes 20 characters, so 24 hold any value and the error code of
// to_chars needs no check.
void AppendNumber(std::u16string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

std::u16string Number(int64_t value) {
  std::u16string text;
  AppendNumber(text, value);
  return text;
}

// Doubling each inner quote keeps the literal from ending early: O'Brien becomes 'O''Brien', and
// empty text becomes a bare pair of quotes.
void AppendQuoted(std::u16string& out, std::u16string_view text) {
  out += u'\'';
  for (char16_t c : text) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  out += u'\'';
}

std::u16string Quoted(std::u16string_view text) {
  std::u16string out;
  AppendQuoted(out, text);
  return out;
}

// The number's text with "." for whatever separator the locale put in:
// number texts hold digits, signs, the exponent letter and NAN / INF
// besides the separator, so any other character is the separator.
std::u16string DotNumberText(const TQLVVariant& value) {
  std::u16string text = Ascii(value.AsString());
  for (char16_t& c : text) {
    const bool kept = (c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'E' || c == u'N' || c == u'A' ||
                      c == u'I' || c == u'F';
    // Under a locale with a decimal comma, -1,5E+10 becomes -1.5E+10: only the comma fails the
    // test above.
    if (!kept) c = u'.';
  }
  return text;
}

// The parts are written without leading zeros and in the order the format text names, so the two
// must change together. 5 March 2024, 14:07:09.030 gives TODATE('3/5/2024 14:7:9:30','M/D/YYYY
// H24:N:S:Z').
std::u16string DateText(const TQLVVariant& value) {
  const double dt = value.AsTDateTime();
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(dt, year, month, day);
  DecodeTime(dt, hour, minute, second, msec);
  return u"TODATE('" + Number(month) + u"/" + Number(day) + u"/" + Number(year) + u" " + Number(hour) + u":" +
         Number(minute) + u":" + Number(second) + u":" + Number(msec) + u"','M/D/YYYY H24:N:S:Z')";
}

// Defaults and check bounds: quoted text, numbers with ".", anything else
// as its text.
std::u16string DefinitionValueText(const TQLVVariant& value) {
  if (value.IsStringDataType()) return Quoted(value.AsWideString());
  if (value.IsNumericDataType()) return DotNumberText(value);
  return value.AsWideString();
}

// The order of the tests matters. Null comes first, so no conversion below ever sees a null value,
// and integers come before the general numeric case, so they are written from their Int64 and need
// no separator replaced.
void AppendValueText(std::u16string& out, const TQLVVariant& value) {
  if (value.IsNull()) {
    out += u"NULL";
  } else if (value.IsDateTimeDataType()) {
    out += DateText(value);
  } else if (value.IsStringDataType()) {
    AppendQuoted(out, value.AsWideString());
  } else if (value.IsIntegerDataType()) {
    AppendNumber(out, value.AsInt64());
  } else if (value.IsNumericDataType()) {
    out += DotNumberText(value);
  } else {
    out += value.AsWideString();
  }
}

// Keeps references to the cursor and the options, so both must outlive it. One builder serves one
// object: its name is fixed in the constructor and used in every statement.
class TScriptBuilder {
 public:
  TScriptBuilder(TQLVCursor& cursor, const TQLVSQLExportOptions& options) : FCursor(cursor), FOptions(options) {
    std::u16string name = cursor.IsView() ? cursor.ViewName() : cursor.TableName();
    FObjectName = Name(name);
    // The prefix goes on after the brackets, giving MEMORY [Orders] and not [MEMORY Orders]. As it
    // is part of FObjectName, the drop, create, index, insert and foreign-key statements all carry
    // it.
    if (!cursor.IsView() && cursor.InMemory()) FObjectName = u"MEMORY " + FObjectName;
  }

  void Build(std::u16string& result, std::u16string& foreignKeys) {
    if (FOptions.ExportStructure) {
      if (FOptions.AddDropTableCommand) {
        result += FCursor.IsView() ? u"DROP VIEW " : u"DROP TABLE ";
        result += FObjectName;
        result += u" CASCADE;";
        result += kCRLF;
      }
      const std::u16string create = FCursor.IsView() ? CreateView() : CreateTable();
      // Separates the create statement from a drop statement or from script text the caller
      // already had; a script that starts here gets no leading line break.
      if (!result.empty()) result += kCRLF;
      result += create;
      // Foreign keys belong to the structure: with ExportStructure off none are written, whatever
      // ExportForeignKeys says.
      if (FOptions.ExportForeignKeys && !FCursor.IsView()) {
        const std::u16string keys = ForeignKeys();
        if (!foreignKeys.empty()) foreignKeys += kCRLF;
        foreignKeys += keys;
      }
    }
    // A view has no indexes or rows of its own to write, so the options for them have no effect on
    // it.
    if (FCursor.IsView()) return;
    if (FOptions.ExportIndexes) AppendIndexes(result);
    if (FOptions.ExportData) AppendRows(result);
  }

 private:
  std::u16string Name(std::u16string_view name) const {
    if (!FOptions.UseBracketsForNames) return std::u16string(name);
    return u"[" + std::u16string(name) + u"]";
  }

  std::u16string CommentPart() const {
    if (FCursor.Comment().empty()) return {};
    // Quotes are doubled: a comment with a quote must read back as itself.
    return u" COMMENT " + Quoted(FCursor.Comment());
  }

  // Takes the name by value because it appends to it. It must come already bracketed, or DESC and
  // NOCASE would end up inside the brackets.
  static std::u16string IndexColumnText(const TQLVIndexColumn& column, std::u16string name) {
    if (column.FDescending != 0) name += u" DESC";
    if (column.FCaseInsensitive != 0) name += u" NOCASE";
    return name;
  }

  // Builds one column line: name, type, BLOB settings, default, then the constraints that belong
  // to this column. NOT NULL and check bounds are stored in the table's constraint list, not in
  // the field, so the whole list is searched for each column.
  std::u16string ColumnText(const TQLVFieldDef& field) const {
    std::u16string text = Name(field.Name());
    const std::u16string typeName = Ascii(AdvancedFieldTypeToSQLName(field.FAdvancedFieldType));
    if (IsAutoIncAdvancedFieldType(field.FAdvancedFieldType)) {
      text += u"  AUTOINC (" + typeName + u" INITIALVALUE " + Number(field.FAutoincInitialValue) + u" INCREMENT " +
              Number(field.FAutoincIncrement) + u" ";
      // The limits have no separate "unset" flag here: a minimum of 0 is written as NOMINVALUE,
      // and a maximum equal to the largest Int64 as NOMAXVALUE. A minimum of 5 gives MINVALUE 5.
      text += field.FAutoincMinValue == 0 ? std::u16string(u"NOMINVALUE") : u"MINVALUE " + Number(field.FAutoincMinValue);
      text += u" ";
      text += field.FAutoincMaxValue == std::numeric_limits<int64_t>::max()
                  ? std::u16string(u"NOMAXVALUE")
                  : u"MAXVALUE " + Number(field.FAutoincMaxValue);
      text += field.FAutoincCycled != 0 ? u" CYCLED)" : u" NOCYCLED)";
    } else {
      text += u" " + typeName;
      if (IsStringAdvancedFieldType(field.FAdvancedFieldType) || IsBytesAdvancedFieldType(field.FAdvancedFieldType)) {
        text += u" (" + Number(field.FFieldSize) + u")";
      }
    }
    if (IsBLOBAdvancedFieldType(field.FAdvancedFieldType)) {
      std::u16string algorithm = u"NONE";
      // Only numbers up to 4 are turned into a name; a higher one is written as NONE.
      if (field.FBLOBCompressionAlgorithm <= 4) algorithm = Ascii(CompressionAlgorithmToStr(field.FBLOBCompressionAlgorithm));
      text += u" BLOBBLOCKSIZE " + Number(field.FBLOBBlockSize) + u" BLOBCOMPRESSIONALGORITHM " + algorithm +
              u" BLOBCOMPRESSIONMODE " + Number(field.FBLOBCompressionMode);
    }
    if (!field.FDefaultValue.IsNull()) text += u" DEFAULT " + DefinitionValueText(field.FDefaultValue);
    const TQLVConstraintDefs* constraints = FCursor.ConstraintDefs();
    const int32_t count = constraints != nullptr ? constraints->Count() : 0;
    // Constraints refer to their column by name, and the match ignores case, so both sides are
    // upper-cased. This side is done once, before the loop.
    const std::u16string upperName = UpperCaseWideString(field.Name());
    for (int32_t i = 0; i < count; ++i) {
      const TQLVConstraintDef* def = constraints->GetDef(i);
      // A null entry fails both casts and is passed over, as are constraints of other kinds;
      // foreign keys are left to ForeignKeys.
      if (const auto* notNull = dynamic_cast<const TQLVConstraintDefNotNull*>(def)) {
        if (UpperCaseWideString(notNull->FColumnName) == upperName) text += u" NOT NULL";
      } else if (const auto* check = dynamic_cast<const TQLVConstraintDefCheck*>(def)) {
        if (UpperCaseWideString(check->FColumnName) != upperName) continue;
        // Each bound stands alone: a check with only a maximum of 100 adds MAXVALUE 100 and no
        // MINVALUE.
        if (!check->MinValue().IsNull()) text += u" MINVALUE " + DefinitionValueText(check->MinValue());
        if (!check->MaxValue().IsNull()) text += u" MAXVALUE " + DefinitionValueText(check->MaxValue());
      }
    }
    return text;
  }

  std::u16string CreateTable() {
    std::u16string text = u"CREATE TABLE " + FObjectName + u" (\r\n";
    const TQLVFieldDefs* fields = FCursor.FieldDefs();
    const int32_t fieldCount = fields != nullptr ? fields->Count() : 0;
    for (int32_t i = 0; i < fieldCount; ++i) {
      if (i > 0) text += u",\r\n";
      text += u"\t";
      text += ColumnText(*fields->GetDef(i));
    }
    const TQLVIndexDefs* indexes = FCursor.GetIndexDefs();
    const int32_t indexCount = indexes != nullptr ? indexes->Count() : 0;
    for (int32_t i = 0; i < indexCount; ++i) {
      const TQLVIndexDef* index = indexes->GetIndexDef(i);
      if (index == nullptr || index->FPrimary == 0) continue;
      // The key is one more entry in the parenthesised column list, hence the comma in front,
      // which counts on at least one column having been written.
      text += u",\r\nPRIMARY KEY " + Name(index->Name()) + u" (";
      for (int32_t c = 0; c < index->ColumnCount(); ++c) {
        if (c > 0) text += u", ";
        const TQLVIndexColumn& column = index->GetIndexColumn(c);
        text += IndexColumnText(column, Name(column.FieldName()));
      }
      text += u")";
    }
    text += u"\r\n)" + CommentPart() + u";\r\n";
    return text;
  }

  std::u16string CreateView() const {
    std::u16string text = u"CREATE VIEW " + FObjectName + u" ";
    if (!FCursor.ViewColumns().empty()) text += u"(" + FCursor.ViewColumns() + u") ";
    text += u"AS\r\n" + FCursor.ViewSelect() + u"\r\n";
    if (FCursor.IsViewWithCheckOption()) text += u"WITH CHECK OPTION";
    text += CommentPart() + u";\r\n";
    return text;
  }

  // The text ends in a space because an ON DELETE part may follow it directly.
  static std::u16string_view MatchPart(TQLVConstraintForeignKeyMatchType match) {
    switch (match) {
      case cfkmtFull: return u"MATCH FULL ";
      case cfkmtPartial: return u"MATCH PARTIAL ";
      default: return u"";
    }
  }

  // An action outside the four known ones gives empty text, without the lead, so no dangling ON
  // DELETE or ON UPDATE is left in the statement.
  static std::u16string ActionPart(std::u16string_view lead, TQLVConstraintForeignKeyAction action) {
    std::u16string_view what;
    switch (action) {
      case cfkaCascade: what = u"CASCADE"; break;
      case cfkaSetNull: what = u"SET NULL"; break;
      case cfkaSetDefault: what = u"SET DEFAULT"; break;
      case cfkaNoAction: what = u"NO ACTION"; break;
      default: return {};
    }
    return std::u16string(lead) + std::u16string(what);
  }

  std::u16string ForeignKeys() const {
    std::u16string text;
    const TQLVConstraintDefs* constraints = FCursor.ConstraintDefs();
    const int32_t count = constraints != nullptr ? constraints->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
      const TQLVConstraintDef* def = constraints->GetDef(i);
      if (def == nullptr || def->ConstraintType() != ctFK) continue;
      const auto* key = dynamic_cast<const TQLVConstraintDefForeignKey*>(def);
      if (key == nullptr) continue;
      // Line breaks go between statements only; the last one ends at its semicolon, and Build adds
      // the break between the keys of two tables.
      if (!text.empty()) text += kCRLF;
      text += u"ALTER TABLE " + FObjectName + u" ADD FOREIGN KEY " + Name(key->Name()) + u" (";
      for (size_t c = 0; c < key->Columns.size(); ++c) {
        if (c > 0) text += u", ";
        text += Name(key->Columns[c].ColumnName);
      }
      text += u") REFERENCES " + Name(key->FReferencedTableName) + u" ";
      text += MatchPart(key->FMatchType);
      text += ActionPart(u"ON DELETE ", key->FDeleteAction);
      text += ActionPart(u" ON UPDATE ", key->FUpdateAction);
      text += u";";
    }
    return text;
  }

  void AppendIndexes(std::u16string& result) {
    const TQLVIndexDefs* indexes = FCursor.GetIndexDefs();
    const int32_t count = indexes != nullptr ? indexes->Count() : 0;
    for (int32_t i = 0; i < count; ++i) {
      const TQLVIndexDef* index = indexes->GetIndexDef(i);
      // The primary key is already part of the CREATE TABLE statement, so it must not be created
      // again here.
      if (index == nullptr || index->FPrimary != 0) continue;
      const std::u16string indexName = Name(index->Name());
      if (FOptions.AddDropIndexCommand) {
        result += u"DROP INDEX IF EXISTS " + FObjectName + u"." + indexName + u";\r\n";
      }
      result += u"CREATE ";
      if (index->FUnique != 0) result += u"UNIQUE ";
      result += u"INDEX " + indexName + u" ON " + FObjectName + u" (\r\n";
      for (int32_t c = 0; c < index->ColumnCount(); ++c) {
        if (c > 0) result += u",\r\n";
        const TQLVIndexColumn& column = index->GetIndexColumn(c);
        result += u"\t";
        result += IndexColumnText(column, Name(column.FieldName()));
      }
      result += u"\r\n);\r\n";
    }
  }

  // ColumnList and AppendInsert must both decide by this test, otherwise the names and the values
  // of an insert would not pair up.
  bool Exported(const TQLVFieldDef& field) const {
    return FOptions.ExportBLOBFields || !IsBLOBBaseFieldType(field.FBaseFieldType);
  }

  // Empty when every column is written, since the values then match the table's own column order.
  // With BLOBs left out, a table of Id, Photo (a BLOB) and Name gives "(Id, Name) ". The field
  // definitions must exist; AppendRows checks that first.
  std::u16string ColumnList() const {
    const TQLVFieldDefs& fields = *FCursor.FieldDefs();
    bool withBLOB = false;
    for (int32_t i = 0; i < fields.Count(); ++i) withBLOB |= IsBLOBBaseFieldType(fields.GetDef(i)->FBaseFieldType);
    if (FOptions.ExportBLOBFields || !withBLOB) return {};
    std::u16string list = u"(";
    bool first = true;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TQLVFieldDef& field = *fields.GetDef(i);
      if (!Exported(field)) continue;
      if (!first) list += u", ";
      first = false;
      list += Name(field.Name());
    }
    return list + u") ";
  }

  std::u16string BLOBText(int32_t fieldNo) {
    TQLVVariant value;
    FCursor.GetBLOBValue(value, fieldNo);
    // Null and zero length both give NULL, so the encoder gets at least one byte.
    if (value.IsNull() || value.DataSize() <= 0) return u"NULL";
    return u"TOBLOB ('" + EncodeMIME64(value.PData(), value.DataSize()) + u"',MIME64)";
  }

  // The statement of the current record, appended to `out`.
  void AppendInsert(std::u16string& out, const std::u16string& head) {
    const TQLVFieldDefs& fields = *FCursor.FieldDefs();
    out += head;
    bool first = true;
    bool wroteBLOB = false;
    for (int32_t i = 0; i < fields.Count(); ++i) {
      const TQLVFieldDef& field = *fields.GetDef(i);
      if (!Exported(field)) continue;
      out += first ? u"\t" : u",\r\n\t";
      first = false;
      if (IsBLOBBaseFieldType(field.FBaseFieldType)) {
        // A null BLOB is settled from the record buffer alone, without asking the cursor for its
        // value.
        if (IsRecordNull(i)) {
          out += u"NULL";
        } else {
          out += BLOBText(i);
          wroteBLOB = true;
        }
        continue;
      }
      FCursor.GetFieldValue(FValue, i, true, false);
      AppendValueText(out, FValue);
    }
    // Done once per row, after its last field and before the cursor moves on, and only if a BLOB
    // was read, so other rows skip the call.
    if (wroteBLOB) FCursor.ClearBLOBStreams(false);
    out += u"\r\n);\r\n";
  }

  // With no current record buffer there is nothing to look at, so the field counts as null.
  bool IsRecordNull(int32_t fieldNo) const {
    return FCursor.CurrentRecordBuffer() == nullptr || IsRecordFieldNull(FCursor.CurrentRecordBuffer(), fieldNo);
  }

  // Room for the other rows at the first row's length and a quarter more,
  // so a large table's script is not copied on every growth; a hint only,
  // and never more than kMaxReserve characters.
  void ReserveForRows(std::u16string& result, size_t rowLength) {
    constexpr size_t kMaxReserve = size_t{1} << 27;
    const int64_t count = FCursor.GetRecordCount();
    if (count <= 1) return;
    // A first row of 200 characters gives 250 per row; with 1001 records, room for 250,000 more
    // characters is reserved.
    const size_t perRow = rowLength + rowLength / 4;
    const size_t rows = static_cast<size_t>(count - 1);
    // Dividing the limit instead of multiplying the rows keeps the product below from overflowing.
    // At 250 characters per row, more than 536,870 further rows reserve nothing.
    if (perRow == 0 || rows > kMaxReserve / perRow) return;
    const size_t wanted = result.size() + perRow * rows;
    if (wanted <= kMaxReserve) result.reserve(wanted);
  }

  // Walks the whole table with a record buffer of its own, so the caller's buffer is not
  // overwritten. Whatever is changed on the cursor here must be undone in `restore`, which runs on
  // both ways out.
  void AppendRows(std::u16string& result) {
    if (FCursor.FieldDefs() == nullptr) return;
    TQLVMemoryBlock savedPosition = FCursor.SavePosition();
    uint8_t* savedBuffer = FCursor.CurrentRecordBuffer();
    TQLVMemoryBlock buffer = FCursor.AllocateRecordBuffer();
    const auto restore = [&] {
      // The caller's buffer is made current again before the temporary one is freed, so the cursor
      // is not left pointing at a freed buffer.
      FCursor.SetCurrentRecordBuffer(savedBuffer);
      FCursor.RestorePosition(savedPosition.Data());
      FCursor.FreePosition(savedPosition);
      FCursor.FreeRecordBuffer(buffer);
    };
    try {
      FCursor.SetCurrentRecordBuffer(buffer.Data());
      FCursor.ClearBLOBStreams(false);
      // The same for every row, so it is built once.
      const std::u16string head = u"INSERT INTO " + FObjectName + u" " + ColumnList() + u"VALUES (\r\n";
      // Leaves the cursor before the first record, so the first grmNext in the loop delivers that
      // record and none is skipped.
      FCursor.InternalFirst();
      bool first = true;
      for (;;) {
        const TQLVGetRecordResult got = FCursor.GetRecordBuffer(grmNext);
        if (got == grrOK) {
          const size_t before = result.size();
          AppendInsert(result, head);
          // Only now is a real row length known. Measuring the growth of `result` leaves out text
          // that was there before.
          if (first) ReserveForRows(result, result.size() - before);
          first = false;
          continue;
        }
        // A record that cannot be read must not end the rows unnoticed.
        if (got == grrError) {
          const TQLVRecordID at = FCursor.CurrentRecordID();
          RaiseQLV(50340, msg::SExportCannotReadRecord, {FCursor.TableName(), at.PageNo, int32_t{at.PageItemNo}});
        }
        break;
      }
    } catch (...) {
      // Also reached by the error raised in the loop. Rows appended so far stay in `result`.
      restore();
      throw;
    }
    restore();
  }

  TQLVCursor& FCursor;
  const TQLVSQLExportOptions& FOptions;
  std::u16string FObjectName;
  TQLVVariant FValue;  // one value of the current record at a time
};

}  // namespace

// Goes through the same code as the rows of an export, so both write a value alike.
std::u16string SQLValueText(const TQLVVariant& value) {
  std::u16string text;
  AppendValueText(text, value);
  return text;
}

void ExportTableSQL(TQLVCursor& cursor, std::u16string& result, std::u16string& foreignKeys,
                    const TQLVSQLExportOptions& options) {
  TScriptBuilder(cursor, options).Build(result, foreignKeys);
}

}  // namespace qlv
