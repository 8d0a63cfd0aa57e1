/*
 * Fills, tracks and saves a dialog for one entry that holds either a login or a phone's codes. The
 * constructor builds the widgets and wires the signals, but data comes in only at the first show,
 * because the opener sets the flags for a new entry or the reminder list in between. Loading
 * remembers the entry's key and a test of its stored values; saving seals each secret together
 * with the key and uses the test to notice a change made meanwhile. The four secrets share one
 * index order across edits, columns, flags and actions, and iKind holds the index of the current
 * one.
 */
#include "app/vault/fPW.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QEvent>
#include <QFrame>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "app/vault/DataModule.h"
#include "app/vault/EntryStatements.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/RecordKey.h"
#include "app/vault/SecretCommands.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "app/vault/WebLinks.h"
#include "app/vault/fCat.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"
#include "platform/gui/QLVShell.h"

namespace qlv::vault {

namespace {

// Fixed-width columns come back padded with blanks; what was typed before
// them stays.
QString StoredText(TQLVQuery& query, const char* name) {
  // The loop tests for empty first, so a column of blanks only ends as an empty string. Leading
  // blanks are kept.
  std::u16string value = query.FieldByName(name).AsWideString();
  while (!value.empty() && value.back() == u' ') value.pop_back();
  return Q(value);
}

// Day, month and four-digit year, in the locale's order and with its
// separator.
QString ExpiryDisplayFormat() {
  // Each run of d, M or y is widened to its full form and other letters and quotes are dropped.
  // "d.M.yy" becomes "dd.MM.yyyy" and "M/d/yy" becomes "MM/dd/yyyy".
  QString format = QLocale().dateFormat(QLocale::ShortFormat);
  QString out;
  QChar last;
  for (const QChar c : format) {
    if (c == 'd' || c == 'M' || c == 'y') {
      // Only the first letter of a run adds to the result, so "yy" and "yyyy" both give one
      // "yyyy".
      if (c != last) out += c == 'y' ? QStringLiteral("yyyy") : QString(2, c);
    } else if (!c.isLetter() && c != '\'') {
      out += c;
    }
    last = c;
  }
  // A locale whose short format has blanks, lacks a part or repeats one does not pass this test
  // and gets the fixed format instead.
  const bool numeric = out.count('d') == 2 && out.count('M') == 2 && out.count('y') == 4 && !out.contains(' ');
  return numeric ? out : QStringLiteral("dd/MM/yyyy");
}

// Days since 1899-12-30, as dates are stored.
QDate StoredDate(double days) {
  // The cast drops the time of day: 45000.75 becomes 45000 days, which is 2023-03-15. A number
  // that leads to no valid date falls back to today.
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  return date.isValid() ? date : QDate::currentDate();
}

QToolButton* ActionButton(QWidget* parent, const char* name, QAction* action) {
  auto* button = Named(new QToolButton(parent), name);
  BindAction(button, action);
  return button;
}

QLabel* BuddyLabel(QWidget* parent, const char* name, const char* caption, QWidget* buddy) {
  auto* label = Named(new QLabel(QString::fromUtf8(caption), parent), name);
  label->setBuddy(buddy);
  return label;
}

QLineEdit* Edit(QWidget* parent, const char* name, int maxLength, bool secret = false) {
  auto* edit = Named(new QLineEdit(parent), name);
  edit->setMaxLength(maxLength);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  return edit;
}

}  // namespace

// The three references are stored, not copied, so the data module, the main window and the entry
// key must outlive the editor. The entry itself is not read here, since bPWNew and bRem still have
// their defaults.
TfPW::TfPW(TdmZaDo& dm, TfMainPW& main, const TEntryKey& entryKey, QWidget* parent)
    : QDialog(parent), LDM(dm), LMain(main), LEntryKey(entryKey) {
  setObjectName("fPW");
  // Each row holds the address of an action member, and the loop below creates the action and
  // stores it there. A new action needs a row here before any button can be bound to it.
  struct {
    QAction** Target;
    const char* Name;
    const char* Caption;
    QKeySequence Keys;
  } const actions[] = {
      {&actPWSave, "actPWSave", "_Speichern", QKeySequence(Qt::CTRL | Qt::Key_S)},
      {&actPWCancel, "actPWCancel", "_Abbrechen", QKeySequence(Qt::Key_Escape)},
      {&actPWCopyPW, "actPWCopyPW", "_Kopieren", QKeySequence(Qt::CTRL | Qt::Key_C)},
      {&actPWShowPW, "actPWShowPW", "_Anzeigen", {}},
      {&actPWShowPIN, "actPWShowPIN", "_Anzeigen", {}},
      {&actPWShowPUK, "actPWShowPUK", "_Anzeigen", {}},
      {&actPWShowPUK2, "actPWShowPUK2", "_Anzeigen", {}},
      {&actPWOK, "actPWOK", "_OK", {}},
      {&actPWNewCat, "actPWNewCat", "_Neue Kategorie", {}},
      {&actPWURL, "actPWURL", "_Öffnen", QKeySequence(Qt::CTRL | Qt::Key_U)},
      {&actPWMail, "actPWMail", "_E-Mail", QKeySequence(Qt::CTRL | Qt::Key_M)},
  };
  // This runs before the widgets are built, because the page builders hand these pointers to their
  // buttons. Only Cancel and New Category start enabled; the handlers in TrackChanges enable the
  // others once there is something to act on.
  for (const auto& a : actions) {
    *a.Target = Named(new QAction(QString::fromUtf8(a.Caption), this), a.Name);
    // An empty key sequence means no shortcut. Adding the action to the dialog makes a shortcut
    // work in the whole window and not just through a button.
    if (!a.Keys.isEmpty()) (*a.Target)->setShortcut(a.Keys);
    addAction(*a.Target);
    (*a.Target)->setEnabled(*a.Target == actPWCancel || *a.Target == actPWNewCat);
  }

  sedtDesc = Edit(this, "sedtDesc", 100);
  sedtDesc2 = Edit(this, "sedtDesc2", 100);
  scbCat = Named(new QComboBox(this), "scbCat");
  sbtnNewCat = ActionButton(this, "sbtnNewCat", actPWNewCat);
  sedtURL = Edit(this, "sedtURL", 120);
  sbtnURL = ActionButton(this, "sbtnURL", actPWURL);
  sedtMail = Edit(this, "sedtMail", 80);
  sbtnMail = ActionButton(this, "sbtnMail", actPWMail);
  smemText = Named(new QPlainTextEdit(this), "smemText");
  smemText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  slblDesc = BuddyLabel(this, "slblDesc", "_Beschreibung", sedtDesc);
  slblDesc2 = BuddyLabel(this, "slblDesc2", "_Beschreibung 2", sedtDesc2);
  slblCat = BuddyLabel(this, "slblCat", "_Kategorie", scbCat);
  slblURL = BuddyLabel(this, "slblURL", "_Internetadresse", sedtURL);
  slblMail = BuddyLabel(this, "slblMail", "_E-Mail", sedtMail);
  slblText = BuddyLabel(this, "slblText", "_Notizen", smemText);
  sckbCP = Named(new QCheckBox("_Cellular Phone", this), "sckbCP");
  spcPW = Named(new QStackedWidget(this), "spcPW");
  stbsPW = BuildLoginPage();
  stbsCP = BuildMobilePage();
  // The pages are created without a parent; the stack takes ownership of them here.
  spcPW->addWidget(stbsPW);
  spcPW->addWidget(stbsCP);
  sedtTmp = Named(new QLineEdit(this), "sedtTmp");
  sedtTmp->setVisible(false);
  spnPW = BuildPasswordPanel();
  sbtnSave = Named(new QPushButton(this), "sbtnSave");
  sbtnCancel = Named(new QPushButton(this), "sbtnCancel");
  sbtnCopyPW = Named(new QPushButton(this), "sbtnCopyPW");
  BindAction(sbtnSave, actPWSave);
  BindAction(sbtnCancel, actPWCancel);
  BindAction(sbtnCopyPW, actPWCopyPW);

  auto* fields = new QGridLayout;
  int row = 0;
  // Captures row by reference, so each call moves on to the next grid row. The two direct
  // addWidget calls below advance the same counter.
  const auto line = [&](QLabel* label, QWidget* field, QWidget* button = nullptr) {
    fields->addWidget(label, row, 0);
    fields->addWidget(field, row, 1);
    if (button != nullptr) fields->addWidget(button, row, 2);
    ++row;
  };
  line(slblDesc, sedtDesc);
  line(slblDesc2, sedtDesc2);
  line(slblCat, scbCat, sbtnNewCat);
  line(slblURL, sedtURL, sbtnURL);
  line(slblMail, sedtMail, sbtnMail);
  fields->addWidget(sckbCP, row++, 1);
  fields->addWidget(spcPW, row++, 0, 1, 3);
  line(slblText, smemText);
  fields->setAlignment(slblText, Qt::AlignTop);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(sbtnCopyPW);
  buttons->addStretch();
  buttons->addWidget(sbtnSave);
  buttons->addWidget(sbtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields, 1);
  layout->addWidget(spnPW);
  layout->addLayout(buttons);
  setMinimumWidth(520);

  // Connects to nearly every input, so it has to come after all the widgets and both pages exist.
  TrackChanges();
  connect(actPWCancel, &QAction::triggered, this, &TfPW::Cancel);
  connect(actPWSave, &QAction::triggered, this, &TfPW::Save);
  connect(actPWNewCat, &QAction::triggered, this, &TfPW::NewCategory);
  connect(actPWURL, &QAction::triggered, this, &TfPW::OpenURL);
  connect(actPWMail, &QAction::triggered, this, &TfPW::OpenMail);
  connect(sbbtnPWCreate, &QPushButton::clicked, this, [this] { LMain.actPWCreate->trigger(); });

  // The secret helper works on this window's own state: it gets pointers to iKind and bCopy, and
  // callbacks instead of values for whatever can change after construction.
  TSecretEditor parts;
  parts.Window = this;
  parts.Panel = spnPW;
  parts.PasswordEdit = sedtMPW;
  parts.OK = actPWOK;
  // Evaluated at each call, because bPWNew is set after the constructor and SourceQuery moves to
  // another query after a reload. A new entry has no stored row, hence the null pointer.
  parts.Source = [this]() -> TQLVQuery* { return bPWNew ? nullptr : &SourceQuery(); };
  parts.Mobile = [this] { return sckbCP->isChecked(); };
  parts.Edits = SecretEdits();
  parts.Kind = &iKind;
  parts.Copy = &bCopy;
  FSecrets = std::make_unique<TEntrySecrets>(LDM, LMain, std::move(parts));
  // The numbers passed to ShowSecret are positions in SecretEdits: 0 password, 1 PIN, 2 PUK, 3
  // PUK2.
  connect(actPWShowPW, &QAction::triggered, this, [this] { FSecrets->ShowSecret(0); });
  connect(actPWShowPIN, &QAction::triggered, this, [this] { FSecrets->ShowSecret(1); });
  connect(actPWShowPUK, &QAction::triggered, this, [this] { FSecrets->ShowSecret(2); });
  connect(actPWShowPUK2, &QAction::triggered, this, [this] { FSecrets->ShowSecret(3); });
  connect(actPWCopyPW, &QAction::triggered, this, [this] { FSecrets->Copy(); });
  connect(actPWOK, &QAction::triggered, this, [this] { FSecrets->PanelOK(); });
  // Uses clicked, which setChecked does not emit. Code that sets the box itself must therefore
  // switch the page as well, as FirstActivation and LoadEntry do.
  connect(sckbCP, &QCheckBox::clicked, this, [this](bool mobile) { spcPW->setCurrentWidget(mobile ? stbsCP : stbsPW); });

  // Without a language or its file the captions given in the code stay and no title is set here.
  // "DE" selects the German title, every other language the English one.
  if (!LMain.sLang.isEmpty() && QFileInfo::exists(LMain.sLangFile)) {
    ApplyLangCaptions(this, LMain.sLangFile);
    setWindowTitle(LMain.sLang == "DE" ? "TAVRO Keldrin - Passwort bearbeiten" : "TAVRO Keldrin - Edit Password");
  }
  // The pages' fields line up with the form's, in either language.
  const std::initializer_list<QWidget*> firstColumn = {slblDesc, slblDesc2, slblCat,      slblURL, slblMail,
                                                       slblText, slblUserName, slblPW, srgPW,   slblPIN,
                                                       slblPUK,  slblPUK2};
  // Measured after the captions are replaced, since the size hints depend on the text. The widest
  // label of the form and of both pages sets the width for all of them, so the fields do not jump
  // when the page changes.
  int width = 0;
  for (QWidget* w : firstColumn) width = std::max(width, w->sizeHint().width());
  for (QWidget* w : firstColumn) w->setMinimumWidth(width);
  // Enter in an edit saves nothing and opens nothing.
  for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

// Defined here and not in the header, because the unique_ptr members need the full types of
// TQLVQuery and TEntrySecrets to delete them, and the header only declares those.
TfPW::~TfPW() = default;

// Creates the page for a login entry and sets the member pointers to its widgets. The actions must
// exist already, and the caller has to give the page a parent.
QWidget* TfPW::BuildLoginPage() {
  auto* page = Named(new QWidget, "stbsPW");
  sedtUserName = Edit(page, "sedtUserName", 50);
  // This is only the starting limit; LoadSecret raises it when a stored password is longer.
  sedtPW = Edit(page, "sedtPW", kMaxSecretLength, true);
  sbtnShowPW = ActionButton(page, "sbtnShowPW", actPWShowPW);
  sbbtnPWCreate = Named(new QPushButton("_Passwort erzeugen", page), "sbbtnPWCreate");
  srgPW = Named(new TRadioGroup(page), "srgPW");
  srgPW->SetItems({QString::fromUtf8("_läuft nie ab"), QString::fromUtf8("_läuft ab")});
  sdedtExpire = Named(new QDateEdit(QDate::currentDate(), page), "sdedtExpire");
  sdedtExpire->setDisplayFormat(ExpiryDisplayFormat());
  sdedtExpire->setCalendarPopup(true);
  sspnedtExpire = Named(new QSpinBox(page), "sspnedtExpire");
  // QSpinBox clamps setValue to its range, so the days written by WriteEntry stay between 0 and
  // 30.
  sspnedtExpire->setRange(0, 30);
  slblUserName = BuddyLabel(page, "slblUserName", "_Benutzername", sedtUserName);
  slblPW = BuddyLabel(page, "slblPW", "_Passwort", sedtPW);
  slblExpire = BuddyLabel(page, "slblExpire", "_Ablaufdatum", sdedtExpire);
  slblRemember = BuddyLabel(page, "slblRemember", "_Erinnern", sspnedtExpire);
  slblDays = Named(new QLabel("_Tage vorher", page), "slblDays");

  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(slblUserName, 0, 0);
  grid->addWidget(sedtUserName, 0, 1, 1, 3);
  grid->addWidget(slblPW, 1, 0);
  grid->addWidget(sedtPW, 1, 1, 1, 2);
  grid->addWidget(sbtnShowPW, 1, 3);
  grid->addWidget(sbbtnPWCreate, 1, 4);
  // Spans rows 2 to 4 of the first column, so that the two choices stand beside the expiry date
  // and the reminder days.
  grid->addWidget(srgPW, 2, 0, 3, 1);
  grid->addWidget(slblExpire, 2, 1);
  grid->addWidget(sdedtExpire, 2, 2);
  grid->addWidget(slblRemember, 3, 1);
  grid->addWidget(sspnedtExpire, 3, 2);
  grid->addWidget(slblDays, 3, 3);
  grid->setColumnStretch(2, 1);
  grid->setRowStretch(4, 1);
  return page;
}

// Creates the page for a phone entry, laid out as three equal lines of label, edit and show
// button. As with the login page, the caller takes ownership.
QWidget* TfPW::BuildMobilePage() {
  auto* page = Named(new QWidget, "stbsCP");
  sedtPINCP = Edit(page, "sedtPINCP", kMaxSecretLength, true);
  sedtPUKCP = Edit(page, "sedtPUKCP", kMaxSecretLength, true);
  sedtPUK2CP = Edit(page, "sedtPUK2CP", kMaxSecretLength, true);
  sbtnShowPIN = ActionButton(page, "sbtnShowPIN", actPWShowPIN);
  sbtnShowPUK = ActionButton(page, "sbtnShowPUK", actPWShowPUK);
  sbtnShowPUK2 = ActionButton(page, "sbtnShowPUK2", actPWShowPUK2);
  slblPIN = BuddyLabel(page, "slblPIN", "_PIN", sedtPINCP);
  slblPUK = BuddyLabel(page, "slblPUK", "_PUK", sedtPUKCP);
  slblPUK2 = BuddyLabel(page, "slblPUK2", "_PUK2", sedtPUK2CP);
  auto* grid = new QGridLayout(page);
  grid->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  for (auto [label, edit, button] : {std::tuple{slblPIN, sedtPINCP, sbtnShowPIN}, std::tuple{slblPUK, sedtPUKCP, sbtnShowPUK},
                                     std::tuple{slblPUK2, sedtPUK2CP, sbtnShowPUK2}}) {
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(button, row, 2);
    ++row;
  }
  // After the loop row is 3, the empty row below the three lines; it takes the spare height and
  // keeps them at the top.
  grid->setRowStretch(row, 1);
  return page;
}

// Builds the strip that asks for the master password. It starts hidden, and Cancel or a click on
// its "X" hides it again and clears what was typed.
QWidget* TfPW::BuildPasswordPanel() {
  auto* panel = Named(new QFrame(this), "spnPW");
  panel->setFrameShape(QFrame::StyledPanel);
  slblMPW = Named(new QLabel("_Master-Passwort", panel), "slblMPW");
  sedtMPW = Named(new QLineEdit(panel), "sedtMPW");
  sedtMPW->setEchoMode(QLineEdit::Password);
  slblMPW->setBuddy(sedtMPW);
  sbbtnMPW = Named(new QPushButton(panel), "sbbtnMPW");
  BindAction(sbbtnMPW, actPWOK);
  slblCancel = Named(new QLabel("X", panel), "slblCancel");
  slblCancel->setCursor(Qt::PointingHandCursor);
  // A QLabel has no click signal, so eventFilter catches the mouse release on it.
  slblCancel->installEventFilter(this);
  auto* row = new QHBoxLayout(panel);
  row->addWidget(slblMPW);
  row->addWidget(sedtMPW, 1);
  row->addWidget(sbbtnMPW);
  row->addWidget(slblCancel);
  panel->setVisible(false);
  return panel;
}

// The order is a contract: iKind, FUnopened, SecretColumns, form.Secrets and the numbers given to
// ShowSecret all use these positions. Changing it here alone would put a secret into the wrong
// column.
std::array<QLineEdit*, 4> TfPW::SecretEdits() const { return {sedtPW, sedtPINCP, sedtPUKCP, sedtPUK2CP}; }

void TfPW::TrackChanges() {
  // Used for fields that hold no secret: a change there also means that no secret is current any
  // more. Filling the fields from code triggers it too, which is why FirstActivation and LoadEntry
  // set iKind after the fields and not before.
  const auto forget = [this] {
    iKind = -1;
    Changed();
  };
  for (QLineEdit* edit : {sedtDesc, sedtDesc2, sedtUserName}) connect(edit, &QLineEdit::textChanged, this, forget);
  connect(smemText, &QPlainTextEdit::textChanged, this, forget);
  connect(scbCat, &QComboBox::currentIndexChanged, this, forget);
  connect(sdedtExpire, &QDateEdit::dateChanged, this, forget);
  connect(sspnedtExpire, &QSpinBox::valueChanged, this, forget);
  const std::array<QAction*, 4> shows = {actPWShowPW, actPWShowPIN, actPWShowPUK, actPWShowPUK2};
  for (size_t i = 0; i < shows.size(); ++i) {
    QLineEdit* edit = SecretEdits()[i];
    // The matching show action is captured by value for each edit. Text made of blanks alone
    // counts as empty, so it disables both show and copy.
    connect(edit, &QLineEdit::textChanged, this, [this, show = shows[i]](const QString& text) {
      const bool any = !text.trimmed().isEmpty();
      show->setEnabled(any);
      actPWCopyPW->setEnabled(any);
      Changed();
    });
    // The filter lets eventFilter note which secret last had the focus.
    edit->installEventFilter(this);
  }
  connect(sedtURL, &QLineEdit::textChanged, this, [this](const QString& text) {
    actPWURL->setEnabled(!text.trimmed().isEmpty());
    Changed();
  });
  connect(sedtMail, &QLineEdit::textChanged, this, [this](const QString& text) {
    actPWMail->setEnabled(!text.trimmed().isEmpty());
    Changed();
  });
  connect(srgPW, &TRadioGroup::Changed, this, [this](int index) {
    // Index 1 is the choice "expires"; with any other index the date and reminder fields are
    // disabled.
    SetExpiryEnabled(index == 1);
    Changed();
  });
  connect(sedtMPW, &QLineEdit::textChanged, this,
          [this](const QString& text) { actPWOK->setEnabled(!text.trimmed().isEmpty()); });
}

void TfPW::Changed() { actPWSave->setEnabled(true); }

// Disabling leaves the values in the fields, so they are back unchanged if the user switches
// expiry on again.
void TfPW::SetExpiryEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{sdedtExpire, sspnedtExpire, slblExpire, slblRemember, slblDays})
    w->setEnabled(enabled);
}

// Watches the four secret edits and the panel's "X". It only takes note of events and passes them
// on, so the widgets still handle focus and mouse as usual.
bool TfPW::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    const std::array<QLineEdit*, 4> edits = SecretEdits();
    for (size_t i = 0; i < edits.size(); ++i)
      if (watched == edits[i]) iKind = static_cast<int>(i);
  } else if (watched == slblCancel && event->type() == QEvent::MouseButtonRelease) {
    sedtMPW->clear();
    spnPW->setVisible(false);
  }
  return QDialog::eventFilter(watched, event);
}

// The reloaded row takes precedence for the rest of the window's life, because the row in the list
// may still show the values from before the other change.
TQLVQuery& TfPW::SourceQuery() const {
  if (FReloaded) return *FReloaded;
  return bRem ? *LDM.qryReminder : *LDM.qryPW;
}

void TfPW::FillCategoryCombo(bool rebuild) {
  // Rebuilding uses the sort order currently chosen in the main window. It has to happen before
  // the combo is filled, since the items come from slCat.
  if (rebuild) LMain.CreateCat(LMain.srgCatSort->ItemIndex());
  scbCat->clear();
  // With no categories the combo stays without a selection (index -1), which WriteEntry stores as
  // no category.
  if (LMain.slCat.isEmpty()) {
    scbCat->setEnabled(false);
    return;
  }
  scbCat->setEnabled(true);
  // Keys hold no "="; a name may.
  for (const QString& line : LMain.slCat) scbCat->addItem(line.section('=', 0, -2));
  scbCat->setCurrentIndex(0);
}

void TfPW::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A window can get more than one show event; bStart lets only the first one fill the fields, so
  // later ones do not discard edits.
  if (bStart) FirstActivation();
}

// The combo is filled before LoadEntry, which selects the category by its name in it. Every way
// out clears bStart.
void TfPW::FirstActivation() {
  FillCategoryCombo(false);
  srgPW->SetItemIndex(0);
  if (bPWNew) {
    sedtDesc->clear();
    spcPW->setCurrentWidget(stbsPW);
    // A new entry's secrets are typed in plain view.
    for (QLineEdit* edit : SecretEdits()) edit->setEchoMode(QLineEdit::Normal);
    actPWShowPW->setVisible(false);
    sbtnShowPW->setVisible(false);
    scbCat->setCurrentIndex(0);
    sckbCP->setChecked(false);
    // The kind can be chosen only while the entry is new; LoadEntry locks the box for a stored
    // one.
    sckbCP->setEnabled(true);
    iKind = 0;
  } else {
    try {
      LoadEntry();
    } catch (const std::exception& e) {
      // Nothing half-loaded may be saved over the entry.
      ShowErrorIn("fPW.FormActivate", LMain.Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
      bStart = false;
      // Queued, so that the window closes from the event loop after this show event has returned,
      // and not in the middle of being shown.
      QMetaObject::invokeMethod(this, &QDialog::reject, Qt::QueuedConnection);
      return;
    }
  }
  sedtDesc->setFocus();
  // Must come after the fields are filled, because their change signals have just enabled Save.
  actPWSave->setEnabled(false);
  bStart = false;
}

// Copies the current row into the fields. It throws when there is no row, so callers must be ready
// for an exception.
void TfPW::LoadEntry() {
  TQLVQuery& query = SourceQuery();
  if (!query.Active() || query.IsEmpty()) throw std::runtime_error("No entry is selected");
  // Needed before any LoadSecret call: StoredSecret returns nothing while the key is empty.
  FPWKey = TrimBlanks(query.FieldByName("PW_KEY").AsWideString());
  // Taken from the same row that fills the fields, so the later test compares with exactly what
  // the user was shown.
  FUnchanged = StillHoldsSql(query, EntryValueColumns());
  sedtDesc->setText(StoredText(query, "PW_Desc"));
  sedtDesc2->setText(StoredText(query, "PW_Desc2"));
  sedtURL->setText(StoredText(query, "PW_URL1"));
  sedtMail->setText(StoredText(query, "PW_Mail1"));
  // A name missing from the combo gives -1 and leaves nothing selected.
  scbCat->setCurrentIndex(scbCat->findText(StoredText(query, "CA_Name"), Qt::MatchExactly));
  // Notes may come back with CR LF line breaks.
  smemText->setPlainText(Q(query.FieldByName("PW_Text").AsWideString()).replace("\r\n", "\n"));
  const bool mobile = query.FieldByName("PW_CP").AsBoolean();
  sckbCP->setChecked(mobile);
  spcPW->setCurrentWidget(mobile ? stbsCP : stbsPW);
  // Only the fields of the entry's own kind are loaded below, so switching the kind here would
  // show an empty page.
  sckbCP->setEnabled(false);
  if (mobile) {
    LoadSecret(1, sedtPINCP);
    LoadSecret(2, sedtPUKCP);
    LoadSecret(3, sedtPUK2CP);
  } else {
    sedtUserName->setText(StoredText(query, "PW_Username"));
    LoadSecret(0, sedtPW);
    srgPW->SetItemIndex(query.FieldByName("PW_Expiration").AsInteger());
    const bool expires = srgPW->ItemIndex() == 1;
    if (expires) {
      TField& date = query.FieldByName("PW_ExpirationDate");
      // A null date leaves the edit at the date it already shows.
      if (!date.IsNull()) sdedtExpire->setDate(StoredDate(date.AsDateTime()));
      sspnedtExpire->setValue(query.FieldByName("PW_RememberExpireDate").AsInteger());
    }
    // Called directly, so the fields match the stored choice without depending on a signal from
    // the radio group.
    SetExpiryEnabled(expires);
    iKind = 0;
  }
  // One message after all secrets have been tried, however many did not open. The window stays
  // open and the other fields can still be edited.
  if (std::find(FUnopened.begin(), FUnopened.end(), true) != FUnopened.end()) ShowError(LMain.Msg("MsgErrorGeneral"));
}

std::optional<std::u16string> TfPW::StoredSecret(size_t index) const {
  if (bPWNew || FPWKey.empty() || index >= SecretColumns().size()) return std::nullopt;
  const char* column = SecretColumns()[index];
  // The entry's key and the column name take part in opening, so they must be the same pair that
  // WriteEntry passed to SealEntrySecret.
  return OpenEntrySecret(LEntryKey, SourceQuery().FieldByName(column).AsWideString(), FPWKey, column);
}

void TfPW::LoadSecret(size_t index, QLineEdit* edit) {
  const std::optional<std::u16string> plain = StoredSecret(index);
  // WriteEntry reads this flag to tell a secret that could not be opened from one the user has
  // emptied.
  FUnopened[index] = !plain;
  if (!plain) return;
  const QString text = Q(*plain);
  // A longer secret stored by another way is shown whole, never cut.
  edit->setMaxLength(std::max<int>(kMaxSecretLength, static_cast<int>(text.size())));
  // Comes after the limit is raised, since QLineEdit cuts a text that exceeds its maximum length.
  edit->setText(text);
}

// Works in two steps: with the master password panel open, the first Escape closes only the panel
// and the second one the window.
void TfPW::Cancel() {
  if (spnPW->isVisible()) {
    sedtMPW->clear();
    spnPW->setVisible(false);
    return;
  }
  reject();
}

void TfPW::NewCategory() {
  // Read before the combo is refilled, because refilling clears it and selects the first item.
  const QString before = scbCat->currentText();
  QString name;
  {
    TfCat editor(LDM, LMain, this);
    editor.bCatNew = true;
    if (editor.exec() == QDialog::Accepted) name = editor.sedtCat->text();
  }
  FillCategoryCombo(true);
  LMain.UpdateQueryCat();
  // A cancelled editor leaves the entry in its category.
  int index = name.isEmpty() ? -1 : scbCat->findText(name, Qt::MatchExactly);
  // With "Bank" selected and a new category "Mail", accepting selects "Mail". Cancelling leaves
  // name empty, so index is -1 and "Bank" is looked up again.
  if (index < 0) index = scbCat->findText(before, Qt::MatchExactly);
  scbCat->setCurrentIndex(index);
  Changed();
}

void TfPW::OpenURL() { OpenWebAddress(sedtURL->text()); }

void TfPW::OpenMail() {
  if (!OpenWebAddress("mailto:" + sedtMail->text())) ShowError(LMain.Msg("MsgErrorGeneral"));
}

// Tries a guarded update first, or an insert for a new entry. If the stored row differs, the user
// picks between reloading and overwriting; if it is gone, the user is asked whether to insert it
// again.
void TfPW::Save() {
  try {
    TSaveOutcome outcome = WriteEntry(bPWNew ? TSaveMode::AsNew : TSaveMode::IfUnchanged);
    // Neither this window's edit nor the other one's is lost without the
    // user's word: the editor stays open unless the user chooses.
    if (outcome == TSaveOutcome::Changed) {
      const int32_t choice = AskChoice(LMain.Msg("MsgEntryChanged") + "\r\n" + LMain.Msg("MsgChangedChoice"),
                                       {LMain.Msg("MsgReload"), LMain.Msg("MsgOverwrite")});
      if (choice == 0) {
        ReloadEntry();
        return;
      }
      // The answer is the position of the button label: 0 reloads, 1 overwrites. Anything else
      // returns to the open editor with the edits intact.
      if (choice != 1) return;
      outcome = WriteEntry(TSaveMode::Overwrite);
    }
    // Reached from the first attempt and also from the overwrite, as the entry may be deleted
    // while the question is on screen.
    if (outcome == TSaveOutcome::Gone) {
      if (AskQuestion(LMain.Msg("MsgEntryGone")) != mrYes) return;
      WriteEntry(TSaveMode::AsNew);
    }
  } catch (const std::exception& e) {
    ShowErrorIn("fPW.actPWSaveExecute", LMain.Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
  LMain.tmRemember->start();
  accept();
}

void TfPW::ReloadEntry() {
  // The row is read into a local query first. If opening it throws, SourceQuery and the typed
  // values are still as they were.
  auto fresh = std::make_unique<TQLVQuery>();
  fresh->SetDatabaseName(LDM.qryTmp->DatabaseName());
  fresh->SetReadOnly(true);
  OpenSql(*fresh, EntryRowSql(LMain.sUser, FPWKey));
  FReloaded = std::move(fresh);
  // LoadEntry sets the flags of one kind only but checks all four for its message, so old ones
  // must go first.
  FUnopened = {};
  // What the loading does not set (a secret that will not open, the other
  // kind's data) must not keep what was typed here.
  for (QLineEdit* edit : SecretEdits()) edit->clear();
  sedtUserName->clear();
  srgPW->SetItemIndex(0);
  sspnedtExpire->setValue(0);
  // A category may have been renamed too.
  FillCategoryCombo(true);
  // Reads through SourceQuery, which now returns the fresh row, and renews FUnchanged. The next
  // save is thus compared with the reloaded values.
  LoadEntry();
  sedtDesc->setFocus();
  actPWSave->setEnabled(false);
}

TfPW::TSaveOutcome TfPW::WriteEntry(TSaveMode mode) {
  const bool isNew = mode == TSaveMode::AsNew;
  TEntryForm form;
  const int index = scbCat->currentIndex();
  // Index 0, the first item, and -1, no selection, both leave the category empty.
  if (index >= 1) {
    // The combo holds names only, so the key is looked up in slCat. The last "=" divides a line:
    // "a=b=K1" has the name "a=b" and the key "K1".
    const QString name = scbCat->itemText(index);
    for (const QString& line : LMain.slCat)
      if (line.section('=', 0, -2) == name) {
        form.Category = W(line.section('=', -1));
        break;
      }
  }
  form.Desc = W(sedtDesc->text());
  form.Desc2 = W(sedtDesc2->text());
  form.UserName = W(sedtUserName->text());
  form.Text = W(smemText->toPlainText());
  form.URL = W(sedtURL->text());
  form.Mail = W(sedtMail->text());
  form.Expiration = srgPW->ItemIndex() == 1 ? 1 : 0;
  // The ISO form, such as 2024-03-05, does not depend on the locale's display format.
  form.ExpiryDate = W(sdedtExpire->date().toString(Qt::ISODate));
  form.RememberDays = sspnedtExpire->value();
  form.Mobile = sckbCP->isChecked();
  // The new entry's key comes first: it is sealed into every secret.
  const std::u16string pwKey = isNew ? cf_GetNewKey(W(LMain.sUserName)) : FPWKey;
  // An entry keeps only the data of its kind: what was typed on the other
  // page could neither be seen nor removed later.
  if (form.Mobile) {
    form.UserName.clear();
    form.Expiration = 0;
  }
  const std::array<QLineEdit*, 4> edits = SecretEdits();
  for (size_t i = 0; i < edits.size(); ++i) {
    // For a phone entry this is true for i = 0 (true == true) and false for 1 to 3; for a login it
    // is false for 0 and true for 1 to 3. The secrets of the other kind are sealed as empty text.
    const bool otherKind = form.Mobile == (i == 0);
    const std::u16string plain = otherKind ? std::u16string() : W(edits[i]->text());
    // Leaves the stored value alone if it could not be opened and nothing was typed. A secret that
    // did open and was then emptied has no flag, so it is sealed as empty. An insert has no stored
    // value to keep and seals all four.
    if (!isNew && FUnopened[i] && plain.empty()) continue;
    form.Secrets[i] = SealEntrySecret(LEntryKey, plain, pwKey, SecretColumns()[i]);
  }
  TQLVQuery& query = *LDM.qryTmp;
  if (isNew) {
    ExecSql(query, InsertEntrySql(LMain.sUser, pwKey, form));
    query.Close();
    return TSaveOutcome::Saved;
  }
  // Overwriting passes an empty list of conditions, so the update matches the row by user and key
  // whatever it holds now.
  const TSqlLines none;
  const int32_t rows = ExecSql(
      query, UpdateEntrySql(LMain.sUser, pwKey, form, mode == TSaveMode::IfUnchanged ? FUnchanged : none));
  query.Close();
  // No updated row can mean either that the values differ or that the row is gone. Reading it
  // again by user and key tells the two apart.
  if (rows > 0) return TSaveOutcome::Saved;
  OpenSql(query, EntryRowSql(LMain.sUser, pwKey));
  const bool there = !query.IsEmpty();
  query.Close();
  return there ? TSaveOutcome::Changed : TSaveOutcome::Gone;
}

// Both accept and reject end here, so the secret edits are emptied however the dialog is closed.
void TfPW::done(int result) {
  // The secrets go with the window.
  for (QLineEdit* edit : {sedtPW, sedtPINCP, sedtPUKCP, sedtPUK2CP, sedtTmp, sedtMPW}) edit->clear();
  QDialog::done(result);
}

// The flags must be set before exec, because the first show event inside it reads them to choose
// between an empty form and a stored row. The call returns when the dialog closes.
void ExecEntryEditor(TdmZaDo& dm, TfMainPW& main, bool isNew, bool fromReminders) {
  TfPW editor(dm, main, main.EntryKey(), &main);
  editor.bPWNew = isNew;
  editor.bRem = fromReminders;
  editor.exec();
}

}  // namespace qlv::vault
