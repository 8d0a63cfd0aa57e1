/*
 * Puts the texts of a language file on a window's objects, looks up single messages and switches
 * Qt's own translation. ApplyLangCaptions lists the named objects, finds each one's section and
 * passes both to ApplyKind, which checks the class and sets the texts the section's Kind calls
 * for. Keys are read through TLangSection, where a missing one gives an empty text, so many kinds
 * blank a caption the file leaves out. Misfits and damaged counts travel as exceptions up to
 * ApplyLangCaptions, which ends its walk there.
 */
#include "platform/gui/QLVLanguage.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLibraryInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTranslator>
#include <QToolBar>
#include <QToolBox>
#include <QToolButton>
#include <QTreeWidget>
#include <exception>
#include <stdexcept>
#include <vector>

#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"

namespace qlv {

namespace {

const QString kInvalidParameters = QStringLiteral("FEHLER: ungültige Parameter bei Suche nach Message");
const QString kErrorPrefix = QStringLiteral("FEHLER: \r\n");

// TMemIniFile takes a missing file for an empty one, so this test is what turns a wrong path into
// an error.
bool ValidFile(const QString& file) { return !file.isEmpty() && QFileInfo(file).isFile(); }

// One component's section of the language file.
class TLangSection {
 public:
  // Keeps a reference, so the TMemIniFile must outlive the section.
  TLangSection(const TMemIniFile& ini, std::string name) : LIni(ini), FName(std::move(name)) {}

  QString Text(const char* key, const char* defaultValue = "") const {
    return QString::fromStdString(LIni.ReadString(FName, key, defaultValue));
  }
  QString Text(const char* key, int32_t number) const {
    return QString::fromStdString(LIni.ReadString(FName, key + std::to_string(number), {}));
  }
  int32_t Integer(const char* key, int32_t defaultValue) const { return LIni.ReadInteger(FName, key, defaultValue); }
  // A count of lines, items or columns; a damaged file must not make the
  // loader build millions of them.
  int32_t Count(const char* key, int32_t defaultValue = 0) const {
    // Only the upper end is refused. A negative count passes and acts as zero: the loops run no
    // step and the callers' tests for a minimum fail.
    const int32_t n = Integer(key, defaultValue);
    if (n > MaxLangListCount)
      throw std::runtime_error(FName + ": " + key + " " + std::to_string(n) + " is above " +
                               std::to_string(MaxLangListCount));
    return n;
  }
  QStringList List(const char* countKey, const char* itemKey, int32_t first = 1) const {
    // Missing entries stay in as empty texts, so positions match the file's numbers: a count of 3
    // with only Item1 and Item3 gives three items, the middle one empty.
    QStringList items;
    const int32_t n = Count(countKey);
    for (int32_t i = 0; i < n; ++i) items << Text(itemKey, first + i);
    return items;
  }

 private:
  const TMemIniFile& LIni;
  std::string FName;
};

template <typename T>
T* Cast(QObject* object) {
  // Subclasses pass. A mismatch throws instead of giving null, so the code after a cast can use
  // the pointer unchecked.
  if (T* t = qobject_cast<T*>(object)) return t;
  throw std::runtime_error("Invalid class typecast: " + object->objectName().toStdString() + " is a " +
                           object->metaObject()->className() + ", not a " + T::staticMetaObject.className());
}

QLabel* BoundLabel(QWidget* form, QWidget* widget) {
  for (QLabel* label : form->findChildren<QLabel*>())
    if (label->buddy() == widget) return label;
  return nullptr;
}

void SetBoundLabel(QWidget* form, QWidget* widget, const QString& caption) {
  if (QLabel* label = BoundLabel(form, widget)) label->setText(caption);
}

// The selection an item list keeps: the one it had, else the file's.
int KeptIndex(int before, int fromFile, int count) {
  // The file's index counts only when nothing was selected. With before 4, fromFile 1 and 3 items
  // the result is -1, not 1; with before -1 it is 1.
  const int index = before >= 0 ? before : fromFile;
  return index >= 0 && index < count ? index : -1;
}

void CheckColumn(int column, int count) {
  if (column >= count) throw std::runtime_error("List index out of bounds (" + std::to_string(column) + ")");
}

// A page of a tab widget or tool box is a child of its stack, not of the
// tab widget itself.
template <typename TContainer>
TContainer* PageOwner(QWidget* page) {
  // The search stops at the nearest container of the type. For a widget deeper inside a page
  // indexOf gives -1 there, and the result is null rather than an outer container.
  for (QWidget* p = page->parentWidget(); p != nullptr; p = p->parentWidget())
    if (auto* c = qobject_cast<TContainer*>(p)) return c->indexOf(page) >= 0 ? c : nullptr;
  return nullptr;
}

// Sets the texts of one object; false for a Kind the loader does not know.
bool ApplyKind(int32_t kind, QObject* object, QWidget* form, const TLangSection& s) {
  // A section without HINT clears the tool tip.
  auto hint = [&](QWidget* w) { w->setToolTip(s.Text("HINT")); };
  switch (kind) {
    case 1: {
      auto* l = Cast<QLabel>(object);
      // Without CaptionCount, or with one below 2, the single key Caption is used; a count of 3
      // reads Caption1 to Caption3.
      const int32_t lines = s.Count("CaptionCount", 1);
      l->setText(lines < 2 ? s.Text("Caption") : s.List("CaptionCount", "Caption").join("\r\n"));
      hint(l);
      return true;
    }
    case 2:
    case 29: {
      auto* e = Cast<QLineEdit>(object);
      // A blank or missing Text leaves what the edit holds, while the hint and the bound label are
      // overwritten even with nothing.
      if (const QString t = s.Text("Text"); !t.trimmed().isEmpty()) e->setText(t);
      hint(e);
      SetBoundLabel(form, e, s.Text("BoundLabel"));
      return true;
    }
    case 3: {
      auto* f = Cast<QFrame>(object);
      // QLabel derives from QFrame, so it passes the cast above; another frame gets only its hint.
      if (auto* l = qobject_cast<QLabel*>(f)) l->setText(s.Text("Caption"));
      hint(f);
      return true;
    }
    case 4:
    case 20: {
      auto* b = Cast<QPushButton>(object);
      // A button bound to an action is passed over, hint included; kinds 9 and 10 set the texts of
      // an action itself.
      if (BoundAction(b) == nullptr) {
        b->setText(s.Text("Caption"));
        hint(b);
      }
      return true;
    }
    case 5: {
      auto* c = Cast<QCheckBox>(object);
      c->setText(s.Text("Caption"));
      hint(c);
      return true;
    }
    case 6: {
      auto* r = Cast<QRadioButton>(object);
      if (BoundAction(r) == nullptr) {
        r->setText(s.Text("Caption"));
        hint(r);
      }
      return true;
    }
    case 7: {
      auto* g = Cast<QGroupBox>(object);
      g->setTitle(s.Text("Caption"));
      hint(g);
      return true;
    }
    case 8: {
      auto* g = Cast<TRadioGroup>(object);
      g->setTitle(s.Text("Caption"));
      hint(g);
      if (s.Count("ItemCount") >= 1) {
        const int before = g->ItemIndex();
        const QStringList items = s.List("ItemCount", "Item");
        g->SetItems(items);
        g->SetItemIndex(KeptIndex(before, s.Integer("ItemIndex", -1), items.size()));
      }
      return true;
    }
    case 9:
      // A QMenu is a widget and no QAction, so it is tried first. Other objects fall through to
      // the cast, which throws unless they are actions.
      if (auto* m = qobject_cast<QMenu*>(object)) {
        m->setTitle(s.Text("Caption"));
        m->setToolTip(s.Text("HINT"));
        return true;
      }
      [[fallthrough]];
    case 10: {
      auto* a = Cast<QAction>(object);
      a->setText(s.Text("Caption"));
      a->setToolTip(s.Text("HINT"));
      return true;
    }
    case 11: {
      auto* w = Cast<QWidget>(object);
      w->setWindowTitle(s.Text("Caption"));
      hint(w);
      return true;
    }
    case 12: hint(Cast<QWidget>(object)); return true;
    case 13: {
      auto* m = Cast<QPlainTextEdit>(object);
      hint(m);
      if (s.Count("RowCount") > 0) m->setPlainText(s.List("RowCount", "Row").join('\n'));
      SetBoundLabel(form, m, s.Text("BoundLabel"));
      return true;
    }
    case 14: {
      auto* c = Cast<QComboBox>(object);
      hint(c);
      if (s.Count("ItemCount") > 0) {
        // Read first, because clear() resets the current index. Replacing the items makes the box
        // signal index changes, and slots connected directly to them run here, in the middle of
        // the walk.
        const int before = c->currentIndex();
        const QStringList items = s.List("ItemCount", "Item");
        c->clear();
        c->addItems(items);
        c->setCurrentIndex(KeptIndex(before, s.Integer("ItemIndex", -1), items.size()));
      }
      SetBoundLabel(form, c, s.Text("BoundLabel"));
      return true;
    }
    case 15: {
      auto* l = Cast<QListWidget>(object);
      hint(l);
      if (s.Count("ItemCount") > 0) {
        l->clear();
        l->addItems(s.List("ItemCount", "Item"));
      }
      SetBoundLabel(form, l, s.Text("BoundLabel"));
      return true;
    }
    case 17: hint(Cast<QTabWidget>(object)); return true;
    case 18: {
      auto* page = Cast<QWidget>(object);
      QTabWidget* tabs = PageOwner<QTabWidget>(page);
      if (tabs == nullptr)
        throw std::runtime_error("Invalid class typecast: " + page->objectName().toStdString() +
                                 " is no page of a tab widget");
      tabs->setTabText(tabs->indexOf(page), s.Text("Caption"));
      hint(page);
      return true;
    }
    case 19: {
      auto* t = Cast<QTreeWidget>(object);
      const int32_t columns = s.Count("ColCount");
      // Columns count from 0, their keys from 1: column 0 takes COL1. Each is checked just before
      // it is set, so with too many in the file the fitting ones have already changed when the
      // error comes.
      for (int32_t i = 0; i < columns; ++i) {
        CheckColumn(i, t->columnCount());
        t->headerItem()->setText(i, s.Text("COL", i + 1));
      }
      // RowCount is one more than the rows added: 3 reads ROW0 to ROW2 but adds only ROW0 and
      // ROW1. Below 2 the tree keeps its rows.
      if (s.Count("RowCount") >= 2) {
        const QStringList rows = s.List("RowCount", "ROW", 0);
        t->clear();
        for (int i = 0; i + 1 < rows.size(); ++i) new QTreeWidgetItem(t, QStringList{rows[i]});
      }
      return true;
    }
    case 21: {
      auto* e = Cast<QSpinBox>(object);
      hint(e);
      SetBoundLabel(form, e, s.Text("BoundLabelCaption"));
      return true;
    }
    case 22: {
      auto* e = Cast<QDoubleSpinBox>(object);
      bool ok = false;
      // The number is parsed in the spin box's own locale: with a German one "1,5" gives 1.5. Text
      // that is no number, a missing key included, empties the display instead.
      const double v = e->locale().toDouble(s.Text("Text"), &ok);
      if (ok)
        e->setValue(v);
      else
        e->clear();
      hint(e);
      SetBoundLabel(form, e, s.Text("BoundLabelCaption"));
      return true;
    }
    case 23:
    case 34: Cast<QFileDialog>(object)->setWindowTitle(s.Text("Caption")); return true;
    case 25: {
      auto* e = Cast<QLineEdit>(object);
      // Kept as a property; the text in the edit does not change.
      e->setProperty("dialogText", s.Text("DialogText"));
      hint(e);
      return true;
    }
    case 26: hint(Cast<QSlider>(object)); return true;
    case 27: {
      auto* b = Cast<QToolButton>(object);
      if (BoundAction(b) == nullptr) {
        b->setText(s.Text("Caption"));
        hint(b);
      }
      return true;
    }
    case 28: {
      auto* bar = Cast<QToolBar>(object);
      const int32_t n = s.Count("ItemCount");
      // Separators are actions too and take up a number, so ItemCaption3 means the third action,
      // not the third button.
      const QList<QAction*> items = bar->actions();
      for (int32_t i = 0; i < n; ++i) {
        CheckColumn(i, static_cast<int>(items.size()));
        if (const QString c = s.Text("ItemCaption", i + 1); !c.isEmpty()) items[i]->setText(c);
        if (const QString h = s.Text("ItemHint", i + 1); !h.isEmpty()) items[i]->setToolTip(h);
      }
      return true;
    }
    case 30: {
      auto* c = Cast<QCheckBox>(object);
      c->setText(s.Text("Caption"));
      c->setProperty("captionOff", s.Text("CaptionOff", "Off"));
      c->setProperty("captionOn", s.Text("CaptionOn", "On"));
      hint(c);
      SetBoundLabel(form, c, s.Text("BoundLabel"));
      // Setting a dynamic property does not repaint the box by itself.
      c->update();
      return true;
    }
    case 31: {
      auto* page = Cast<QWidget>(object);
      QToolBox* box = PageOwner<QToolBox>(page);
      if (box == nullptr)
        throw std::runtime_error("Invalid class typecast: " + page->objectName().toStdString() +
                                 " is no page of a tool box");
      box->setItemText(box->indexOf(page), s.Text("Caption"));
      hint(page);
      return true;
    }
    case 32:
    case 33: {
      auto* view = Cast<QAbstractItemView>(object);
      QAbstractItemModel* model = view->model();
      const int32_t n = s.Count("ColumnCount");
      for (int32_t i = 0; i < n; ++i) {
        // A view without a model counts as having no columns, so the first step throws and the
        // model is not null further down.
        CheckColumn(i, model != nullptr ? model->columnCount() : 0);
        const QString caption = s.Text("ColumnCaption", i + 1);
        if (caption.isEmpty()) continue;
        // A table widget's header takes only items it holds.
        if (auto* table = qobject_cast<QTableWidget*>(view))
          table->setHorizontalHeaderItem(i, new QTableWidgetItem(caption));
        else
          model->setHeaderData(i, Qt::Horizontal, caption);
      }
      return true;
    }
    case 35: SetBoundLabel(form, Cast<QWidget>(object), s.Text("BoundLabel")); return true;
    case 36: {
      auto* t = Cast<QTableWidget>(object);
      const int32_t n = s.Count("ColCount");
      for (int32_t i = 0; i < n; ++i) {
        CheckColumn(i, t->columnCount());
        // The texts go into the cells of row 0. Without that row, checking 0 against a count of 0
        // makes CheckColumn throw.
        if (t->rowCount() < 1) CheckColumn(0, 0);
        QTableWidgetItem* cell = t->item(0, i);
        if (cell == nullptr) t->setItem(0, i, cell = new QTableWidgetItem);
        cell->setText(s.Text("COL", i + 1));
      }
      return true;
    }
    // Also reached by a section without a Kind, which reads as 0.
    default: return false;
  }
}

void CollectNamed(QObject* parent, std::vector<QPointer<QObject>>& out) {
  for (QObject* child : parent->children()) {
    // An unnamed object is left out but its children are still visited, so a named widget inside
    // an unnamed container is found. The caller changes texts only once the list is complete,
    // since a change can add or free objects.
    if (!child->objectName().isEmpty()) out.emplace_back(child);
    CollectNamed(child, out);
  }
}

}  // namespace

QString GetLangMessage(const QString& key, const QString& langFile, bool showErrors) {
  QString result, error;
  if (!key.trimmed().isEmpty() && ValidFile(langFile)) {
    try {
      const TMemIniFile ini(langFile.toStdString());
      // A key the file lacks gives an empty result and no error text; only bad parameters or a
      // failed read set one.
      result = QString::fromStdString(ini.ReadString("MESSAGES", key.toStdString(), {}));
    } catch (const std::exception& e) { error = kErrorPrefix + QString::fromStdString(e.what()); }
  } else {
    error = kInvalidParameters;
  }
  if (showErrors && !error.isEmpty()) ShowError(error);
  return result;
}

void ApplyLangCaptions(QWidget* form, const QString& langFile, bool showErrors) {
  QStringList errors;
  if (form != nullptr && ValidFile(langFile)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // An exception caught here ends the walk, but objects already done keep their new texts. Its
    // message replaces the "not found" entries gathered so far, and restoreOverrideCursor still
    // runs to take the wait cursor off.
    try {
      const TMemIniFile ini(langFile.toStdString());
      const std::string formName = form->objectName().toStdString();
      std::vector<QPointer<QObject>> objects;
      CollectNamed(form, objects);
      objects.emplace_back(form);
      for (const QPointer<QObject>& object : objects) {
        if (object.isNull()) continue;  // freed by an earlier object's change
        // With a form named fLogin, its own section is "fLogin" and that of a child sbtnOK is
        // "fLogin.sbtnOK", however deep the child sits. Objects of the same name share one
        // section.
        const std::string section = object == form ? formName : formName + "." + object->objectName().toStdString();
        if (!ini.SectionExists(section)) continue;
        const TLangSection s(ini, section);
        if (!ApplyKind(s.Integer("Kind", 0), object, form, s)) {
          const QString notFound = QString::fromStdString(section) + " not found";
          ShowError(notFound);
          errors << notFound;
        }
      }
    } catch (const std::exception& e) { errors = QStringList{kErrorPrefix + QString::fromStdString(e.what())}; }
    QApplication::restoreOverrideCursor();
  } else {
    errors << kInvalidParameters;
  }
  if (showErrors && !errors.isEmpty()) ShowError(errors.join("\r\n"));
  // Runs events already queued, so slots and timers may fire before this call returns.
  QCoreApplication::processEvents();
}

bool SetQtLanguage(const QString& code) {
  // One translator at a time: the one of the language chosen before goes.
  static QPointer<QTranslator> installed;
  // The application is the translator's parent and may free it first. The QPointer turns null
  // then, as it does after the delete below, so a stale pointer is not used at the next call.
  if (installed != nullptr) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  // The old translation is gone by now, so an empty code or a failed load leaves Qt with its
  // built-in English.
  if (code.isEmpty() || QCoreApplication::instance() == nullptr) return false;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load("qtbase_" + code.toLower(), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return false;
  }
  installed = translator;
  return true;
}

}  // namespace qlv
