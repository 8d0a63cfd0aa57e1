// The grid's table model over a data source: one row per record of the
// source's dataset, one column per field, the dataset's current record as
// the current row. The rows are read whole when the dataset opens or
// changes (the vault's lists are small); a scroll only moves the current
// row, a record change rereads that row. Sorting is the caller's: a click
// on a column header raises OnSort, which typically reopens the query in
// the new order.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/dataset/QLVDataSource.h"

namespace qlv {

class TField;

// The text a grid or a display-only edit shows for `field`: a date or a
// date-time as its day in the locale's short date form (with the full
// year: the windows show days, never times), anything else as its text.
QString FieldDisplayText(const TField& field);

class TGridModel : public QAbstractTableModel {
 public:
  explicit TGridModel(QObject* parent = nullptr);
  ~TGridModel() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* source);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The caption a column was given, else its field's display name.
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  bool setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role = Qt::EditRole) override;
  // Raises OnSort; the rows stay as they are until the dataset changes.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // Shows `fields` as the columns, in this order, whatever the dataset
  // holds (a field it lacks shows empty); an empty list shows every field.
  void SetColumns(const QStringList& fields);
  // The field a column shows.
  QString FieldName(int column) const;
  // The row of the dataset's current record, -1 without one.
  int CurrentRow() const { return FCurrentRow; }
  // Moves the dataset to the record of `row`; a row outside the grid does
  // nothing.
  void SetCurrentRow(int row);

  // column, its field name, ascending
  std::function<void(int, const QString&, bool)> OnSort;
  std::function<void(int)> OnCurrentRowChanged;

 private:
  class TGridDataLink;
  class TReset;
  void Reload();
  void ReadCurrentRow();
  void FindCurrentRow();
  QStringList CurrentValues() const;

  std::unique_ptr<TGridDataLink> FLink;
  QStringList FColumns;  // chosen by SetColumns
  QStringList FFieldNames;
  std::map<int, QString> FCaptions;  // column -> caption given by setHeaderData
  std::vector<QStringList> FRows;
  std::vector<TBookmark> FBookmarks;  // per row
  std::map<TBookmark, int> FRowOf;    // bookmark -> row
  int FCurrentRow = -1;
  bool FReading = false;  // the model is walking the dataset itself
};

}  // namespace qlv
