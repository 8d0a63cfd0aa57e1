// Base behaviour of the abstract cursor, session and SQL processor, through
// small test doubles that implement the abstract operations trivially.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/values/QLVSQLParams.h"
#include "support/InertCursor.h"
#include "support/InertSession.h"
#include "support/SchemaTestSupport.h"

namespace qlv {
namespace {

using namespace schematest;
using Bytes = std::vector<uint8_t>;

// Records what a cursor asks of its dataset, so a test can check it afterwards. Buffers and
// cursors are kept as plain pointers and are compared by address only.
class FakeDataSet : public TQLVCursorDataSet {
 public:
  void ClearAndGetCalcFields(uint8_t* buffer) override { calcBuffers.push_back(buffer); }
  void ActivateFilters() override { ++activations; }
  void UpdateIndexDefinitions(TQLVCursor& cursor) override { updatedFrom = &cursor; }
  std::vector<uint8_t*> calcBuffers;
  int activations = 0;
  TQLVCursor* updatedFrom = nullptr;
};

// Answers GetRecordBuffer from a script; serves BLOBs from memory streams.
class FakeCursor : public test::TInertCursor {
 public:
  bool IsTemporaryTable() const override { return FTemporary; }
  bool IsMemoryTable() const override { return FInMemory; }
  // The mode is logged before the script is consulted, so a call that finds the script empty still
  // shows up in modes. Each call uses up one scripted answer; after the last one the cursor
  // reports grrEOF.
  TQLVGetRecordResult GetRecordBuffer(TQLVGetRecordMode mode) override {
    modes.push_back(mode);
    if (script.empty()) return grrEOF;
    const TQLVGetRecordResult r = script.front();
    script.pop_front();
    return r;
  }
  // Clears only the filter expression. A filter callback set through SetFilterRecord is left in
  // place.
  void DeactivateFilters() override {
    ++deactivations;
    FFilterExpression = nullptr;
  }
  // Hands out the address of a member, so the cursor keeps ownership and the reader must end with
  // CloseTableFieldBLOB instead of deleting the stream. The expectations hold reading to bomRead
  // without insert mode.
  TStream* CreateTableFieldBlobStream(bool toInsert, int32_t fieldNo, TQLVBLOBOpenMode openMode) override {
    EXPECT_FALSE(toInsert);
    EXPECT_EQ(openMode, bomRead);
    openedBlob = fieldNo;
    return &blob;
  }
  void CloseTableFieldBLOB(int32_t fieldNo) override { closedBlobs.push_back(fieldNo); }

  // Fields an implementation lays out itself.
  using TQLVCursor::FBookmarkOffset;
  using TQLVCursor::FCurrentRecordID;
  using TQLVCursor::FFieldDefs;
  using TQLVCursor::FFirstPosition;
  using TQLVCursor::FIndexDefs;
  using TQLVCursor::FKeyBufferSize;
  using TQLVCursor::FVisibleFieldDefs;

  std::deque<TQLVGetRecordResult> script;
  std::vector<TQLVGetRecordMode> modes;
  int deactivations = 0;
  TQLVMemoryStream blob;
  int32_t openedBlob = -1;
  std::vector<int32_t> closedBlobs;
};

// A table I (integer), S (varchar 4), M (memo), W (wide memo); the cursor
// shows S, I and M in that order.
class CursorTest : public ::testing::Test {
 protected:
  // RecalcFieldOffsets has to run after the last AddField and before the buffer size is asked for,
  // because record is sized from that layout.
  void SetUp() override {
    AddField(fields, u"I", aftInteger);
    AddField(fields, u"S", aftString, 4);
    AddField(fields, u"M", aftMemo);
    AddField(fields, u"W", aftWideMemo);
    fields.RecalcFieldOffsets();
    // Maps visible fields 0, 1, 2 to table fields 1, 0, 2. The order differs on purpose in the
    // first two, so mixing up the two numberings gives a wrong field. W has no visible
    // counterpart: 3 is a valid table field number but an invalid visible one.
    for (int32_t ref : {1, 0, 2}) {
      const TQLVFieldDef& table = *fields.GetDef(ref);
      AddField(visible, table.Name(), table.FAdvancedFieldType, 4)->FFieldNoReference = ref;
    }
    cursor.FFieldDefs = &fields;
    cursor.FVisibleFieldDefs = &visible;
    cursor.FIndexDefs = &indexes;
    cursor.SetTableName(u"T");
    // The 0xAB filler makes stray writes noticeable. Four fields need four null flags, which fit
    // in byte 0; a set bit means NULL, so 0xFF starts every field as NULL.
    record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0xAB);
    record[0] = 0xFF;
    // The cursor works directly on the vector's memory, so record must not be resized while the
    // cursor uses it.
    cursor.SetCurrentRecordBuffer(record.data());
  }
  TQLVFieldDefs fields, visible;
  TQLVIndexDefs indexes;
  FakeCursor cursor;
  Bytes record;
};

// Ten fields need ten null flags, hence two flag bytes, and the values start at offset 2. Field 9
// has its flag in byte 9 / 8 = 1, bit 9 % 8 = 1, and its two-byte value at 2 + 9 * 2 = 20.
TEST_F(CursorTest, InitRecordMarksEveryFieldNullAndAppliesDefaultsOnInsert) {
  TQLVFieldDefs ten;
  for (int i = 0; i < 10; ++i) AddField(ten, std::u16string(1, char16_t(u'A' + i)), aftSmallint);
  ten.GetDef(9)->FDefaultValue.SetAsInteger(5);
  ten.RecalcFieldOffsets();
  cursor.FFieldDefs = &ten;
  Bytes rb(static_cast<size_t>(ten.GetMemoryRecordBufferSize()), 0x11);
  cursor.InternalInitRecord(rb.data(), false);
  EXPECT_EQ(rb[0], 0xFF);
  EXPECT_EQ(rb[1], 0xFF);
  EXPECT_EQ(rb[2], 0x11);  // values untouched
  EXPECT_EQ(rb.back(), 0x11);

  cursor.SetTemporary(true);
  cursor.InternalInitRecord(rb.data(), true);
  EXPECT_EQ(rb[1], 0xFF);  // temporary tables take no defaults

  cursor.SetTemporary(false);
  cursor.InternalInitRecord(rb.data(), true);
  // Applying the default clears only the flag of field 9: 0xFF without bit 1 is 0xFD. The value 5
  // follows in little-endian order as the bytes 5 and 0.
  EXPECT_EQ(rb[1], 0xFD);
  EXPECT_EQ(rb[20], 5);
  EXPECT_EQ(rb[21], 0);

  // The size of the key buffer has to be known before it is initialised. Unlike a record, a key
  // buffer also gets its value bytes zeroed: byte 2 held 0x11 until here.
  cursor.FKeyBufferSize = static_cast<int32_t>(rb.size());
  cursor.InternalInitKeyBuffer(rb.data());
  EXPECT_EQ(rb[0], 0xFF);
  EXPECT_EQ(rb[2], 0x00);
}

TEST_F(CursorTest, FieldDataGoesThroughTheVisibleFieldReference) {
  const uint8_t text[] = {'h', 'i', 0};
  cursor.SetFieldData(0, text, record.data());  // visible 0 is table field S
  EXPECT_FALSE(IsRecordFieldNull(record.data(), 1));
  // Room for the four characters of varchar(4) and the terminator.
  uint8_t out[5] = {};
  EXPECT_TRUE(cursor.GetFieldData(0, out, record.data()));
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{'h', 'i', 0}));
  EXPECT_FALSE(cursor.GetFieldData(1, out, record.data()));  // table field I is NULL
  // The limit is the number of visible fields, not of table fields: 3 would exist in the table but
  // is refused here. Reading and writing report different codes, 10005 and 10006.
  for (int32_t bad : {-1, 3}) {
    EXPECT_EQ(ExpectCode(10005, [&] { cursor.GetFieldData(bad, out, record.data()); }),
              "Invalid field number - FieldNo = " + std::to_string(bad) + ", FieldCount = 3 - Native error: 10005");
    ExpectCode(10006, [&] { cursor.SetFieldData(bad, text, record.data()); });
  }
}

TEST_F(CursorTest, FieldValuesReadDirectOrVisible) {
  TQLVVariant v;
  v.SetAsInteger(1234);
  // The last argument selects the numbering: false means a visible field number, true a table
  // field number.
  cursor.SetFieldValue(v, 1, false);  // visible 1 is table field I
  TQLVVariant out;
  cursor.GetFieldValue(out, 0, true, true);
  EXPECT_EQ(out.AsInteger(), 1234);
  EXPECT_FALSE(out.IsDataLinked());
  // Without a copy the variant points into the record buffer itself, so it follows later changes
  // to the buffer and must not outlive it.
  cursor.GetFieldValue(out, 1, false, false);
  EXPECT_TRUE(out.IsDataLinked());
  EXPECT_EQ(out.PData(), record.data() + fields.GetDef(0)->FMemoryOffset);

  // A NULL field yields a variant with no type at all, not a null of the field's type.
  cursor.GetFieldValue(out, 0, false, true);  // S is NULL
  EXPECT_TRUE(out.IsNull());
  EXPECT_EQ(out.DataType(), bftUnknown);

  // Each combination of reading or writing with table or visible numbering has its own code. For
  // table numbers 4 is the first invalid one, for visible numbers 3.
  ExpectCode(10317, [&] { cursor.GetFieldValue(out, 4, true, true); });
  ExpectCode(10737, [&] { cursor.GetFieldValue(out, -1, false, true); });
  ExpectCode(10318, [&] { cursor.SetFieldValue(v, 4, true); });
  ExpectCode(10738, [&] { cursor.SetFieldValue(v, 3, false); });
}

TEST_F(CursorTest, SetFieldValueCastsTheCallersValueAndCutsText) {
  TQLVVariant v;
  v.SetAsInteger(123456);
  // The cast happens in the caller's variant, which is a varchar afterwards and still holds all
  // six digits. Only the copy in the record is cut to the field's four characters.
  cursor.SetFieldValue(v, 1, true);  // into varchar(4)
  EXPECT_EQ(v.DataType(), bftVarchar);
  EXPECT_EQ(v.AsString(), "123456");
  const uint8_t* s = record.data() + fields.GetDef(1)->FMemoryOffset;
  // Five bytes are compared so that the terminator after the cut text is checked too.
  EXPECT_EQ(std::memcmp(s, "1234\0", 5), 0);
  EXPECT_FALSE(IsRecordFieldNull(record.data(), 1));

  TQLVVariant null;
  cursor.SetFieldValue(null, 1, true);
  EXPECT_TRUE(IsRecordFieldNull(record.data(), 1));
}

TEST_F(CursorTest, FailedSetFieldValueLeavesTheRecordAsItWas) {
  // The whole buffer is compared later, null flags included, so a failed cast must be detected
  // before either the flag or the value is touched.
  const Bytes before = record;
  TQLVVariant text;
  text.SetAsString("not a number");
  EXPECT_THROW(cursor.SetFieldValue(text, 0, true), EQLVException);
  EXPECT_EQ(record, before);

  TQLVVariant blob;
  blob.SetAsString("x");
  // BLOB fields are refused under both numberings, with 11589 for a table field number and 11591
  // for a visible one.
  EXPECT_EQ(ExpectCode(11589, [&] { cursor.SetFieldValue(blob, 2, true); }),
            "Setting blob field value is not allowed in this method, FieldNo = 2, TableName = T - Native error: 11589");
  ExpectCode(11591, [&] { cursor.SetFieldValue(blob, 2, false); });
  EXPECT_EQ(record, before);
}

// The value holds the BLOB's bytes, no more; the terminator behind them is
// not counted, so that a copy or a concatenation does not take it along.
TEST_F(CursorTest, BLOBValuesAreReadWholeAndTerminated) {
  record[0] = 0x00;  // every field present
  // The stream is left positioned behind the written bytes, so reading the value has to start from
  // the beginning by itself.
  cursor.blob.Write("hello", 5);
  TQLVVariant v;
  cursor.GetFieldValue(v, 2, true, true);
  EXPECT_EQ(cursor.openedBlob, 2);
  EXPECT_EQ(v.DataType(), bftClob);
  ASSERT_EQ(v.DataSize(), 5);
  // Six bytes are compared although DataSize is 5: the zero behind the data must be there without
  // being counted.
  EXPECT_EQ(std::memcmp(v.PData(), "hello\0", 6), 0);
  EXPECT_EQ(v.AsString(), "hello");

  cursor.blob.Reset();
  cursor.blob.Write(u"ab", 4);
  cursor.GetBLOBValue(v, 3);
  ASSERT_EQ(v.DataSize(), 4);
  // For a wide memo the terminator is a whole UTF-16 unit: four data bytes plus two zero bytes.
  EXPECT_EQ(std::memcmp(v.PData(), u"ab\0", 6), 0);
  EXPECT_EQ(v.AsWideString(), u"ab");

  // An empty BLOB reads as null but keeps the type of its field, unlike a NULL field read through
  // GetFieldValue.
  cursor.blob.Reset();
  cursor.GetBLOBValue(v, 3);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.DataType(), bftWideClob);
  // Every open is paired with one close, including the one for the empty BLOB.
  EXPECT_EQ(cursor.closedBlobs, (std::vector<int32_t>{2, 3, 3}));
}

TEST_F(CursorTest, BLOBIsClosedWhenReadingFails) {
  // A stream that claims more bytes than it gives.
  class ShortStream : public TQLVMemoryStream {
   public:
    // Only three bytes are written below, so a reader relying on this size runs out of data
    // halfway.
    int64_t GetSize() override { return 100; }
  };
  class ShortBlobCursor : public FakeCursor {
   public:
    TStream* CreateTableFieldBlobStream(bool, int32_t, TQLVBLOBOpenMode) override { return &shortStream; }
    ShortStream shortStream;
  } c;
  c.FFieldDefs = &fields;
  c.shortStream.Write("abc", 3);
  TQLVVariant v;
  EXPECT_THROW(c.GetBLOBValue(v, 2), EQLVException);
  // The close must happen on the error path as well, or the BLOB would stay open after the
  // exception.
  EXPECT_EQ(c.closedBlobs, (std::vector<int32_t>{2}));
}

// The refresh tries the current record, then the next, then the prior one, and stops at the first
// grrOK. Only when all three fail does the cursor go before the first record: grrError, grrEOF,
// grrBOF takes three calls and sets FirstPosition.
TEST_F(CursorTest, RefreshKeepsANearbyPositionOrGoesBeforeTheFirst) {
  struct Case {
    std::deque<TQLVGetRecordResult> script;
    size_t calls;
    bool first;
  } cases[] = {
      {{grrOK}, 1, false},
      {{grrError, grrOK}, 2, false},
      {{grrError, grrEOF, grrOK}, 3, false},
      {{grrError, grrEOF, grrBOF}, 3, true},
  };
  for (const Case& c : cases) {
    cursor.script = c.script;
    cursor.modes.clear();
    // Reset for each case, so that a true value afterwards can only come from the refresh.
    cursor.FFirstPosition = false;
    cursor.InternalRefresh();
    EXPECT_EQ(cursor.modes.size(), c.calls);
    EXPECT_EQ(cursor.FirstPosition(), c.first);
  }
  // modes still holds the calls of the last case, the one that goes through all three steps.
  EXPECT_EQ(cursor.modes, (std::vector<TQLVGetRecordMode>{grmCurrent, grmNext, grmPrior}));

  // With no record buffer there is nothing to read into, so the refresh reads no record and goes
  // straight to the first position.
  cursor.SetCurrentRecordBuffer(nullptr);
  cursor.modes.clear();
  cursor.InternalRefresh();
  EXPECT_TRUE(cursor.modes.empty());
  EXPECT_TRUE(cursor.FirstPosition());
  EXPECT_FALSE(cursor.LastPosition());
}

TEST_F(CursorTest, RefreshHandsFiltersBackToTheDataset) {
  FakeDataSet ds;
  // Two answers, one for each of the two refreshes below.
  cursor.script = {grrOK, grrOK};
  cursor.InternalRefresh();
  EXPECT_EQ(cursor.deactivations, 0);

  cursor.SetDataset(&ds);
  // A callback alone counts as an applied filter; no filter expression is needed. With both a
  // dataset and a filter present, a refresh deactivates the cursor's filters and has the dataset
  // activate them again.
  cursor.SetFilterRecord([](TQLVCursor&, bool&) {});
  EXPECT_TRUE(cursor.IsFilterApplied());
  EXPECT_TRUE(cursor.IsViewRestricted());
  cursor.InternalRefresh();
  EXPECT_EQ(cursor.deactivations, 1);
  EXPECT_EQ(ds.activations, 1);

  cursor.UpdateIndexDefinitions();
  EXPECT_EQ(ds.updatedFrom, &cursor);
}

TEST_F(CursorTest, PositionsAndBookmarksHaveTheirByteLayout) {
  cursor.FCurrentRecordID = {0x01020304, 0xA0B0};
  cursor.InternalLast();
  TQLVMemoryBlock pos = cursor.SavePosition();
  // A saved position is the first flag, the last flag, then the record ID as four and two
  // little-endian bytes. InternalLast leaves the flags at 0 and 1.
  EXPECT_EQ(Bytes(pos.Data(), pos.Data() + 8), (Bytes{0, 1, 0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0}));
  // Both the ID and the flags are changed first, so the checks below can succeed only if
  // RestorePosition brings back each of them.
  cursor.FCurrentRecordID = {};
  cursor.InternalFirst();
  cursor.RestorePosition(pos.Data());
  EXPECT_EQ(cursor.CurrentRecordID(), (TQLVRecordID{0x01020304, 0xA0B0}));
  EXPECT_TRUE(cursor.LastPosition());
  EXPECT_FALSE(cursor.FirstPosition());
  cursor.FreePosition(pos);
  EXPECT_TRUE(pos.Empty());

  FakeDataSet ds;
  cursor.SetDataset(&ds);
  cursor.FBookmarkOffset = 3;
  cursor.GetCalcFieldsAndBookMarkData(true);
  // A bookmark holds the record ID without the position flags: bytes 3 to 8 with this offset, then
  // one byte at 9 that is 3 for true and 0 for false. Byte 10 still has its filler, so nothing is
  // written beyond.
  EXPECT_EQ(Bytes(record.begin() + 3, record.begin() + 11), (Bytes{0x04, 0x03, 0x02, 0x01, 0xB0, 0xA0, 3, 0xAB}));
  cursor.GetCalcFieldsAndBookMarkData(false);
  EXPECT_EQ(record[9], 0);
  // The calculated fields are requested on both calls, whatever the argument.
  EXPECT_EQ(ds.calcBuffers, (std::vector<uint8_t*>{record.data(), record.data()}));
}

TEST_F(CursorTest, DefinitionServices) {
  EXPECT_EQ(cursor.GetDiskRecordSize(), 1 + 4 + 6 + 6 + 6);
  TQLVFieldDefs none;
  // Having no fields is an error, not a size of zero. The real definitions are put back afterwards
  // because the renaming below needs them.
  cursor.FFieldDefs = &none;
  ExpectCode(11625, [&] { cursor.GetDiskRecordSize(); });
  cursor.FFieldDefs = &fields;

  EXPECT_EQ(ExpectCode(30345, [&] { cursor.RenameField(u"X", u"Y"); }), "Field 'X' not found - Native error: 30345");
  EXPECT_EQ(ExpectCode(30346, [&] { cursor.RenameField(u"i", u"s"); }),
            "Cannot rename field 'i'. Field 's' already exists - Native error: 30346");
  cursor.RenameField(u"i", u"Id");
  // Renaming keeps the field's number, so references by number stay valid.
  EXPECT_EQ(fields.GetDefNumberByName(u"ID"), 0);

  TQLVIndexDef* idx = indexes.AddCreated();
  idx->SetName(u"ByName");
  idx->SetObjectID(17);
  cursor.SetIndexName(u"BYNAME");
  EXPECT_EQ(cursor.IndexID(), 17);
  EXPECT_TRUE(cursor.IsIndexApplied());
  // An unknown index name raises nothing; it leaves the cursor with index ID -1.
  cursor.SetIndexName(u"none");
  EXPECT_EQ(cursor.IndexID(), -1);
  EXPECT_EQ(cursor.GetIndexDefs(), &indexes);

  TQLVMemoryStream refs;
  // One little-endian 32-bit number for each visible field, here 3, 2 and 1. The stream must cover
  // all three fields: the four bytes sent next are too few and raise 11186.
  FillStream(refs, {3, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0});
  cursor.ReceiveFieldNoReferences(refs);
  EXPECT_EQ(visible.GetDef(0)->FFieldNoReference, 3);
  EXPECT_EQ(visible.GetDef(2)->FFieldNoReference, 1);
  FillStream(refs, {3, 0, 0, 0});
  ExpectCode(11186, [&] { cursor.ReceiveFieldNoReferences(refs); });

  cursor.SetRecordBufferSize(40);
  TQLVMemoryBlock rb = cursor.AllocateRecordBuffer();
  // Allocating a record buffer also leaves the cursor with its temporary one.
  EXPECT_NE(cursor.TempRecordBuffer(), nullptr);
  EXPECT_EQ(rb.Size(), 40);
  // The block is passed by reference and comes back empty.
  cursor.FreeRecordBuffer(rb);
  EXPECT_TRUE(rb.Empty());
}

// ---- Session ----

class FakeSession : public test::TInertSession {
 public:
  // A session not yet given an ID.
  explicit FakeSession(std::vector<std::string>* log) : TInertSession(-1), log_(log) {}
  // Shutdown has to be called from here: once the base destructor runs, virtual calls no longer
  // reach the SetConnected and WipeSecrets of this class.
  ~FakeSession() override { Shutdown(); }
  bool GetConnected() const override { return connected; }
  // The attempt is logged before it can fail, and a failed disconnect leaves connected true.
  void SetConnected(bool value) override {
    log_->push_back(value ? "connect" : "disconnect");
    if (!value && failDisconnect) RaiseQLV(10888, "disk full");
    connected = value;
  }
  double GetFormatVersion() override { return 11.2; }

  // Fields an implementation makes itself.
  using TQLVBaseSession::FSessionNamedObjectList;
  using TQLVBaseSession::FSessionVariables;

  bool connected = false;
  bool failDisconnect = false;

 protected:
  void WipeSecrets() override { log_->push_back("wipe"); }

 private:
  std::vector<std::string>* log_;
};

TEST(BaseSession, DefaultsAndBaseOperations) {
  std::vector<std::string> log;
  FakeSession s(&log);
  EXPECT_EQ(s.SessionID(), -1);
  EXPECT_FALSE(s.Temporary() || s.InMemory());
  EXPECT_EQ(s.SessionVariables(), nullptr);
  s.FSessionVariables = std::make_unique<TQLVSQLParams>();  // the session frees them
  s.FSessionVariables->AddCreated()->SetName(u"v");
  // Creating a database is refused in the base class, whereas the operations called below are
  // accepted and do nothing.
  EXPECT_EQ(ExpectCode(10888, [&] { s.CreateDatabase(); }), "Error - operation is not supported - Native error: 10888");
  s.SetCaseInsensitive(true);
  EXPECT_TRUE(s.CaseInsensitive());
  EXPECT_EQ(s.GetTableComment(u"T"), u"");
  s.SetTableComment(u"T", u"c");
  uint8_t byte = 0;
  s.ReceiveData(&byte, 1);
  s.OnDisconnect();
  s.RemoveAllLocks();
  s.ClearCache();
  s.DoOnError(1, 2, "x");
  // The base hooks do nothing: no connect, disconnect or wipe on their way.
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(s.connected);

  s.SetDatabaseName("db");
  s.SetSessionName("ses");
  s.SetInMemory(true);
  TQLVSQLDatabaseParams p;
  // Any non-null address will do, as it is not followed here; it lets the check below show that
  // SetDatabaseParams resets Params to null.
  p.Params = reinterpret_cast<TParams*>(&byte);
  s.SetDatabaseParams(p);
  EXPECT_EQ(p.Session, &s);
  EXPECT_TRUE(p.ParamsSet && p.RequestLive && p.InMemory && p.CaseInsensitive);
  EXPECT_EQ(p.DatabaseName, "db");
  EXPECT_EQ(p.SessionName, "ses");
  EXPECT_EQ(p.Params, nullptr);
}

TEST(BaseSession, NamedSequenceValues) {
  std::vector<std::string> log;
  FakeSession s(&log);
  s.SetSequenceValue(u"Seq", 5);
  // Setting an existing name updates its value instead of adding an entry, so three calls leave
  // two objects.
  s.SetSequenceValue(u"Seq", 9);
  s.SetSequenceValue(u"Other", 1);
  ASSERT_EQ(s.NamedObjectCount(), 2);
  auto* seq = dynamic_cast<TQLVSessionNamedObjectSequenceValue*>(s.GetNamedObject(u"Seq"));
  ASSERT_NE(seq, nullptr);
  EXPECT_EQ(seq->Value(), 9);
  EXPECT_EQ(s.GetNamedObject(u"SEQ"), nullptr);  // names are case-sensitive here

  // A plain named object under that name becomes a sequence value.
  s.FSessionNamedObjectList.push_back(std::make_unique<TQLVSessionNamedObject>(u"Plain"));
  // An object cannot change its type, so the list entry is replaced: the count stays at 3 while
  // the cast now succeeds.
  s.SetSequenceValue(u"Plain", 3);
  EXPECT_EQ(s.NamedObjectCount(), 3);
  EXPECT_EQ(dynamic_cast<TQLVSessionNamedObjectSequenceValue*>(s.GetNamedObject(u"Plain"))->Value(), 3);
}

// The inner block ends the session before the log is checked. The log is declared outside because
// the destructor still writes to it.
TEST(BaseSession, DestroyingDisconnectsBeforeWipingOnce) {
  std::vector<std::string> log;
  {
    FakeSession s(&log);
    s.SetConnected(true);
  }
  EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect", "wipe"}));
}

// Destructors are noexcept by default, so an exception leaving one would end the process. The
// disconnect error must therefore be caught inside, and the wipe must follow all the same.
TEST(BaseSession, FailedDisconnectWhileDestroyingStillWipesAndDoesNotThrow) {
  std::vector<std::string> log;
  {
    FakeSession s(&log);
    s.SetConnected(true);
    s.failDisconnect = true;
  }
  EXPECT_EQ(log, (std::vector<std::string>{"connect", "disconnect", "wipe"}));
}

// ---- SQL processor ----

class FakeProcessor : public TQLVSQLProcessor {
 public:
  FakeProcessor() = default;
  FakeProcessor(TQLVQuery* query, bool caseInsensitive, const TQLVSQLDatabaseParams* params)
      : TQLVSQLProcessor(query), databaseParams(params) {
    FCaseInsensitive = caseInsensitive;
  }
  TQLVCursor* OpenQuery(TQLVWideStringList* tableNames) override {
    // The base call comes first because it needs to see FNeverOpened as the previous open left it;
    // clearing the flag earlier would make a first open look like a repeated one.
    TQLVSQLProcessor::OpenQuery(tableNames);
    FNeverOpened = false;  // as the implementation does after its first parse
    return nullptr;
  }
  void UpdateParams() override {
    TQLVSQLProcessor::UpdateParams();
    ++updates;
  }
  // Fields only an implementation reads.
  using TQLVSQLProcessor::FNeverOpened;
  using TQLVSQLProcessor::FParamsChanged;
  using TQLVSQLProcessor::FParamsHash;
  using TQLVSQLProcessor::FRowsAffected;

  int updates = 0;
  const TQLVSQLDatabaseParams* databaseParams = nullptr;
};

// Each open compares the hash of the parameters with the one stored by the open before. Changing a
// from 1 to 2 gives a different hash and one UpdateParams call; the next open finds the hash
// unchanged and sets FParamsChanged back to false.
TEST(SQLProcessor, ParameterChangesBetweenOpensCallUpdateParams) {
  FakeProcessor p;
  EXPECT_TRUE(p.FNeverOpened);
  EXPECT_EQ(p.SQLParams()->Count(), 0);
  TQLVSQLParam* a = p.SQLParams()->AddCreated();
  a->SetName(u"a");
  a->SetAsInteger(1);
  p.SQLParams()->AddCreated()->SetAsString("x");
  // A leftover count, to show that opening resets it to 0.
  p.FRowsAffected = 7;
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.updates, 0);  // the first open binds anyway
  EXPECT_EQ(p.FParamsHash, p.SQLParams()->GetHashValue());
  EXPECT_EQ(p.RowsAffected(), 0);
  p.ExecuteQuery();
  EXPECT_EQ(p.updates, 0);  // unchanged values
  EXPECT_FALSE(p.FParamsChanged);
  a->SetAsInteger(2);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.updates, 1);
  EXPECT_TRUE(p.FParamsChanged);
  p.OpenQuery(nullptr);
  EXPECT_EQ(p.updates, 1);
  EXPECT_FALSE(p.FParamsChanged);

  // With no parameters the hash stays 0, so repeated opens never count as a change.
  FakeProcessor noParams;
  noParams.OpenQuery(nullptr);
  noParams.OpenQuery(nullptr);
  EXPECT_EQ(noParams.updates, 0);
  EXPECT_EQ(noParams.FParamsHash, 0u);

  int component = 0;
  // Only the address matters here; the processor stores it and gives it back.
  auto* query = reinterpret_cast<TQLVQuery*>(&component);
  TQLVSQLProcessor withQuery(query);
  EXPECT_EQ(withQuery.QLVQuery(), query);
  EXPECT_NE(withQuery.SQLParams(), nullptr);

  p.PrepareStatement(u"SELECT 1");
  EXPECT_EQ(p.SqlText(), u"SELECT 1");
  // A null text is accepted and replaces the previous statement with an empty one.
  p.PrepareStatement(nullptr);
  EXPECT_EQ(p.SqlText(), u"");
}

TEST(SQLProcessor, ProcessorsComeFromTheFactorySetAtStartUp) {
  // Relies on no factory having been set earlier in the process.
  EXPECT_EQ(CreateSQLProcessor(nullptr, false), nullptr);  // an engine without its SQL layer

  SetSQLProcessorFactory([](TQLVQuery* query, bool caseInsensitive,
                            const TQLVSQLDatabaseParams* params) -> std::unique_ptr<TQLVSQLProcessor> {
    return std::make_unique<FakeProcessor>(query, caseInsensitive, params);
  });
  int component = 0;
  auto* query = reinterpret_cast<TQLVQuery*>(&component);
  TQLVSQLDatabaseParams params;
  std::unique_ptr<TQLVSQLProcessor> made = CreateSQLProcessor(query, true, &params);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->QLVQuery(), query);
  EXPECT_TRUE(made->CaseInsensitive());
  // The cast is valid because the factory above makes nothing but FakeProcessor objects.
  EXPECT_EQ(static_cast<FakeProcessor&>(*made).databaseParams, &params);
  EXPECT_FALSE(CreateSQLProcessor(nullptr, false)->CaseInsensitive());

  // The factory is shared by the whole process, so it is removed again; after that, creation
  // returns null as it did at the start.
  SetSQLProcessorFactory(nullptr);
  EXPECT_EQ(CreateSQLProcessor(query, true, &params), nullptr);
}

}  // namespace
}  // namespace qlv
