/*
 * Builds the widgets and layout of a general About dialog and leaves most of the texts to a
 * derived class. Web links and double-clicked credits both go through the replaceable OpenAddress.
 * The translators' panel starts hidden and is toggled by a link. Closing runs through one action,
 * shared by the OK button and Esc, which hides that panel first when it is open. The history stays
 * hidden until a derived class has something to show.
 */
#include "app/vault/fAbout.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/vault/FormHelpers.h"
#include "app/vault/WebLinks.h"
#include "platform/gui/QLVActionLink.h"

namespace qlv::vault {

TfAbout::TfAbout(QString programFolder, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      sDBPath(WithSlash(std::move(programFolder))) {
  setObjectName("fAbout");
  slblVersionLizenz = Named(new QLabel(this), "slblVersionLizenz");
  slblVersionLizenz->setWordWrap(true);
  sgbName = Named(new QGroupBox(this), "sgbName");
  slblProgname = Named(new QLabel(sgbName), "slblProgname");
  slblTestversion = Named(new QLabel(this), "slblTestversion");
  slblURL = Named(new QLabel(this), "slblURL");
  slblURL->setTextFormat(Qt::RichText);
  slblURL->setCursor(Qt::PointingHandCursor);
  // Addresses go through the vault's own check, never straight to the
  // desktop.
  OpenAddress = [](const QString& address) { OpenWebAddress(address); };
  // The lambda reads OpenAddress at the click rather than copying it now, so a function put in its
  // place later also serves this link.
  connect(slblURL, &QLabel::linkActivated, this, [this](const QString& address) { OpenAddress(address); });
  ievAbout = Named(new QLabel(this), "ievAbout");
  ievAbout->setFixedSize(64, 64);
  ievAbout->setAlignment(Qt::AlignCenter);

  slblHistory = Named(new QLabel(this), "slblHistory");
  smemHistory = Named(new QPlainTextEdit(this), "smemHistory");
  smemHistory->setReadOnly(true);
  smemHistory->setMaximumHeight(110);
  smemHistory->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  slblHistory->setBuddy(smemHistory);
  // Heading and text are hidden together, so a window without a history leaves no gap; whoever
  // fills the text must show both.
  slblHistory->hide();
  smemHistory->hide();

  sgbThanks = Named(new QGroupBox(this), "sgbThanks");
  slvCompo = Named(new QTreeWidget(sgbThanks), "slvCompo");
  slvCompo->setColumnCount(2);
  slvCompo->setRootIsDecorated(false);
  slvCompo->setMinimumHeight(130);
  slvCompo->setEditTriggers(QAbstractItemView::NoEditTriggers);
  slvCompo->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  connect(slvCompo, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) { OpenCredit(item); });

  swlblTrans = Named(new QLabel(this), "swlblTrans");
  swlblTrans->setTextFormat(Qt::RichText);
  swlblTrans->setCursor(Qt::PointingHandCursor);
  // The link's address is ignored: a click only shows or hides the panel, so the link needs some
  // target but not a real one.
  connect(swlblTrans, &QLabel::linkActivated, this, [this] { spnTrans->setVisible(!spnTrans->isVisible()); });
  spnTrans = Named(new QFrame(this), "spnTrans");
  spnTrans->setFrameShape(QFrame::StyledPanel);
  slblESC = Named(new QLabel("X ", spnTrans), "slblESC");
  slblESC->setCursor(Qt::PointingHandCursor);
  // QLabel has no signal for a plain click, so the dialog watches the label's events and acts on
  // them in eventFilter.
  slblESC->installEventFilter(this);
  smemTranslations = Named(new QPlainTextEdit(spnTrans), "smemTranslations");
  smemTranslations->setReadOnly(true);
  smemTranslations->setFixedHeight(170);
  spnTrans->hide();

  slblHint = Named(new QLabel(this), "slblHint");
  slblHint2 = Named(new QLabel(this), "slblHint2");
  sbtnOK = Named(new QPushButton(this), "sbtnOK");
  sbtnOK->setDefault(true);
  actAboutClose = Named(new QAction("_OK", this), "actAboutClose");
  actAboutClose->setShortcut(Qt::Key_Escape);
  addAction(actAboutClose);
  // The button works through the action, so OK and Esc take the same path to AboutClose.
  BindAction(sbtnOK, actAboutClose);
  connect(actAboutClose, &QAction::triggered, this, &TfAbout::AboutClose);

  auto* name = new QVBoxLayout(sgbName);
  name->addWidget(slblProgname);
  auto* thanks = new QVBoxLayout(sgbThanks);
  thanks->addWidget(slvCompo);
  auto* translations = new QGridLayout(spnTrans);
  translations->addWidget(slblESC, 0, 1, Qt::AlignRight);
  translations->addWidget(smemTranslations, 1, 0, 1, 2);

  auto* top = new QHBoxLayout;
  top->addWidget(ievAbout, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(sgbName);
  texts->addWidget(slblVersionLizenz);
  texts->addWidget(slblTestversion);
  texts->addWidget(slblURL);
  top->addLayout(texts, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(swlblTrans);
  bottom->addStretch();
  bottom->addWidget(sbtnOK);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(slblHistory);
  layout->addWidget(smemHistory);
  layout->addWidget(sgbThanks, 1);
  layout->addWidget(slblHint);
  layout->addWidget(slblHint2);
  layout->addWidget(spnTrans);
  layout->addLayout(bottom);
  setMinimumWidth(640);

  slblVersionLizenz->clear();
  slblProgname->clear();
  slblTestversion->clear();
}

TfAbout::~TfAbout() = default;

// The address stands both in a quoted attribute and as visible text of rich text, so it is escaped
// in both places: an "&" in it is written as "&amp;" and still shows and opens as "&".
void TfAbout::SetURL(const QString& address) {
  slblURL->setText("<a href=\"" + address.toHtmlEscaped() + "\">" + address.toHtmlEscaped() + "</a>");
}

// The focus is set at each showing, so that the window opens on the OK button and not in one of
// the text fields.
void TfAbout::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  sbtnOK->setFocus();
}

void TfAbout::keyPressEvent(QKeyEvent* event) {
  // Esc is the close command's, also where its shortcut does not reach.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Left to QDialog, Esc would reject the dialog at once, even with the translators' panel open;
    // the action hides the panel first.
    actAboutClose->trigger();
    return;
  }
  QDialog::keyPressEvent(event);
}

// The panel closes on the release of any mouse button over the label. Returning true ends the
// event there; everything else goes on to QDialog.
bool TfAbout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == slblESC && event->type() == QEvent::MouseButtonRelease) {
    spnTrans->hide();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// With the panel open, the first call only hides it and the second closes the dialog, with the
// result Accepted for Esc as well as for OK.
void TfAbout::AboutClose() {
  if (spnTrans->isVisible())
    spnTrans->hide();
  else
    accept();
}

// Column 1 holds the address. A credit with a blank one does nothing when double-clicked, and any
// other text goes to OpenAddress as it stands.
void TfAbout::OpenCredit(QTreeWidgetItem* item) {
  if (item != nullptr && !item->text(1).trimmed().isEmpty()) OpenAddress(item->text(1));
}

}  // namespace qlv::vault
