/*
 * Shows an HTML page in a closed view and prints it sheet by sheet. ShowPage keeps the raw HTML
 * beside the view, because PrintTo doesn't print the view's document but lays the same HTML out
 * again for the printer. Print only picks a printer through ChoosePrinter and hands it on, so
 * PrintTo can also be called with a ready printer. The page is dropped when the dialog ends,
 * closes or is destroyed, so ShowPage must come before each new use.
 */
#include "app/vault/fBrowser.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QCloseEvent>
#include <QDate>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <memory>

#include "app/vault/NamedObject.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVLanguage.h"

namespace qlv::vault {

namespace {

// What every printed sheet carries: "&w" the page's title, "&u" its
// address, "&d" the date, "&p" the sheet's number, "&P" the number of
// sheets; "&b" ends the left part, the rest stands on the right.
constexpr const char* kPrintHeader = "&w&bSeite &p von &P";
constexpr const char* kPrintFooter = "&u&b&d";

// PrintTo fills the page count and the texts once and sets Page, counted from 1, for each sheet.
struct TSheetTexts {
  QString Title, Address, Date;
  int Page = 0, Pages = 0;
};

// The left and right texts of a header or footer.
std::pair<QString, QString> ExpandSheetText(const char* format, const TSheetTexts& t) {
  // One pass over the format: each value goes to the side `out` points at. Inserted values are not
  // scanned again, so a title holding "&p" prints as it is. With title "Liste" on sheet 2 of 5 the
  // header becomes "Liste" and "Seite 2 von 5".
  QString left, right;
  QString* out = &left;
  const QString f = QString::fromUtf8(format);
  for (qsizetype i = 0; i < f.size(); ++i) {
    // A "&" at the very end has no code after it and is copied as text; this test also keeps
    // f[++i] below inside the string.
    if (f[i] != '&' || i + 1 == f.size()) {
      *out += f[i];
      continue;
    }
    switch (f[++i].unicode()) {
      case 'w': *out += t.Title; break;
      case 'u': *out += t.Address; break;
      case 'd': *out += t.Date; break;
      case 'p': *out += QString::number(t.Page); break;
      case 'P': *out += QString::number(t.Pages); break;
      case 'b': out = &right; break;
      // An unknown code yields its own character, so "&&" prints one "&".
      default: *out += f[i]; break;
    }
  }
  return {left, right};
}

// A page that asks for nothing outside itself: no image, style sheet or
// file is ever read for it, whatever its markup names.
class TClosedDocument : public QTextDocument {
 public:
  using QTextDocument::QTextDocument;

 protected:
  // The default would pass the request on to the parent object, here the text browser, which can
  // read files; the empty answer ends it in the document.
  QVariant loadResource(int, const QUrl&) override { return {}; }
};

}  // namespace

TfBrowser::TfBrowser(QString sLang, QString sLangFile, QWidget* parent)
    : QDialog(parent), FLangFile(std::move(sLangFile)) {
  setObjectName("fBrowser");
  EmbeddedWB1 = Named(new QTextBrowser(this), "EmbeddedWB1");
  // The view owns the document, and later setHtml calls refill it, so the closed one stays in use.
  EmbeddedWB1->setDocument(new TClosedDocument(EmbeddedWB1));
  EmbeddedWB1->setOpenLinks(false);
  EmbeddedWB1->setOpenExternalLinks(false);
  EmbeddedWB1->setContextMenuPolicy(Qt::NoContextMenu);
  sStatusBar1 = Named(new QStatusBar(this), "sStatusBar1");
  sStatusBar1->setSizeGripEnabled(false);
  sbtnPrint = Named(new QPushButton(this), "sbtnPrint");
  actBrowserPrint = Named(new QAction("_Drucken", this), "actBrowserPrint");
  actBrowserCancel = Named(new QAction("_Schließen", this), "actBrowserCancel");
  actBrowserCancel->setShortcut(Qt::Key_Escape);
  addActions({actBrowserPrint, actBrowserCancel});
  BindAction(sbtnPrint, actBrowserPrint);
  connect(actBrowserPrint, &QAction::triggered, this, &TfBrowser::Print);
  connect(actBrowserCancel, &QAction::triggered, this, &QDialog::reject);

  auto* top = new QHBoxLayout;
  top->addWidget(sbtnPrint);
  top->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(EmbeddedWB1, 1);
  layout->addWidget(sStatusBar1);
  resize(800, 600);

  ChoosePrinter = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
  setWindowTitle(sLang == "DE" ? "TAVRO Keldrin - Drucken" : "TAVRO Keldrin - Print");
  if (QFileInfo::exists(FLangFile)) ApplyLangCaptions(this, FLangFile);
}

// The child widgets still exist in this body, as QObject deletes them later; Forget can still
// reach EmbeddedWB1.
TfBrowser::~TfBrowser() { Forget(); }

void TfBrowser::ShowPage(const QString& page, const QString& address) {
  FPage = page;
  EmbeddedWB1->setHtml(FPage);
  sTmp = address;
  sStatusBar1->showMessage(sTmp);
}

void TfBrowser::Print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageOrientation(QPageLayout::Portrait);
  if (ChoosePrinter && ChoosePrinter(printer)) PrintTo(printer);
}

void TfBrowser::PrintTo(QPrinter& printer) {
  // Set again because the dialog may have turned the sheet, and before pageRect is read for the
  // layout below.
  printer.setPageOrientation(QPageLayout::Portrait);
  TSheetTexts texts;
  texts.Title = EmbeddedWB1->documentTitle();
  if (texts.Title.isEmpty()) texts.Title = windowTitle();
  texts.Address = sTmp;
  texts.Date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
  printer.setDocName(texts.Title);

  QPainter painter;
  if (!painter.begin(&printer)) return;
  QFont small = EmbeddedWB1->font();
  small.setPointSizeF(8);
  painter.setFont(small);
  // Measured for the printer, not the screen: all lengths below are in the printer's pixels.
  const QFontMetricsF metrics(painter.font(), &printer);
  // Starts at 0,0 because the painter's origin is the corner of the printable area, not of the
  // paper.
  const QRectF sheet(QPointF(0, 0), printer.pageRect(QPrinter::DevicePixel).size());
  // Two lines at the top and bottom: one for the text, one as a gap. With a line height of 150 and
  // a sheet 6000 high, the body runs from 300 to 5700.
  const qreal band = metrics.height() * 2;
  const QRectF body = sheet.adjusted(0, band, 0, -band);

  // The page laid out anew for the printer's resolution and sheet size.
  TClosedDocument document;
  document.setDefaultFont(EmbeddedWB1->document()->defaultFont());
  document.setHtml(FPage);
  // The device comes before the page count is asked for, so fonts are laid out at the printer's
  // resolution and the breaks fit the body.
  document.documentLayout()->setPaintDevice(&printer);
  document.setPageSize(body.size());
  texts.Pages = document.pageCount();
  for (int page = 0; page < texts.Pages; ++page) {
    // painter.begin has already opened the first sheet.
    if (page > 0) printer.newPage();
    texts.Page = page + 1;
    const auto [headLeft, headRight] = ExpandSheetText(kPrintHeader, texts);
    const auto [footLeft, footRight] = ExpandSheetText(kPrintFooter, texts);
    const QRectF head(sheet.left(), sheet.top(), sheet.width(), metrics.height());
    const QRectF foot(sheet.left(), sheet.bottom() - metrics.height(), sheet.width(), metrics.height());
    // The left text gets at most half the width, to keep it off the right one.
    painter.drawText(head, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(headLeft, Qt::ElideRight, sheet.width() / 2));
    painter.drawText(head, Qt::AlignRight | Qt::AlignVCenter, headRight);
    painter.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(footLeft, Qt::ElideMiddle, sheet.width() / 2));
    painter.drawText(foot, Qt::AlignRight | Qt::AlignVCenter, footRight);
    painter.save();
    painter.translate(body.left(), body.top() - page * body.height());
    const QRectF shown(0, page * body.height(), body.width(), body.height());
    // Set after the shift, hence in document coordinates; it keeps lines of neighbouring pages out
    // of the header and footer. The restore below undoes both for the next sheet.
    painter.setClipRect(shown);
    document.drawContents(&painter, shown);
    painter.restore();
  }
  painter.end();
}

void TfBrowser::Forget() {
  // What was shown goes with the view: it may hold passwords.
  FPage.fill(QChar(0));
  FPage.clear();
  EmbeddedWB1->clear();
}

// QDialog::closeEvent may reject the dialog and so reach done, which calls Forget again; a second
// call finds nothing left and does no harm.
void TfBrowser::closeEvent(QCloseEvent* event) {
  Forget();
  QDialog::closeEvent(event);
}

// Escape rejects the dialog and arrives here without a close event, so closeEvent alone would not
// do.
void TfBrowser::done(int result) {
  Forget();
  QDialog::done(result);
}

}  // namespace qlv::vault
