/*
 * Shows a dataset as a table by reading its records into strings, so that painting cells does not
 * move the dataset. The data link turns dataset events into a Reload of everything, a search for
 * the current row, or a fresh read of that row. FRows and FBookmarks run in parallel by row
 * number, and FRowOf maps a bookmark back to its row. While Reload walks the dataset, FReading
 * makes the events it causes return early. Sorting and row changes are passed outward through
 * callbacks.
 */
#include "platform/gui/QLVGridModel.h"

#include <QDate>
#include <QLocale>
#include <utility>

#include "platform/dataset/QLVField.h"
#include "platform/os/QLVCalendar.h"

namespace qlv {

namespace {

class TReading {
 public:
  // The destructor sets the flag to false instead of restoring it, so these must not be nested;
  // callers test FReading first.
  explicit TReading(bool& flag) : LFlag(flag) { LFlag = true; }
  ~TReading() { LFlag = false; }
  TReading(const TReading&) = delete;
  TReading& operator=(const TReading&) = delete;

 private:
  bool& LFlag;
};

}  // namespace

QString FieldDisplayText(const TField& field) {
  const TFieldType type = field.DataType();
  if ((type != ftDate && type != ftDateTime) || field.IsNull())
    return QString::fromStdU16String(field.AsWideString());
  const double value = field.AsDateTime();
  int32_t year = 0, month = 0, day = 0;
  // A value that is no valid date falls back to the field's own text.
  if (!DecodeDate(value, year, month, day)) return QString::fromStdU16String(field.AsWideString());
  const QLocale locale;
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // Shows the full year: "dd.MM.yy" becomes "dd.MM.yyyy". The test comes first because replacing
  // inside "yyyy" would double it to eight letters.
  if (!format.contains("yyyy")) format.replace("yy", "yyyy");
  return locale.toString(QDate(year, month, day), format);
}

// A reset the views always see end, also when reading the dataset fails.
class TGridModel::TReset {
 public:
  explicit TReset(TGridModel& model) : LModel(model) { LModel.beginResetModel(); }
  ~TReset() { End(); }
  TReset(const TReset&) = delete;
  TReset& operator=(const TReset&) = delete;
  void End() {
    // The exchange lets only the first call through, so the destructor does nothing after an
    // explicit End.
    if (std::exchange(FOpen, false)) LModel.endResetModel();
  }

 private:
  TGridModel& LModel;
  bool FOpen = true;
};

class TGridModel::TGridDataLink : public TDataLink {
 public:
  explicit TGridDataLink(TGridModel& model) : LModel(model) {}

 protected:
  void ActiveChanged() override { LModel.Reload(); }
  void DataSetChanged() override { LModel.Reload(); }
  void LayoutChanged() override { LModel.Reload(); }
  void DataSetScrolled(int32_t /*distance*/) override { LModel.FindCurrentRow(); }
  // The field is ignored and the whole row read again.
  void RecordChanged(TField* /*field*/) override { LModel.ReadCurrentRow(); }

 private:
  TGridModel& LModel;
};

TGridModel::TGridModel(QObject* parent) : QAbstractTableModel(parent), FLink(std::make_unique<TGridDataLink>(*this)) {}

TGridModel::~TGridModel() {
  // Leaving the source tells the link it went inactive: nothing to show
  // any more, nobody to tell.
  OnCurrentRowChanged = nullptr;
  FReading = true;
  FLink->SetDataSource(nullptr);
}

TDataSource* TGridModel::DataSource() const { return FLink->DataSource(); }

void TGridModel::SetDataSource(TDataSource* source) {
  FLink->SetDataSource(source);
  Reload();
}

// Needs a dataset on the link. A name without a field gives an empty string, so values stay
// aligned with FFieldNames.
QStringList TGridModel::CurrentValues() const {
  QStringList values;
  TDataSet* ds = FLink->DataSet();
  for (const QString& name : FFieldNames) {
    const TField* f = ds->FindField(name.toStdString());
    values << (f != nullptr ? FieldDisplayText(*f) : QString());
  }
  return values;
}

void TGridModel::SetColumns(const QStringList& fields) {
  FColumns = fields;
  Reload();
}

void TGridModel::Reload() {
  if (FReading) return;
  TDataSet* ds = FLink->Active() ? FLink->DataSet() : nullptr;
  // An edited or inserted record is not among the stored ones yet: walking
  // the dataset now would post or drop it.
  if (ds != nullptr && ds->State() != dsBrowse) return ReadCurrentRow();
  TReset reset(*this);
  FFieldNames = FColumns;
  FRows.clear();
  FBookmarks.clear();
  FRowOf.clear();
  FCurrentRow = -1;
  if (ds != nullptr) {
    if (FColumns.isEmpty())
      for (const TField* f : ds->Fields()) FFieldNames << QString::fromStdString(f->FieldName());
    if (!ds->IsEmpty()) {
      // Taken before the walk, which leaves the dataset at its end; the bookmark brings it back to
      // the user's record.
      const TBookmark current = ds->GetBookmark();
      {
        // Declared in this order so that the change event of re-enabled
        // controls still finds the model reading.
        TReading reading(FReading);
        TControlsDisabled quiet(*ds);
        for (ds->First(); !ds->Eof(); ds->Next()) {
          FRowOf.emplace(ds->GetBookmark(), static_cast<int>(FRows.size()));
          FBookmarks.push_back(ds->GetBookmark());
          FRows.push_back(CurrentValues());
        }
        ds->GotoBookmark(current);
      }
      const auto it = FRowOf.find(current);
      FCurrentRow = it != FRowOf.end() ? it->second : -1;
    }
  }
  // The reset ends before the callback, so a listener that selects the row finds it in the views.
  reset.End();
  if (OnCurrentRowChanged) OnCurrentRowChanged(FCurrentRow);
}

void TGridModel::FindCurrentRow() {
  if (FReading) return;
  TDataSet* ds = FLink->DataSet();
  int row = -1;
  if (ds != nullptr && !ds->IsEmpty()) {
    const auto it = FRowOf.find(ds->GetBookmark());
    if (it == FRowOf.end()) return Reload();  // a record the grid has not read
    row = it->second;
  }
  // An unchanged row is not announced, which also stops a listener that calls SetCurrentRow from
  // going round in circles.
  if (row == FCurrentRow) return;
  FCurrentRow = row;
  if (OnCurrentRowChanged) OnCurrentRowChanged(row);
}

void TGridModel::ReadCurrentRow() {
  if (FReading) return;
  FindCurrentRow();
  if (FCurrentRow < 0 || FLink->DataSet() == nullptr) return;
  // FindCurrentRow ran first, so FCurrentRow matches the record the values are read from.
  FRows[static_cast<size_t>(FCurrentRow)] = CurrentValues();
  emit dataChanged(index(FCurrentRow, 0), index(FCurrentRow, columnCount() - 1));
}

int TGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : FFieldNames.size(); }

QVariant TGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount()) return {};
  const QStringList& row = FRows[static_cast<size_t>(index.row())];
  return index.column() < row.size() ? row[index.column()] : QVariant();
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
    return QAbstractTableModel::headerData(section, orientation, role);
  // Captions set by hand win over field names. They are kept by column number and survive a
  // Reload, so they stay with the position, not the field.
  if (const auto it = FCaptions.find(section); it != FCaptions.end()) return it->second;
  const TField* f =
      FLink->DataSet() != nullptr ? FLink->DataSet()->FindField(FFieldNames[section].toStdString()) : nullptr;
  return f != nullptr ? QString::fromStdString(f->DisplayName()) : FFieldNames[section];
}

bool TGridModel::setHeaderData(int section, Qt::Orientation orientation, const QVariant& value, int role) {
  if (orientation != Qt::Horizontal || (role != Qt::EditRole && role != Qt::DisplayRole) || section < 0 ||
      section >= columnCount())
    return false;
  FCaptions[section] = value.toString();
  emit headerDataChanged(orientation, section, section);
  return true;
}

void TGridModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= columnCount()) return;
  // The rows are not reordered here; the listener gets the column, its field name and true for
  // ascending.
  if (OnSort) OnSort(column, FFieldNames[column], order == Qt::AscendingOrder);
}

QString TGridModel::FieldName(int column) const {
  return column >= 0 && column < FFieldNames.size() ? FFieldNames[column] : QString();
}

void TGridModel::SetCurrentRow(int row) {
  TDataSet* ds = FLink->DataSet();
  if (ds == nullptr || row < 0 || row >= rowCount()) return;
  // FCurrentRow is not set here: it follows when the link reports the scroll and FindCurrentRow
  // looks up the bookmark.
  ds->GotoBookmark(FBookmarks[static_cast<size_t>(row)]);
}

}  // namespace qlv
