// Disk tables of very small rows: an integer beside a text of one to a few
// characters, fixed or varying, 8-bit or wide, over several row pages.
// Whatever is committed, rolled back or reopened, a scan reads exactly the
// rows the changes left.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/values/QLVFieldTypes.h"
#include "tests/support/DiskDatabaseChecker.h"
#include "tests/support/DiskDatabaseFiles.h"
#include "tests/support/SchemaTestSupport.h"

namespace qlv {
namespace {

// Builds a session that is set up but not connected. SetUp uses it twice for the same path: a
// throwaway one creates the database, a second one connects and stays, so both carry the same page
// size and lock settings.
std::unique_ptr<TQLVLocalSession> SmallRowsSession(const std::string& path) {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(path);
  session->SetLockParams(test::kDiskLockParams);
  TQLVOptions options;
  options.MaxSessionCount = 5;
  // Small pages: a few hundred rows fill several of them.
  options.PageSize = 1024;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 10;
  session->SetOptions(options);
  return session;
}

// One table shape of the test. Width counts characters, not bytes, and is 0 when the row is the
// integer alone.
struct TSmallRowsCase {
  TQLVAdvancedFieldType TextType;  // aftUnknown: the integer alone
  int32_t Width;
};

// Gives the trace label that tells a failing shape apart: {aftWideChar, 3} becomes "WideChar3",
// {aftUnknown, 0} becomes "IntegerOnly0".
std::string SmallRowsCaseName(const TSmallRowsCase& c) {
  const char* type = c.TextType == aftChar         ? "Char"
                     : c.TextType == aftString     ? "String"
                     : c.TextType == aftWideChar   ? "WideChar"
                     : c.TextType == aftWideString ? "WideString"
                                                   : "IntegerOnly";
  return std::string(type) + std::to_string(c.Width);
}

// ID to the text of the row ("" for the integer alone).
using TSmallRows = std::map<int32_t, std::string>;

class QLVDiskSmallRowsTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    FPath = PathOf("small-rows.qdb");
    SmallRowsSession(FPath)->CreateDatabase();
    FSession = SmallRowsSession(FPath);
    FSession->SetConnected(true);
  }
  void TearDown() override {
    // The cursor belongs to the session, so it is closed and its buffer freed while the session is
    // still connected.
    CloseCursor();
    FSession->SetConnected(false);
    TDiskTestFolder::TearDown();
  }

  // Creates table T through a throwaway cursor, then opens it with FCursor. The caller must have
  // closed the earlier cursor and deleted an earlier T; FCase is set first because the text
  // helpers read it.
  void CreateTable(const TSmallRowsCase& c) {
    FCase = c;
    TQLVFieldDefs fields;
    schematest::AddField(fields, u"ID", aftInteger);
    if (c.TextType != aftUnknown) schematest::AddField(fields, u"NAME", c.TextType, c.Width);
    std::unique_ptr<TQLVCursor>(FSession->CreateCursor(u"T", false))->CreateTable(&fields, nullptr, nullptr);
    OpenCursor();
  }
  void OpenCursor() {
    FCursor.reset(FSession->CreateCursor(u"T", false));
    FCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // FBuffer is overwritten here, so an earlier buffer must already have been freed by
    // CloseCursor.
    FBuffer = FCursor->AllocateRecordBuffer();
    FCursor->SetCurrentRecordBuffer(FBuffer.Data());
  }
  // Detaches the buffer before freeing it, so the cursor is not left pointing at freed memory. A
  // second call finds FCursor empty and returns.
  void CloseCursor() {
    if (!FCursor) return;
    FCursor->SetCurrentRecordBuffer(nullptr);
    FCursor->FreeRecordBuffer(FBuffer);
    FCursor.reset();
  }
  bool HasText() const { return FCase.TextType != aftUnknown; }
  bool Wide() const { return FCase.TextType == aftWideChar || FCase.TextType == aftWideString; }
  // Distinct texts as far as the width lets them be: the id's last digits.
  std::string TextOf(int32_t id, char prefix = 0) const {
    if (!HasText()) return {};
    std::string text = std::to_string(id);
    if (prefix != 0) text = prefix + text;
    const size_t width = static_cast<size_t>(FCase.Width);
    // Keeps the last characters, so a prefix is the first thing to be cut. Id 123 with 'x' gives
    // "x123" at width 4 but "123" at width 3, where the edit posts the same text again.
    return text.size() > width ? text.substr(text.size() - width) : text;
  }
  void SetText(const std::string& text) {
    if (Wide()) {
      // Widening char by char is enough because TextOf yields digits and the prefix 'x', which
      // have the same code in UTF-16.
      const std::u16string wide(text.begin(), text.end());
      SetRecordFieldData(1, *FCursor->FieldDefs(), wide.c_str(), FBuffer.Data());
    } else {
      SetRecordFieldData(1, *FCursor->FieldDefs(), text.c_str(), FBuffer.Data());
    }
  }
  std::string GetText() const {
    if (Wide()) {
      // The zeroed array leaves a terminator after the text; 64 units are ample for the widths of
      // up to 6 used here.
      char16_t wide[64] = {};
      GetRecordFieldData(1, *FCursor->FieldDefs(), wide, FBuffer.Data());
      std::string text;
      for (const char16_t* p = wide; *p != 0; ++p) text += static_cast<char>(*p);
      return text;
    }
    char text[64] = {};
    GetRecordFieldData(1, *FCursor->FieldDefs(), text, FBuffer.Data());
    return text;
  }

  // Posts one row and notes it in `rows` after the error code was checked, so a failed insert does
  // not enter the expected rows. ASSERT_EQ leaves this helper, not the calling test.
  void Insert(int32_t id, TSmallRows& rows) {
    FCursor->InternalInitRecord(FBuffer.Data(), true);
    SetRecordFieldData(0, *FCursor->FieldDefs(), &id, FBuffer.Data());
    if (HasText()) SetText(TextOf(id));
    FCursor->InternalPost(true);
    ASSERT_EQ(FCursor->ErrorCode(), 0) << "insert of " << id;
    rows[id] = TextOf(id);
  }
  // One scan: rows `remove` picks are deleted, rows `change` picks get a
  // new text (or, alone, a new id), as `rows` records.
  void Change(const std::function<bool(int32_t)>& remove, const std::function<bool(int32_t)>& change,
              TSmallRows& rows) {
    FCursor->InternalFirst();
    while (FCursor->GetRecordBuffer(grmNext) == grrOK) {
      int32_t id = 0;
      GetRecordFieldData(0, *FCursor->FieldDefs(), &id, FBuffer.Data());
      // `remove` is asked first and wins: with the tests "divisible by 7" and "divisible by 5", id
      // 35 is deleted and not edited.
      if (remove(id)) {
        FCursor->InternalDelete();
        ASSERT_EQ(FCursor->ErrorCode(), 0) << "delete of " << id;
        rows.erase(id);
      } else if (change(id)) {
        FCursor->InternalEdit();
        ASSERT_EQ(FCursor->ErrorCode(), 0) << "edit of " << id;
        int32_t newID = id;
        if (HasText()) {
          SetText(TextOf(id, 'x'));
        } else {
          newID = -id;
          SetRecordFieldData(0, *FCursor->FieldDefs(), &newID, FBuffer.Data());
        }
        FCursor->InternalPost(false);
        ASSERT_EQ(FCursor->ErrorCode(), 0) << "update of " << id;
        // The old key is erased before the new one is set. For id 0 alone in its row, -id is the
        // same key, and the other order would lose the row from the expectation.
        rows.erase(id);
        rows[newID] = TextOf(id, HasText() ? 'x' : 0);
      }
    }
  }
  // Collects the whole table by a forward scan. A read error is reported and ends the loop, so the
  // caller compares a partial map instead of looping on.
  TSmallRows Rows() {
    TSmallRows rows;
    FCursor->InternalFirst();
    for (;;) {
      const TQLVGetRecordResult result = FCursor->GetRecordBuffer(grmNext);
      if (result == grrEOF) break;
      if (result != grrOK) {
        ADD_FAILURE() << "read failed with " << FCursor->ErrorCode();
        break;
      }
      int32_t id = 0;
      GetRecordFieldData(0, *FCursor->FieldDefs(), &id, FBuffer.Data());
      // A map would silently swallow a row delivered twice; the flag returned by emplace brings it
      // to light.
      if (!rows.emplace(id, HasText() ? GetText() : std::string()).second) ADD_FAILURE() << id << " read twice";
    }
    return rows;
  }

  std::string FPath;
  std::unique_ptr<TQLVLocalSession> FSession;
  std::unique_ptr<TQLVCursor> FCursor;
  TQLVMemoryBlock FBuffer;
  TSmallRowsCase FCase{};
};

TEST_F(QLVDiskSmallRowsTest, EveryWidthReadsWhatCommitsRollbacksAndAReopenLeft) {
  // The integer alone plus four text types at six widths make 25 shapes, which take turns as table
  // T in one database file.
  std::vector<TSmallRowsCase> cases{{aftUnknown, 0}};
  for (TQLVAdvancedFieldType type : {aftChar, aftString, aftWideChar, aftWideString})
    for (int32_t width = 1; width <= 6; ++width) cases.push_back({type, width});
  // Three pages and more even of the smallest rows.
  constexpr int32_t kCommitted = 400;
  for (const TSmallRowsCase& c : cases) {
    SCOPED_TRACE(SmallRowsCaseName(c));
    CloseCursor();
    // Comparing addresses finds the first case, which has no table of an earlier case to delete.
    // This works because `c` is a reference into `cases`.
    if (&c != &cases.front()) {
      std::unique_ptr<TQLVCursor>(FSession->CreateCursor(u"T", false))->DeleteTable(false);
    }
    CreateTable(c);
    TSmallRows committed;
    FSession->StartTransaction();
    for (int32_t id = 0; id < kCommitted; ++id) Insert(id, committed);
    FSession->Commit(false);
    ASSERT_EQ(Rows(), committed);

    // Inserts onto a new page, deletes and updates on the committed ones,
    // all rolled back.
    TSmallRows pending = committed;
    FSession->StartTransaction();
    for (int32_t id = kCommitted; id < kCommitted + 150; ++id) Insert(id, pending);
    // The scan also meets the 150 rows just inserted, so uncommitted rows are deleted and edited
    // too.
    Change([](int32_t id) { return id % 7 == 0; }, [](int32_t id) { return id % 5 == 0; }, pending);
    ASSERT_EQ(Rows(), pending) << "inside the transaction";
    FSession->Rollback();
    EXPECT_EQ(Rows(), committed) << "after the rollback";

    // The same kind of changes committed, then more rolled back over them.
    FSession->StartTransaction();
    // Works on `committed` itself, since these changes are kept: id 4 gets a new text or id, id 12
    // is deleted because the test for 3 comes first.
    Change([](int32_t id) { return id % 3 == 0; }, [](int32_t id) { return id % 4 == 0; }, committed);
    for (int32_t id = kCommitted; id < kCommitted + 60; ++id) Insert(id, committed);
    FSession->Commit(false);
    EXPECT_EQ(Rows(), committed) << "after the second commit";
    pending = committed;
    FSession->StartTransaction();
    // Touches every row the scan meets: odd ids are deleted and the rest edited, so the rollback
    // has old contents to bring back throughout the table.
    Change([](int32_t id) { return id % 2 == 1; }, [](int32_t) { return true; }, pending);
    for (int32_t id = 1000; id < 1100; ++id) Insert(id, pending);
    FSession->Rollback();
    EXPECT_EQ(Rows(), committed) << "after the second rollback";
    // Rows posted on their own, outside a transaction, after it all.
    for (int32_t id = 2000; id < 2002; ++id) Insert(id, committed);

    // The checker reads the file by its path, so the cursor and the session let go of it first.
    CloseCursor();
    FSession->SetConnected(false);
    const test::TDiskCheckReport report = test::TDiskDatabaseChecker::Check(FPath);
    EXPECT_TRUE(report.Sound()) << report.Text();
    EXPECT_EQ(report.LeakedPages, 0);
    EXPECT_EQ(report.LeakedItems, 0);
    FSession->SetConnected(true);
    // This cursor stays open after the comparison; the next round's CloseCursor, or TearDown after
    // the last one, closes it.
    OpenCursor();
    EXPECT_EQ(Rows(), committed) << "after reopening";
  }
}

}  // namespace
}  // namespace qlv
