// Tables for the crash tests of database files: a table's rows read back
// as text whatever its fields, and the tables of the crash script made
// through a session (an items table with two indexes, a table of BLOB
// documents, parents and children joined by a key that deletes the
// children with their parent).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalSession.h"
#include "tests/support/SchemaTestSupport.h"
#include "tests/tables/DiskFileTestSupport.h"
#include "tests/tables/ForeignKeyTestSupport.h"

namespace qlv::crashtest {

// A table's rows by the Integer in their first field, each as
// "field|field|..." ("-" for null, a BLOB as its bytes).
using TRows = std::map<int32_t, std::string>;
// Every table of a database by name.
using TState = std::map<std::string, TRows>;

inline std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }
inline std::u16string Widen(std::string_view s) { return std::u16string(s.begin(), s.end()); }

// One line per table, BLOBs by length, for failure messages.
inline std::string Describe(const TState& state) {
  std::string text;
  for (const auto& [table, rows] : state) {
    text += table + ": " + std::to_string(rows.size()) + " rows";
    int shown = 0;
    for (const auto& [id, row] : rows) {
      if (++shown > 6) {
        text += " ...";
        break;
      }
      text += " [" + (row.size() > 40 ? row.substr(0, 20) + "..(" + std::to_string(row.size()) + ")" : row) + "]";
    }
    text += "\n";
  }
  return text;
}

// Every row of `table`, read through a new cursor of `session`.
inline TRows ReadRows(TQLVLocalSession& session, std::u16string_view table) {
  std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(table, false));
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  cursor->SetCurrentRecordBuffer(buffer.Data());
  const TQLVFieldDefs& defs = *cursor->FieldDefs();
  TRows rows;
  cursor->InternalFirst();
  while (cursor->GetRecordBuffer(grmNext) == grrOK) {
    std::string text;
    int32_t id = 0;
    for (int32_t f = 0; f < defs.Count(); ++f) {
      if (f > 0) text += "|";
      if (IsRecordFieldNull(buffer.Data(), f)) {
        text += "-";
        continue;
      }
      switch (defs.GetDef(f)->FAdvancedFieldType) {
        case aftInteger: {
          int32_t v = 0;
          GetRecordFieldData(f, defs, &v, buffer.Data());
          if (f == 0) id = v;
          text += std::to_string(v);
          break;
        }
        case aftString: {
          char value[256] = {};
          GetRecordFieldData(f, defs, value, buffer.Data());
          text += value;
          break;
        }
        case aftBlob: {
          TStream* stream = cursor->InternalCreateBlobStream(false, f, bomRead);
          std::string value(static_cast<size_t>(stream->Size()), '\0');
          stream->SetPosition(0);
          if (!value.empty()) stream->Read(value.data(), static_cast<int32_t>(value.size()));
          cursor->InternalCloseBLOB(f);
          text += value;
          break;
        }
        default: text += "?";
      }
    }
    rows[id] = text;
  }
  cursor->SetCurrentRecordBuffer(nullptr);
  cursor->FreeRecordBuffer(buffer);
  return rows;
}

// Every table of the session's database.
inline TState ReadState(TQLVLocalSession& session) {
  TQLVWideStringList names;
  session.GetTablesList(&names);
  TState state;
  for (int32_t i = 0; i < names.Count(); ++i) state[Narrow(names.GetStrings(i))] = ReadRows(session, names.GetStrings(i));
  return state;
}

// Integer fields but a BLOB "DOC" (chains of 1 KB pages, stored as written)
// and a String(20) "NAME"; a unique index on the first field; foreign keys
// as given.
inline void CreateTable(TQLVLocalSession& session, std::u16string_view name, const std::vector<std::u16string>& fields,
                        const std::vector<fktest::TKeySpec>& keys = {}) {
  TQLVFieldDefs defs;
  for (const std::u16string& field : fields) {
    if (field == u"DOC") {
      TQLVFieldDef* def = schematest::AddField(defs, field, aftBlob);
      def->FBLOBBlockSize = 1024;
      def->FBLOBCompressionAlgorithm = 0;
    } else if (field == u"NAME") {
      schematest::AddField(defs, field, aftString, 20);
    } else {
      schematest::AddField(defs, field, aftInteger);
    }
  }
  TQLVIndexDefs indexes;
  TQLVIndexDef* index = indexes.AddCreated();
  index->SetName(u"PK_" + std::u16string(name));
  index->SetColumnCount(1);
  index->GetIndexColumn(0).SetFieldName(fields[0]);
  index->FPrimary = 1;
  index->FUnique = 1;
  if (fields.size() > 1 && fields[1] == u"NAME") {
    TQLVIndexDef* byName = indexes.AddCreated();
    byName->SetName(u"BY_NAME_" + std::u16string(name));
    byName->SetColumnCount(1);
    byName->GetIndexColumn(0).SetFieldName(u"NAME");
  }
  TQLVConstraintDefs constraints;
  TQLVConstraintDefPrimary* primary = constraints.AddPK();
  primary->SetName(index->Name());
  primary->FIndexName = primary->Name();
  primary->Columns.push_back({fields[0], 0});
  for (const fktest::TKeySpec& key : keys) fktest::FillKey(*constraints.AddFK(), key);
  std::unique_ptr<TQLVCursor> maker(session.CreateCursor(name, false));
  maker->CreateTable(&defs, &indexes, &constraints);
}

inline void DropTable(TQLVLocalSession& session, std::u16string_view name) {
  std::unique_ptr<TQLVCursor> cursor(session.CreateCursor(name, false));
  cursor->DeleteTable(false);
}

// Rows of one table written through one cursor: values by field, Integers
// as numbers, "NAME" and "DOC" as text. Errors raise TCursorError.
class TRowWriter {
 public:
  TRowWriter(TQLVLocalSession& session, std::u16string_view table) : FCursor(session.CreateCursor(table, false)) {
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    FBuffer = FCursor->AllocateRecordBuffer();
    FOld = FCursor->AllocateRecordBuffer();
    FCursor->SetCurrentRecordBuffer(FBuffer.Data());
  }
  ~TRowWriter() {
    FCursor->ClearBLOBStreams(false);
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->SetEditRecordBuffer(nullptr);
    FCursor->FreeRecordBuffer(FOld);
    FCursor->FreeRecordBuffer(FBuffer);
  }
  TRowWriter(const TRowWriter&) = delete;
  TRowWriter& operator=(const TRowWriter&) = delete;

  // `values` one per field, as text.
  void Insert(const std::vector<std::string>& values) {
    FCursor->InternalInitRecord(FBuffer.Data(), true);
    Fill(values, true);
    FCursor->InternalPost(true);
    disktest::ThrowOnError(*FCursor, "insert");
  }
  // Changes the row whose first field is `id`.
  void Update(int32_t id, const std::vector<std::string>& values) {
    Find(id);
    // The row as it was, which the indexes need to move its entries.
    std::copy(FBuffer.Span().begin(), FBuffer.Span().end(), FOld.Data());
    FCursor->SetEditRecordBuffer(FOld.Data());
    try {
      FCursor->InternalEdit();
      disktest::ThrowOnError(*FCursor, "edit");
      Fill(values, false);
      FCursor->InternalPost(false);
      disktest::ThrowOnError(*FCursor, "update");
    } catch (...) {
      FCursor->SetEditRecordBuffer(nullptr);
      throw;
    }
    FCursor->SetEditRecordBuffer(nullptr);
  }
  void Delete(int32_t id) {
    Find(id);
    FCursor->InternalDelete();
    disktest::ThrowOnError(*FCursor, "delete");
  }

 private:
  void Find(int32_t id) {
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t value = 0;
      GetRecordFieldData(0, *FCursor->FieldDefs(), &value, FBuffer.Data());
      if (value == id) return;
    }
    throw std::runtime_error("no row " + std::to_string(id));
  }
  void Fill(const std::vector<std::string>& values, bool toInsert) {
    const TQLVFieldDefs& defs = *FCursor->FieldDefs();
    for (int32_t f = 0; f < defs.Count() && f < static_cast<int32_t>(values.size()); ++f) {
      const std::string& value = values[static_cast<size_t>(f)];
      switch (defs.GetDef(f)->FAdvancedFieldType) {
        case aftInteger: {
          const int32_t v = std::stoi(value);
          SetRecordFieldData(f, defs, &v, FBuffer.Data());
          SetRecordNullBit(FBuffer.Data(), f, false);
          break;
        }
        case aftString:
          SetRecordFieldData(f, defs, value.c_str(), FBuffer.Data());
          SetRecordNullBit(FBuffer.Data(), f, false);
          break;
        case aftBlob: {
          TStream* stream = FCursor->InternalCreateBlobStream(toInsert, f, bomWrite);
          if (!value.empty()) stream->Write(value.data(), static_cast<int32_t>(value.size()));
          FCursor->InternalCloseBLOB(f);
          break;
        }
        default: break;
      }
    }
  }

  std::unique_ptr<TQLVCursor> FCursor;
  TQLVMemoryBlock FBuffer;
  TQLVMemoryBlock FOld;
};

// Bytes that do not repeat, so a value of n bytes takes n bytes of pages.
inline std::string Noise(size_t size, uint32_t seed) {
  std::string value(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : value) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('a' + (x >> 24) % 26);
  }
  return value;
}

}  // namespace qlv::crashtest
