// The framework's dataset: a state machine over a window of record buffers
// that a descendant fills through hooks (allocate, fetch, bookmark, post...).
//
// The window holds BufferCount() buffers and one spare; FRecordCount of them
// are filled, FActiveRecord is the one the fields show and FCurrentRecord the
// one the descendant's cursor stands on (-1: somewhere else, so the next
// fetch first sets the cursor to a buffer of the window).
//
// Every public operation keeps to this order: checks, Before event, hooks,
// state change, data event, After event. Temporary states and disabled
// controls are scoped, so a handler that raises leaves them restored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVField.h"
#include "platform/dataset/QLVFieldDefs.h"
#include "platform/dataset/QLVPlatformVariant.h"
#include "platform/os/QLVByteStream.h"
#include "platform/os/QLVScopeEnd.h"

namespace qlv {

class TDataSource;
class TParams;

enum TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsInternalCalc
};

enum TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deDisabledStateChange
};

// The key buffers a descendant keeps for searches and ranges.
enum TKeyIndex : uint8_t { kiLookup, kiRangeStart, kiRangeEnd, kiCurRangeStart, kiCurRangeEnd, kiSave };

enum TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };

enum TResyncMode : uint8_t { rmExact = 1, rmCenter = 2 };
enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
enum TLocateOption : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };
enum TDataAction : uint8_t { daFail, daAbort, daRetry };
enum TUpdateKind : uint8_t { ukModify, ukInsert, ukDelete };
enum TUpdateAction : uint8_t { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };

using TBookmark = std::vector<uint8_t>;
using TRecordBuffer = uint8_t*;
using TDataSetNotifyEvent = std::function<void(TDataSet&)>;
using TFilterRecordEvent = std::function<void(TDataSet&, bool& accept)>;
using TDataSetErrorEvent = std::function<void(TDataSet&, const EDatabaseError&, TDataAction&)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  // Calls no hook: a descendant whose buffers or cursor need its hooks
  // closes the dataset in its own destructor.
  ~TDataSet() override;

  // --- state
  bool Active() const { return FState != dsInactive; }
  // The set-Active hook; while loading the value waits for Loaded().
  virtual void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return FState; }
  bool Bof() const { return FBOF; }
  bool Eof() const { return FEOF; }
  bool IsEmpty() const { return FActiveRecord >= FRecordCount; }
  bool Modified() const { return FModified; }
  bool Found() const { return FFound; }
  bool CanModify() { return GetCanModify(); }
  void Loaded() override;

  // --- window
  int32_t BufferCount() const { return FBufferCount; }
  // Below 1 raises. Takes effect at once on an open dataset.
  void SetBufferCount(int32_t value);
  int32_t RecordSize() const { return FRecordSize; }
  int32_t CalcFieldsSize() const { return FCalcFieldsSize; }
  int32_t BookmarkSize() const { return FBookmarkSize; }

  // --- moves
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Answers how many records it moved.
  int32_t MoveBy(int32_t distance);
  void Resync(uint8_t modes);
  void Refresh();
  virtual int32_t RecordCount();
  virtual int32_t RecNo();
  virtual void SetRecNo(int32_t value);

  // --- bookmarks: owned bytes of BookmarkSize(); empty when there is none
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark);
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // --- editing
  void Edit();
  void Insert();
  void Append();
  // In dsSetKey only the fields' pending values are taken; a dataset with
  // search keys keeps the key.
  virtual void Post();
  // In dsSetKey the key edit is dropped (CancelKeyEdit) and the dataset
  // browses again.
  void Cancel();
  void Delete();
  void CheckBrowseMode();
  void UpdateRecord();

  // --- controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }

  // --- fields
  const std::vector<TField*>& Fields() const { return FFields; }
  TField* FindField(const std::string& name) const;
  TField& FieldByName(const std::string& name) const;
  // The fields of a ";"-list; raises for an unknown name.
  std::vector<TField*> GetFieldList(const std::string& names) const;
  TFieldDefs& FieldDefs() { return FFieldDefs; }
  bool DefaultFields() const { return FDefaultFields; }
  bool AutoCalcFields() const { return FAutoCalcFields; }
  void SetAutoCalcFields(bool value) { FAutoCalcFields = value; }
  // The field-data hooks: the value of `field` in the buffer of the current
  // state; false for a null or without a buffer.
  virtual bool GetFieldData(const TField& field, std::span<uint8_t> buffer);
  // Where `field`'s value lies in every buffer of the window while the
  // dataset browses; false where only GetFieldData reads it. A field asks
  // once until FieldPlaceStamp changes, so a descendant whose records' layout
  // changes while it stays open calls FieldPlacesChanged.
  virtual bool FieldPlace(const TField& /*field*/, TFieldPlace& /*place*/) { return false; }
  uint64_t FieldPlaceStamp() const { return FPlaceStamp; }
  virtual void SetFieldData(TField& field, const uint8_t* buffer);
  virtual std::unique_ptr<TStream> CreateBlobStream(TField& field, TBlobStreamMode mode);
  // The value of BLOB field `field` in the current record, read whole into
  // `bytes` as a read stream of it would give it, without the stream; false
  // (`bytes` untouched) where only the stream reads it.
  virtual bool ReadBlobBytes(TField& /*field*/, std::vector<uint8_t>& /*bytes*/) { return false; }
  // The same as 8-bit text into `text`, whose room serves the next read.
  virtual bool ReadBlobText(TField& /*field*/, std::string& /*text*/) { return false; }
  virtual bool GetCurrentRecord(TRecordBuffer buffer);

  // --- filters, search
  const std::string& Filter() const { return FFilterText; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  bool Filtered() const { return FFiltered; }
  virtual void SetFiltered(bool value);
  uint8_t FilterOptions() const { return FFilterOptions; }
  virtual void SetFilterOptions(uint8_t value);
  virtual void SetFilterText(const std::string& value);
  const TFilterRecordEvent& OnFilterRecord() const { return FOnFilterRecord; }
  virtual void SetOnFilterRecord(TFilterRecordEvent handler);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }
  virtual bool FindRecord(bool restart, bool goForward);
  virtual bool Locate(const std::string& keyFields, const TQLVPlatformVariant& keyValues, uint8_t options);
  virtual TQLVPlatformVariant Lookup(const std::string& keyFields, const TQLVPlatformVariant& keyValues,
                                     const std::string& resultFields);

  // --- events
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert, BeforeEdit, AfterEdit,
      BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete, BeforeScroll, AfterScroll,
      BeforeRefresh, AfterRefresh, OnCalcFields, OnNewRecord;
  TDataSetErrorEvent OnEditError, OnPostError, OnDeleteError;

  // --- provider support: what a multi-tier provider asks a dataset. The
  // answers here are the framework's own; an engine dataset overrides them.
  // Without a statement engine of its own a dataset runs no statement: both
  // forms raise "Operation not supported".
  virtual int32_t PSExecuteStatement(const std::string& sql, TParams* params);
  virtual int32_t PSExecuteStatement(const std::string& sql, TParams* params, std::unique_ptr<TDataSet>& resultSet);
  virtual std::string PSGetQuoteChar() { return "\""; }
  virtual void PSStartTransaction() {}
  virtual void PSEndTransaction(bool /*commit*/) {}
  virtual bool PSInTransaction() { return false; }
  virtual bool PSIsSQLBased() { return false; }
  virtual bool PSIsSQLSupported() { return false; }
  virtual void PSReset() {}
  // True when the update was applied here, so the provider applies nothing.
  virtual bool PSUpdateRecord(TUpdateKind /*updateKind*/, TDataSet* /*delta*/) { return false; }
  // The key fields as a ";"-list.
  virtual std::string PSGetKeyFields() { return {}; }
  virtual std::u16string PSGetTableName() { return {}; }
  virtual void PSSetCommandText(const std::u16string& /*commandText*/) {}
  virtual void PSSetParams(TParams& /*params*/) {}
  // The index definitions having any of `indexTypes` (TIndexOption bits;
  // 0: all); nullptr when the dataset keeps none.
  virtual std::unique_ptr<TIndexDefs> PSGetIndexDefs(uint8_t /*indexTypes*/) { return nullptr; }
  // The order the dataset shows its records in, or nullptr.
  virtual std::unique_ptr<TIndexDef> PSGetDefaultOrder() { return nullptr; }

  // The source of this dataset's master when it is a detail; the chain of
  // masters is walked to refuse circular links.
  virtual TDataSource* MasterSource() const { return nullptr; }

  // --- data sources (used by TDataSource)
  void AddDataSource(TDataSource* source);
  void RemoveDataSource(TDataSource* source);
  // The data event every source and link receives; `info` is the field of
  // deFieldChange or the distance of deDataSetScroll.
  virtual void DataEvent(TDataEvent event, intptr_t info = 0);
  // Recomputes the window size from the links' wishes.
  void UpdateBufferCount();
  int32_t ActiveRecord() const { return FActiveRecord; }
  int32_t WindowRecordCount() const { return FRecordCount; }

  // Held by the field list; called by TField.
  void AddField(TField* field);
  void RemoveField(TField* field);

 protected:
  // --- hooks with their base answers
  virtual TRecordBuffer AllocRecordBuffer() { return nullptr; }
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) { buffer = nullptr; }
  virtual int32_t GetRecordSize() { return 0; }
  virtual bool IsCursorOpen() { return false; }
  virtual void OpenCursor(bool infoQuery);  // the framework's step runs InternalOpen
  virtual void CloseCursor();               // the framework's step runs InternalClose
  virtual void InternalOpen() {}
  virtual void InternalClose() {}
  virtual void InternalInitFieldDefs() {}
  virtual void InternalHandleException() { ApplicationHandleException(std::current_exception()); }
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode, bool doCheck);
  virtual void InternalFirst() {}
  virtual void InternalLast() {}
  virtual void InternalSetToRecord(TRecordBuffer /*buffer*/) {}
  virtual void InternalGotoBookmark(std::span<const uint8_t> /*bookmark*/) {}
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer /*buffer*/) { return bfCurrent; }
  virtual void SetBookmarkFlag(TRecordBuffer /*buffer*/, TBookmarkFlag /*flag*/) {}
  virtual void GetBookmarkData(TRecordBuffer /*buffer*/, std::span<uint8_t> /*bookmark*/) {}
  virtual void SetBookmarkData(TRecordBuffer /*buffer*/, std::span<const uint8_t> /*bookmark*/) {}
  virtual void InternalInitRecord(TRecordBuffer /*buffer*/) {}
  virtual void InitRecord(TRecordBuffer buffer);
  virtual void ClearCalcFields(TRecordBuffer /*buffer*/) {}
  virtual void GetCalcFields(TRecordBuffer buffer);
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalPost() {}
  virtual void InternalCancel() {}
  // Cancel in dsSetKey: a dataset with search keys gives the key its value
  // from before the edit; either way the dataset browses again.
  virtual void CancelKeyEdit() { SetState(dsBrowse); }
  virtual void InternalDelete() {}
  virtual void InternalAddRecord(TRecordBuffer /*buffer*/, bool /*append*/) {}
  virtual void InternalRefresh() {}
  virtual bool GetCanModify() { return true; }
  // The step behind OnNewRecord; runs while the new record is being set up.
  virtual void DoOnNewRecord();

  // --- helpers for descendants
  TRecordBuffer ActiveBuffer() const { return FActiveRecord < FRecordCount ? FBuffers[FActiveRecord] : nullptr; }
  // The buffer the fields read in the current state, or nullptr.
  TRecordBuffer StateBuffer() const;
  TRecordBuffer Buffer(int32_t index) const { return FBuffers.at(static_cast<size_t>(index)); }
  void SetBookmarkSize(int32_t size) { FBookmarkSize = size; }
  void SetFound(bool value) { FFound = value; }
  void SetModified(bool value) { FModified = value; }
  // Must-be-inactive: closes the dataset while loading or designing,
  // otherwise raises when it is open.
  void CheckInactive();
  void CheckActive() const;
  // The cursor is somewhere the window does not know.
  void CursorPosChanged() { FCurrentRecord = -1; }
  // Brings the cursor to the active record when it stands elsewhere.
  void UpdateCursorPos();
  // The framework's calculation of a buffer: clears the area, runs OnCalcFields.
  void CalculateFields(TRecordBuffer buffer);
  // Default fields from FieldDefs (when none were made persistent), then
  // field numbers and calculated-field offsets; the open hook calls both.
  void CreateFields();
  void BindFields(bool binding);
  // Whether the default fields of a close wait for the next open, which
  // takes them again where its definitions describe the same fields (each
  // as a field made afresh) instead of making new ones.
  virtual bool KeepsDefaultFields() const { return false; }
  // Runs OnFilterRecord on `buffer` in state dsFilter; an exception in the
  // handler goes to the application's handler and Accept stays as it was.
  bool RecordFilter(TRecordBuffer buffer);
  // Whether the record in `buffer` has `values` in `fields` (Locate's test).
  bool RecordMatches(TRecordBuffer buffer, const std::vector<TField*>& fields, const TQLVPlatformVariant& values,
                     uint8_t options);
  // The values of `fields` of the record in `buffer`: one value, or an array.
  TQLVPlatformVariant RecordValues(TRecordBuffer buffer, const std::vector<TField*>& fields);
  void SetState(TDataSetState value);
  // The fields ask for their places again.
  void FieldPlacesChanged();
  // The filter properties stored without the setters' checks and moves,
  // for a descendant whose own setters do both.
  void StoreFilter(const std::string& text, uint8_t options) {
    FFilterText = text;
    FFilterOptions = options;
  }
  void StoreFiltered(bool value) { FFiltered = value; }
  void StoreOnFilterRecord(TFilterRecordEvent handler) { FOnFilterRecord = std::move(handler); }

  // A state entered for a while and left by scope.
  class TTempState {
   public:
    TTempState(TDataSet& dataSet, TDataSetState state, TRecordBuffer buffer);
    ~TTempState();
    TTempState(const TTempState&) = delete;
    TTempState& operator=(const TTempState&) = delete;

   private:
    TDataSet& LDataSet;
    TDataSetState FOldState;
    TRecordBuffer FOldBuffer;
  };

 private:
  friend class TDataSource;
  friend class TField;
  void DoOpen();
  void DoClose();
  // A copy runs, so a handler may replace or clear its own event. False
  // when the handler freed the dataset: the caller must touch nothing more.
  // A dataset being freed runs no more events.
  bool Notify(const TDataSetNotifyEvent& event) {
    if (!event || Destroying()) return true;
    TDataSetNotifyEvent handler = event;
    std::weak_ptr<int> life = FLife;
    handler(*this);
    return !life.expired();
  }
  void AllocateBuffers(int32_t count);
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  bool GetNextRecord();
  bool GetPriorRecord();
  void GetNextRecords();
  void GetPriorRecords();
  void RemoveActiveBuffer();
  void CheckOperation(void (TDataSet::*operation)(), const TDataSetErrorEvent& handler);
  void DestroyFields();
  bool TakeSpareFields();
  void DropSpareFields();
  void SendEvent(TDataEvent event, intptr_t info);

  TDataSetState FState = dsInactive;
  bool FBOF = true;
  bool FEOF = true;
  bool FModified = false;
  bool FFound = false;
  bool FStreamedActive = false;
  bool FAutoCalcFields = true;
  bool FDefaultFields = false;
  bool FFiltered = false;
  uint8_t FFilterOptions = 0;
  std::string FFilterText;
  TFilterRecordEvent FOnFilterRecord;

  std::vector<TRecordBuffer> FBuffers;  // window, then the spare
  int32_t FBufferCount = 1;             // the size asked for
  int32_t FOwnBufferCount = 1;          // the dataset's own wish
  int32_t FRecordCount = 0;
  int32_t FActiveRecord = 0;
  int32_t FCurrentRecord = -1;
  int32_t FRecordSize = 0;
  int32_t FCalcFieldsSize = 0;
  int32_t FBookmarkSize = 0;
  TRecordBuffer FTempBuffer = nullptr;  // the buffer of dsCalcFields, dsFilter...
  uint64_t FPlaceStamp = 0;             // unique among all datasets' stamps; never 0

  int32_t FDisableCount = 0;
  TDataEvent FPendingEvent = deDataSetChange;
  bool FEventPending = false;
  TDataSetState FDisableState = dsInactive;

  std::vector<TField*> FFields;  // default fields are owned by the dataset
  // The default fields of the last close, owned; in no list of fields.
  std::vector<TField*> FSpareFields;
  TFieldDefs FFieldDefs;
  std::vector<TDataSource*> FDataSources;
  std::shared_ptr<int> FLife = std::make_shared<int>(0);  // expires with the dataset
};

// Disables a dataset's controls for a scope. Enabling them again sends the
// held-back events to the links, whose handlers may raise: on a normal end of
// the scope that error reaches the caller.
class TControlsDisabled {
 public:
  explicit TControlsDisabled(TDataSet& dataSet) : FEnable(Disable(dataSet)) {}
  TControlsDisabled(const TControlsDisabled&) = delete;
  TControlsDisabled& operator=(const TControlsDisabled&) = delete;

 private:
  struct TEnable {
    TDataSet* LDataSet;
    void operator()() const { LDataSet->EnableControls(); }
  };
  static TEnable Disable(TDataSet& dataSet) {
    dataSet.DisableControls();
    return {&dataSet};
  }
  TScopeEnd<TEnable> FEnable;
};

}  // namespace qlv
