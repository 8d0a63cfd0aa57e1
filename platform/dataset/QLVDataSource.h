// Data sources and links: a source joins one dataset to any number of links
// (grids, controls, a detail dataset's master link) and hands each of them
// the dataset's data events. A link that belongs to a detail dataset takes
// part in the test against circular master-detail chains.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDataSet.h"

namespace qlv {

class TDataLink;

using TDataChangeEvent = std::function<void(TDataSource&, TField*)>;
using TSourceNotifyEvent = std::function<void(TDataSource&)>;

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return LDataSet; }
  void SetDataSet(TDataSet* dataSet);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);
  // The dataset's state, or dsInactive while disabled or without a dataset.
  TDataSetState State() const;
  const std::vector<TDataLink*>& DataLinks() const { return FDataLinks; }

  TSourceNotifyEvent OnStateChange, OnUpdateData;
  TDataChangeEvent OnDataChange;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, intptr_t info);
  // The dataset is being freed: forget it, links go inactive.
  void DataSetGone();
  void AddDataLink(TDataLink* link);
  void RemoveDataLink(TDataLink* link);
  void NotifyLinks(TDataEvent event, intptr_t info);

  TDataSet* LDataSet = nullptr;
  bool FEnabled = true;
  TDataSetState FState = dsInactive;
  std::vector<TDataLink*> FDataLinks;  // not owned; each link detaches itself
};

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return LDataSource; }
  // Raises for a detail link whose chain of masters leads back to its own
  // dataset.
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return LDataSource != nullptr ? LDataSource->DataSet() : nullptr; }
  bool Active() const { return FActive; }
  bool Editing() const { return FEditing; }
  int32_t BufferCount() const { return FBufferCount; }
  // Below 1 raises; the dataset's window grows to the largest link's wish.
  void SetBufferCount(int32_t value);
  int32_t ActiveRecord() const;
  // The dataset this link belongs to as a detail, for the chain test.
  virtual TDataSet* GetDetailDataSet() const { return nullptr; }

 protected:
  virtual void ActiveChanged() {}
  virtual void CheckBrowseMode() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled(int32_t /*distance*/) { DataSetChanged(); }
  virtual void EditingChanged() {}
  virtual void FocusControl(TField* /*field*/) {}
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent event, intptr_t info);
  void UpdateState();

  TDataSource* LDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  int32_t FBufferCount = 1;
};

class TDetailDataLink : public TDataLink {};

// The link of a detail dataset to its master: the master's fields named by
// a ";"-list, a handler when they may have changed and one when the master
// closes.
class TMasterDataLink : public TDetailDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : LDetail(detail) {}
  TDataSet* GetDetailDataSet() const override { return LDetail; }

  const std::string& FieldNames() const { return FFieldNames; }
  void SetFieldNames(const std::string& names);
  const std::vector<TField*>& Fields() const { return FFields; }

  std::function<void()> OnMasterChange, OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void CheckBrowseMode() override;
  void LayoutChanged() override;
  void RecordChanged(TField* field) override;

 private:
  TDataSet* LDetail;
  std::string FFieldNames;
  std::vector<TField*> FFields;
};

}  // namespace qlv
