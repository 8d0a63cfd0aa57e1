/*
 * Passes a dataset's events and state on to attached links, and decides when a detail dataset has
 * to follow its master. Events enter at TDataSource::DataEvent, which runs the source's own
 * handlers and then hands the event to TDataLink::DataEvent, where a switch picks the virtual
 * method to call. Whether a link is active or editing is worked out separately: UpdateState
 * compares the source's State() with the link's stored flags and reports only a difference. Source
 * and link hold raw pointers to each other, so each side detaches in its destructor. Circular
 * master chains are refused before any pointer is changed.
 */
#include "platform/dataset/QLVDataSource.h"

#include <algorithm>

namespace qlv {

namespace {

// Walks the chain of masters from `start`; it must not come back to
// `detail`. A repeat ends the walk: that circle is not this link's to report.
void CheckCircularLink(TDataSet* start, TDataSet* detail) {
  std::vector<TDataSet*> seen;
  // With B's master A and A without a master, a walk from B visits B, then A, then ends on null.
  // It raises only if one of them is `detail`.
  for (TDataSet* walk = start; walk != nullptr;) {
    if (walk == detail) DatabaseError(TDatabaseErrorText::CircularDataLink, detail);
    if (std::find(seen.begin(), seen.end(), walk) != seen.end()) return;
    seen.push_back(walk);
    TDataSource* master = walk->MasterSource();
    walk = master != nullptr ? master->DataSet() : nullptr;
  }
}

}  // namespace

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  Destroying_();
  // Detaching the dataset first makes State() answer dsInactive, so links report the closing while
  // they can still reach this source.
  SetDataSet(nullptr);
  for (TDataLink* link : FDataLinks) {
    // Clearing the pointer keeps the link's own destructor from calling RemoveDataLink on a source
    // that no longer exists.
    link->LDataSource = nullptr;
    link->UpdateState();
  }
  FDataLinks.clear();
}

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == LDataSet) return;
  // A detail link of the new dataset's own chain would close a circle.
  for (TDataLink* link : FDataLinks) {
    if (TDataSet* detail = link->GetDetailDataSet()) CheckCircularLink(dataSet, detail);
  }
  if (LDataSet != nullptr) {
    LDataSet->RemoveDataSource(this);
    RemoveFreeNotification(LDataSet);
  }
  LDataSet = dataSet;
  if (LDataSet != nullptr) {
    LDataSet->AddDataSource(this);
    FreeNotification(LDataSet);
  }
  // FState is brought up to date before the links and OnStateChange run, so a later deUpdateState
  // with the same state does not fire the handler again.
  FState = State();
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  // State() answers dsInactive for a disabled source, so links turn inactive here even though the
  // dataset stays open.
  for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
}

TDataSetState TDataSource::State() const { return FEnabled && LDataSet != nullptr ? LDataSet->State() : dsInactive; }

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == LDataSet) {
    // The dataset is going; its destructor forgets this source itself.
    LDataSet = nullptr;
    for (TDataLink* link : std::vector<TDataLink*>(FDataLinks)) link->UpdateState();
  }
}

// Does not call RemoveDataSource, unlike SetDataSet, and it sets FState directly, so OnStateChange
// does not fire.
void TDataSource::DataSetGone() {
  RemoveFreeNotification(LDataSet);
  LDataSet = nullptr;
  FState = dsInactive;
  for (size_t i = 0; i < FDataLinks.size(); ++i) FDataLinks[i]->UpdateState();
}

void TDataSource::AddDataLink(TDataLink* link) {
  FDataLinks.push_back(link);
  if (LDataSet != nullptr) LDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* link) {
  FDataLinks.erase(std::remove(FDataLinks.begin(), FDataLinks.end(), link), FDataLinks.end());
  // A link's wish for rows may have been the largest one, so the window is worked out again, but
  // not on a dataset already being destroyed.
  if (LDataSet != nullptr && !LDataSet->Destroying()) LDataSet->UpdateBufferCount();
}

void TDataSource::DataEvent(TDataEvent event, intptr_t info) {
  // A disabled source drops the event for its links as well as for its own handlers.
  if (!FEnabled) return;
  if (event == deUpdateState) {
    TDataSetState state = State();
    if (state != FState) {
      FState = state;
      if (OnStateChange) OnStateChange(*this);
    }
  } else if (event == deFieldChange || event == deRecordChange) {
    // The handler gets the field only for deFieldChange; a null field means the change is not tied
    // to a single one.
    if (OnDataChange) OnDataChange(*this, event == deFieldChange ? reinterpret_cast<TField*>(info) : nullptr);
  } else if (event == deDataSetChange || event == deDataSetScroll || event == deLayoutChange) {
    if (OnDataChange) OnDataChange(*this, nullptr);
  } else if (event == deUpdateRecord) {
    if (OnUpdateData) OnUpdateData(*this);
  }
  NotifyLinks(event, info);
}

void TDataSource::NotifyLinks(TDataEvent event, intptr_t info) {
  // A link may detach itself (or others) from inside its handler: index the
  // live list, never a copy that could hold a freed link.
  for (size_t i = 0; i < FDataLinks.size(); ++i) FDataLinks[i]->DataEvent(event, info);
}

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
  if (LDataSource != nullptr) LDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == LDataSource) return;
  TDataSet* detail = GetDetailDataSet();
  // The test comes before the link leaves its old source, so a refused assignment leaves it
  // attached as it was.
  if (detail != nullptr && source != nullptr) CheckCircularLink(source->DataSet(), detail);
  if (LDataSource != nullptr) LDataSource->RemoveDataLink(this);
  LDataSource = source;
  if (LDataSource != nullptr) LDataSource->AddDataLink(this);
  UpdateState();
}

void TDataLink::SetBufferCount(int32_t value) {
  if (value < 1) DatabaseError(TDatabaseErrorText::BufferCountInvalid, nullptr);
  if (value == FBufferCount) return;
  FBufferCount = value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
}

int32_t TDataLink::ActiveRecord() const {
  TDataSet* dataSet = DataSet();
  if (!FActive || dataSet == nullptr) return 0;
  // Keeps the answer inside this link's own rows: with a buffer count of 5 and the dataset on row
  // 7, the result is 4.
  return std::min(dataSet->ActiveRecord(), FBufferCount - 1);
}

void TDataLink::UpdateState() {
  const bool active = LDataSource != nullptr && LDataSource->State() != dsInactive;
  const bool editing = active && (LDataSource->State() == dsEdit || LDataSource->State() == dsInsert);
  if (active != FActive) {
    // The flag is stored before the virtual call, so an override that asks Active() sees the new
    // value. When a dataset closes during an edit, ActiveChanged runs before EditingChanged.
    FActive = active;
    ActiveChanged();
  }
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, intptr_t info) {
  switch (event) {
    // State changes must get through to an inactive link, or it could never become active; most
    // other events are held back until it is.
    case deUpdateState: UpdateState(); break;
    case deFieldChange:
      if (FActive) RecordChanged(reinterpret_cast<TField*>(info));
      break;
    case deRecordChange:
      if (FActive) RecordChanged(nullptr);
      break;
    case deDataSetChange:
      if (FActive) DataSetChanged();
      break;
    case deDataSetScroll:
      if (FActive) DataSetScrolled(static_cast<int32_t>(info));
      break;
    case deLayoutChange:
      if (FActive) LayoutChanged();
      break;
    case deUpdateRecord:
      if (FActive) UpdateData();
      break;
    case deCheckBrowseMode:
      if (FActive) CheckBrowseMode();
      break;
    case deFocusControl: FocusControl(reinterpret_cast<TField*>(info)); break;
    default: break;
  }
}

// ---------------------------------------------------------------- TMasterDataLink

void TMasterDataLink::SetFieldNames(const std::string& names) {
  FFieldNames = names;
  // While inactive the names are only stored; ActiveChanged looks them up once the master opens.
  if (Active()) ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  FFields.clear();
  if (Active()) {
    try {
      FFields = DataSet()->GetFieldList(FFieldNames);
    } catch (...) {
      FFields.clear();
      throw;
    }
  }
  // The field list is refreshed even without a usable detail, but the handlers are not run for one
  // that is being destroyed.
  if (LDetail == nullptr || LDetail->Destroying()) return;
  if (Active()) {
    if (OnMasterChange) OnMasterChange();
  } else if (OnMasterDisable) {
    OnMasterDisable();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  if (LDetail != nullptr && LDetail->Active()) LDetail->CheckBrowseMode();
}

// A layout change may replace field objects, so the names are looked up again rather than keeping
// the old pointers.
void TMasterDataLink::LayoutChanged() { ActiveChanged(); }

void TMasterDataLink::RecordChanged(TField* field) {
  if (!OnMasterChange || DataSource() == nullptr || DataSource()->State() == dsSetKey) return;
  // A null field stands for the whole record. Otherwise only a field in the link's list matters,
  // so editing an unrelated master column does not disturb the detail.
  if (field == nullptr || std::find(FFields.begin(), FFields.end(), field) != FFields.end()) OnMasterChange();
}

}  // namespace qlv
