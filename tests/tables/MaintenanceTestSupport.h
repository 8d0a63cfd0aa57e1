// Sessions and cursors for the maintenance tests: a memory database or a
// database file of the test's own, tables made and filled through cursors,
// and rows read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/containers/QLVWideStringList.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVText.h"
#include "tests/support/DiskDatabaseFiles.h"

namespace qlv::mainttest {

// Memory databases stay registered when their sessions go: this takes the
// one of that name away at the end of the scope (declare it before the
// sessions and cursors that use it).
class TMemoryDatabaseScope {
 public:
  explicit TMemoryDatabaseScope(std::string name) : FName(std::move(name)) {}
  ~TMemoryDatabaseScope() { delete FindDatabaseData(true, false, FName, u""); }
  TMemoryDatabaseScope(const TMemoryDatabaseScope&) = delete;
  TMemoryDatabaseScope& operator=(const TMemoryDatabaseScope&) = delete;
  const std::string& Name() const { return FName; }

 private:
  std::string FName;
};

// A name of the running test, for a database of its own.
inline std::string TestDatabaseName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

inline std::unique_ptr<TQLVLocalSession> MemorySession(const std::string& name) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetInMemory(true);
  session->SetDatabaseName(name);
  session->SetDatabaseFileName(name);
  session->SetConnected(true);
  return session;
}

inline std::unique_ptr<TQLVLocalSession> FileSession(const std::string& path, bool create) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetLockParams(test::kDiskLockParams);
  TQLVOptions options;
  options.MaxSessionCount = 5;
  options.PageSize = 4096;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  if (create) session->CreateDatabase();
  session->SetConnected(true);
  return session;
}

// A cursor of the session on `table`, not opened; in-memory as the
// session's database is.
inline std::unique_ptr<TQLVLocalCursor> CursorOn(TQLVLocalSession& session, std::u16string_view table,
                                                 bool exclusive = false) {
  std::unique_ptr<TQLVLocalCursor> cursor(dynamic_cast<TQLVLocalCursor*>(session.CreateCursor(table, false)));
  cursor->SetInMemory(session.InMemory());
  cursor->SetExclusive(exclusive);
  return cursor;
}

// Makes the table and answers a cursor open on it.
inline std::unique_ptr<TQLVLocalCursor> MakeTable(TQLVLocalSession& session, std::u16string_view table,
                                                  TQLVFieldDefs& fields, TQLVIndexDefs* indexes = nullptr,
                                                  TQLVConstraintDefs* constraints = nullptr, bool exclusive = false) {
  auto cursor = CursorOn(session, table, exclusive);
  TQLVIndexDefs noIndexes;
  TQLVConstraintDefs noConstraints;
  cursor->CreateTable(&fields, indexes != nullptr ? indexes : &noIndexes,
                      constraints != nullptr ? constraints : &noConstraints);
  cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  return cursor;
}

// One record through the cursor: `fill` sets fields of the initialised
// buffer (null where it sets nothing, defaults applied).
inline void Insert(TQLVCursor& cursor, const std::function<void(TQLVCursor&)>& fill) {
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  cursor.InternalInitRecord(buffer.Data(), true);
  cursor.InternalInsert();
  fill(cursor);
  cursor.InternalPost(true);
  cursor.SetCurrentRecordBuffer(nullptr);
  ASSERT_EQ(cursor.ErrorCode(), 0) << WideToUtf8(cursor.ErrorMessage());
}

inline void SetInt(TQLVCursor& cursor, int32_t fieldNo, int64_t v) {
  TQLVVariant value;
  value.SetAsInt64(v);
  cursor.SetFieldValue(value, fieldNo, true);
}

inline void SetText(TQLVCursor& cursor, int32_t fieldNo, std::u16string_view v) {
  TQLVVariant value;
  value.SetAsWideString(v);
  cursor.SetFieldValue(value, fieldNo, true);
}

inline void SetDouble(TQLVCursor& cursor, int32_t fieldNo, double v) {
  TQLVVariant value;
  value.SetAsDouble(v);
  cursor.SetFieldValue(value, fieldNo, true);
}

inline void SetBLOB(TQLVCursor& cursor, int32_t fieldNo, const std::string& bytes) {
  TStream* stream = cursor.InternalCreateBlobStream(true, fieldNo, bomWrite);
  stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  cursor.InternalCloseBLOB(fieldNo);
}

// The session's tables and views, in list order.
inline std::vector<std::u16string> TableNames(TQLVLocalSession& session) {
  TQLVWideStringList list;
  session.GetTablesList(&list);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
  return names;
}

// Every record, fields joined by "|" (null as "-"), in physical order.
inline std::vector<std::string> Rows(TQLVCursor& cursor) {
  std::vector<std::string> rows;
  TQLVMemoryBlock buffer = cursor.AllocateRecordBuffer();
  cursor.SetCurrentRecordBuffer(buffer.Data());
  cursor.InternalFirst();
  TQLVVariant value;
  while (cursor.GetRecordBuffer(grmNext) == grrOK) {
    std::string row;
    for (int32_t i = 0; i < cursor.FieldDefs()->Count(); ++i) {
      if (i > 0) row += "|";
      cursor.GetFieldValue(value, i, true, true);
      row += value.IsNull() ? std::string("-") : WideToUtf8(value.AsWideString());
    }
    rows.push_back(row);
  }
  cursor.SetCurrentRecordBuffer(nullptr);
  return rows;
}

}  // namespace qlv::mainttest
