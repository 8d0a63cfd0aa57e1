/*
 * Checks the table model that shows a dataset in a grid. The fixture links dataset, data source
 * and model while the dataset is closed, so Open() is what fills the model and Close() what
 * empties it. Row moves travel both ways: from the dataset to the model's callback, and from
 * SetCurrentRow() back to the dataset. Sorting is merely handed to the owner. Captions from a
 * language file, skin colours and the date format of the locale are checked on what the model and
 * its grid then show.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLocale>
#include <QStringList>
#include <QTableView>
#include <vector>

#include "GuiTestSupport.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVSkins.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

// Five entries: description (text) and days (integer).
class GridModelTest : public testing::Test {
 protected:
  void SetUp() override {
    DS.FTracing = false;
    DS.SetColumns({{"PW_Desc", ftString, 20}, {"PW_Days", ftInteger, 0}});
    // The last name is split after \xDC because a hex escape would take the following "be" as
    // further digits.
    const char* names[] = {"Bank", "Mail", "Shop", "Forum",
                           ("\xDC"
                            "ber")};  // 8-bit text: Windows-1252
    for (int32_t i = 0; i < 5; ++i) {
      const int32_t row = DS.AddRow();
      DS.SetRowText(row, 0, names[i]);
      DS.SetRowInt(row, 1, i * 10);
    }
    DS.SetBufferCount(2);  // fewer buffers than rows: the model reads past the window
    Source.SetDataSet(&DS);
    Model.SetDataSource(&Source);
    Model.OnCurrentRowChanged = [this](int row) { Moves.push_back(row); };
  }
  QString Cell(int row, int column) const { return Model.data(Model.index(row, column)).toString(); }

  // Members are destroyed in reverse order: the model goes first, then the source, then the
  // dataset, and the list the callback writes to goes last.
  std::vector<int> Moves;
  test::TVectorDataSet DS;
  TDataSource Source;
  TGridModel Model;
};

TEST_F(GridModelTest, OpeningTheDataSetFillsTheRowsAndClosingEmptiesThem) {
  // Linking alone brings no rows; the dataset is still closed.
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.columnCount(), 0);
  DS.Open();
  ASSERT_EQ(Model.rowCount(), 5);
  ASSERT_EQ(Model.columnCount(), 2);
  EXPECT_EQ(Cell(0, 0), "Bank");
  EXPECT_EQ(Cell(4, 0), "\u00DCber");  // 8-bit text reaches the grid as its character
  EXPECT_EQ(Cell(3, 1), "30");
  EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), "PW_Desc");
  EXPECT_EQ(Model.FieldName(1), "PW_Days");
  EXPECT_EQ(Model.CurrentRow(), 0);
  EXPECT_EQ(DS.FieldByName("PW_Desc").AsString(), "Bank");  // reading left the dataset where it was
  DS.Close();
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.CurrentRow(), -1);
}

TEST_F(GridModelTest, TheCurrentRowFollowsTheDataSetAndMovesIt) {
  DS.Open();
  // Drops what opening may have reported, so that the list holds just the moves below.
  Moves.clear();
  DS.Next();
  DS.Next();
  EXPECT_EQ(Model.CurrentRow(), 2);
  DS.Last();
  EXPECT_EQ(Model.CurrentRow(), 4);
  // One report for each move: 1 and 2 from Next(), 4 from Last().
  EXPECT_EQ(Moves, (std::vector<int>{1, 2, 4}));
  Model.SetCurrentRow(1);
  EXPECT_EQ(DS.FieldByName("PW_Desc").AsString(), "Mail");
  EXPECT_EQ(Model.CurrentRow(), 1);
  Model.SetCurrentRow(99);  // no such row: nothing moves
  EXPECT_EQ(Model.CurrentRow(), 1);
}

TEST_F(GridModelTest, APostedChangeRereadsItsRow) {
  DS.Open();
  Model.SetCurrentRow(3);
  // Counts both signals, as the model is free to announce the change for single cells or as a
  // reset.
  int changes = 0;
  QObject::connect(&Model, &QAbstractItemModel::dataChanged, [&] { ++changes; });
  QObject::connect(&Model, &QAbstractItemModel::modelReset, [&] { ++changes; });
  DS.Edit();
  DS.FieldByName("PW_Desc").SetAsString("Board");
  DS.Post();
  EXPECT_EQ(Cell(3, 0), "Board");
  EXPECT_EQ(Cell(2, 0), "Shop");
  EXPECT_GE(changes, 1);
  EXPECT_EQ(Model.rowCount(), 5);
  EXPECT_EQ(Model.CurrentRow(), 3);
}

TEST_F(GridModelTest, SortingIsAskedOfTheOwnerAndChangesNoRow) {
  DS.Open();
  struct TSort {
    int Column;
    QString Field;
    bool Ascending;
  };
  std::vector<TSort> asked;
  Model.OnSort = [&](int column, const QString& field, bool ascending) { asked.push_back({column, field, ascending}); };
  Model.sort(1, Qt::DescendingOrder);
  Model.sort(0, Qt::AscendingOrder);
  Model.sort(7, Qt::AscendingOrder);  // no such column
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].Field, "PW_Days");
  EXPECT_FALSE(asked[0].Ascending);
  EXPECT_EQ(asked[1].Column, 0);
  EXPECT_TRUE(asked[1].Ascending);
  // The callback here sorts nothing, so the first row must still be the first one added.
  EXPECT_EQ(Cell(0, 0), "Bank");
}

TEST_F(GridModelTest, TheLanguageFileCaptionsTheColumns) {
  DS.Open();
  QWidget form;
  // The two object names make up the section name in the language file, fMain.gridPW.
  form.setObjectName("fMain");
  auto* grid = new QTableView(&form);
  grid->setObjectName("gridPW");
  grid->setModel(&Model);
  QTemporaryDir dir;
  const QString file = dir.filePath("grid.lng");
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Caption numbers start at 1, so ColumnCaption1 belongs to column 0; the empty second one leaves
  // the field name in the header.
  f.write("[fMain.gridPW]\nKind=32\nColumnCount=2\nColumnCaption1=Beschreibung\nColumnCaption2=\n");
  // Closing writes the buffered bytes out before the loader opens the file by its path.
  f.close();
  ApplyLangCaptions(&form, file);
  EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), "Beschreibung");
  EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "PW_Days");
  // Captions stay when the query is reopened in another order.
  DS.Close();
  DS.Open();
  EXPECT_EQ(Model.headerData(0, Qt::Horizontal).toString(), "Beschreibung");
}

TEST_F(GridModelTest, GridsTakeTheSkinsColours) {
  DS.Open();
  for (const QString& skin : {SkinGPlus, SkinGraphite}) {
    EXPECT_EQ(ApplySkin(skin, {}), skin);
    QTableView grid;
    grid.setModel(&Model);
    const TSkinColours colours = SkinColours(QApplication::palette());
    // The application's palette must already be the skin's, since the colours are taken from it.
    EXPECT_EQ(colours.Global, SkinPalette(skin).color(QPalette::Window));
    ApplyGridColours(grid, colours, true);
    grid.resize(360, 180);
    grid.show();
    QApplication::processEvents();
    test::SaveScreenshot(grid, "grid_" + skin.section(' ', 0, 0));
    const QImage picture = grid.grab().toImage();
    // A cell's background is the skin's edit colour.
    const QRect cell = grid.visualRect(Model.index(1, 1));
    // visualRect() counts from the viewport, the picture from the corner of the whole grid, so the
    // header sizes are added to reach the same cell.
    EXPECT_EQ(picture
                  .pixelColor(cell.center() +
                              QPoint(grid.verticalHeader()->width() + 2, grid.horizontalHeader()->height() + 2))
                  .name(),
              colours.ActiveEdit.name())
        << skin.toStdString();
  }
  // The skin belongs to the application, not to this grid, and would otherwise stay on the loop's
  // last one.
  ApplySkin(SkinGPlus, {});
}

}  // namespace
}  // namespace qlv

namespace qlv {
namespace {

// Dates and date-times as a grid shows them: the day only, in the locale's
// short form with the full year; nulls and days beyond the calendar empty.
TEST(GridModelDateTest, DatesShowAsDaysInTheLocalesShortFormWithTheFullYear) {
  test::TVectorDataSet ds;
  ds.FTracing = false;
  ds.SetColumns({{"Expires", ftDate, 0}, {"Created", ftDateTime, 0}});
  // Days count from 1899-12-30: 46388 is 2027-01-01, and 30 more give 2027-01-31.
  const double day = 46418;  // 2027-01-31
  // The fraction is the time of day, 0.75 being 18:00; it must not show in the cell.
  const double evening = day + 0.75, beyond = 1e9;
  int32_t row = ds.AddRow();
  ds.SetRowValue(row, 0, &day);
  ds.SetRowValue(row, 1, &evening);
  ds.AddRow();  // nulls
  row = ds.AddRow();
  ds.SetRowValue(row, 0, &beyond);
  TDataSource source;
  source.SetDataSet(&ds);
  TGridModel model;
  model.SetDataSource(&source);
  // A copy of the default locale, which is global and is put back at the end.
  const QLocale before;
  // Reopens the dataset so that the rows are read anew under the current locale, then lists the
  // cells row by row.
  const auto cells = [&] {
    ds.Close();
    ds.Open();
    QStringList texts;
    for (int r = 0; r < model.rowCount(); ++r)
      for (int c = 0; c < 2; ++c) texts << model.data(model.index(r, c)).toString();
    return texts;
  };
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // Six cells from three rows: the day twice, two nulls, then the day beyond the calendar and a
  // column left null.
  EXPECT_EQ(cells(), (QStringList{"31.01.2027", "31.01.2027", "", "", "", ""}));
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  EXPECT_EQ(cells(), (QStringList{"1/31/2027", "1/31/2027", "", "", "", ""}));
  QLocale::setDefault(before);
  ds.Close();
}

}  // namespace
}  // namespace qlv
