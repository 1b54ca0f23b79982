/*
 * Picks the language of the program and puts the loaded texts into a form. LF_ImpostaLingua
 * settles the name (rebranding, then stored setting, then system locale), records it, loads its
 * file and only then translates the form. Translation descends the object tree and reads one entry
 * per control, keyed by its objectName in the form's section, with the text shown at that moment
 * as the default. Unnamed controls are therefore left alone, and a missing entry changes nothing
 * visible.
 */
#include "foundation/language.h"

// Translation of forms: walks a window's controls and replaces their texts with those of
// the loaded language file. The widget side of the language unit, kept in the GUI target.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QWidget>

#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/language_ini.h"
#include "foundation/own_ini_file.h"
#include "foundation/rebranding.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"

namespace {

QString lookup(const QString& section, const QString& key, const QString& current) {
  return LF_ReadFormString(section, key, current);
}
// Unlike lookup, resolves the escape sequences, in the default text as well as in a found one.
QString lookupUnescaped(const QString& section, const QString& key, const QString& current) {
  return UnescapeIniValue(LF_ReadFormString(section, key, current));
}

void translateHeader(QObject* owner, const QString& section, QHeaderView* header, QAbstractItemModel* model) {
  Q_UNUSED(header);
  if (!model) return;
  for (int c = 0; c < model->columnCount(); ++c) {
    const QString caption = model->headerData(c, Qt::Horizontal).toString();
    if (caption.isEmpty()) continue;
    // A table named "grid" with a column "Name" reads the key "grid_Name". The key comes from the
    // caption shown now, so a header has to be translated while it still carries its English
    // captions.
    const QString key = owner->objectName() + u'_' + caption;
    model->setHeaderData(c, Qt::Horizontal, lookupUnescaped(section, key, caption));
  }
}

// There is no test for an empty tool tip, so an entry can give a hint to a control that had none.
void translateHint(QWidget* w, const QString& hintSection) {
  const QString hint = lookupUnescaped(hintSection, w->objectName(), w->toolTip());
  w->setToolTip(hint);
}

// The order of the type tests matters: a special case has to come before its base class, as
// QToolButton does before QAbstractButton. Each branch returns, and an object of none of these
// types is left as it is.
void translateOne(QObject* object, const QString& section) {
  const QString name = object->objectName();
  const QString hints = section + QLatin1String(kHintsSuffix);
  // An action is no QWidget, so it must be handled before the cast below, which would drop it.
  if (auto* action = qobject_cast<QAction*>(object)) {
    if (!name.isEmpty() && !action->text().isEmpty()) action->setText(lookup(section, name, action->text()));
    return;
  }
  auto* widget = qobject_cast<QWidget*>(object);
  if (!widget || name.isEmpty()) return;
  // What these fields contain is data, not caption, so only the reading direction and a line
  // edit's placeholder are touched.
  if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget)) {
    widget->setLayoutDirection(GV_RightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    if (auto* edit = qobject_cast<QLineEdit*>(widget); edit && !edit->placeholderText().isEmpty())
      edit->setPlaceholderText(lookupUnescaped(section, name, edit->placeholderText()));
    return;
  }
  // A button showing just an icon has no caption, so its entry in the form's section supplies the
  // tool tip instead. Tool buttons with text go on to the general button branch.
  if (auto* tool = qobject_cast<QToolButton*>(widget); tool && tool->text().isEmpty()) {
    tool->setToolTip(lookup(section, name, tool->toolTip()));
    return;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // This caption is a symbol shared by several buttons and stays; the tool tip comes from one
    // message entry with a fixed key rather than from an entry per button.
    if (button->text() == QLatin1String("{ }")) {
      button->setToolTip(UnescapeIniValue(
          LF_ReadFormString(QString::fromLatin1(kMessagesSection), QStringLiteral("Aggiungi variabili"), QStringLiteral("Add variables"))));
      return;
    }
    if (!button->text().isEmpty()) button->setText(lookupUnescaped(section, name, button->text()));
    translateHint(button, hints);
    return;
  }
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    // Set before the test below, which reads the tool tip again: a label without text also gets
    // its text looked up when it has a hint, even one that was loaded just now.
    translateHint(label, hints);
    if (!label->text().isEmpty() || !label->toolTip().isEmpty())
      label->setText(lookupUnescaped(section, name, label->text()));
    return;
  }
  if (auto* group = qobject_cast<QGroupBox*>(widget)) {
    if (!group->title().isEmpty()) group->setTitle(lookupUnescaped(section, name, group->title()));
    return;
  }
  if (auto* tabs = qobject_cast<QTabWidget*>(widget)) {
    for (int i = 0; i < tabs->count(); ++i) {
      // The key is the page's name, not the position of the tab, so reordering the tabs does not
      // mix up their texts.
      QWidget* page = tabs->widget(i);
      if (page && !page->objectName().isEmpty() && !tabs->tabText(i).isEmpty())
        tabs->setTabText(i, lookupUnescaped(section, page->objectName(), tabs->tabText(i)));
    }
    return;
  }
  if (auto* tree = qobject_cast<QTreeWidget*>(widget)) {
    QTreeWidgetItem* headerItem = tree->headerItem();
    for (int c = 0; headerItem && c < headerItem->columnCount(); ++c) {
      const QString caption = headerItem->text(c);
      if (!caption.isEmpty()) headerItem->setText(c, lookupUnescaped(section, name + u'_' + caption, caption));
    }
    return;
  }
  if (auto* table = qobject_cast<QTableWidget*>(widget)) {
    translateHeader(table, section, table->horizontalHeader(), table->model());
    return;
  }
}

// Goes down depth first with the same section throughout, so two controls of equal name anywhere
// in a form share one entry. The owner's own text is not touched here.
void walk(QObject* owner, const QString& section) {
  for (QObject* child : owner->children()) {
    translateOne(child, section);
    // Menus own their actions; containers own their controls.
    walk(child, section);
  }
}

}  // namespace

void LF_ImpostaLingua(QWidget* form) {
  try {
    QString name;
    // A rebranding language wins over the stored one and is written back, so the setting agrees
    // with it.
    const QString rebranded = GF_State()->GV_bIsRebranded ? GF_RebrandingLanguage() : QString();
    if (!rebranded.isEmpty()) {
      name = rebranded;
      if (GV_UserDB) GV_UserDB->SetConfigValue(QString::fromLatin1(kCfgLanguageFile), name, 0);
    } else if (GV_UserDB) {
      name = GV_UserDB->GetConfigValueS(QString::fromLatin1(kCfgLanguageFile));
    }
    // The stored value may be a path to a language file; an empty result falls through to the
    // system language.
    name = LF_LanguageNameFromSetting(name);
    if (name.isEmpty()) name = LF_GetSystemLanguage();
    // Has to precede LF_LoadFormLanguage, which reads this name to decide whether to skip the
    // form.
    GV_SetCurrentLanguageName(name);
    GF_ApplyLanguageToDialogs(name);
    // A null form is allowed and just loads the language. The forms are written in English and
    // need no walk for it.
    if (form && name != QLatin1String("English")) LF_LoadFormLanguage(form, true);
    GF_Log("[UN_LanguageFunction.LF_ImpostaLingua] - GV_sCurrentLanguageName " + name, true);
  } catch (const std::exception& e) {
    GF_Log("[UN_LanguageFunction.LF_ImpostaLingua] - Error: " + QString::fromLocal8Bit(e.what()), true);
  }
}

// With skipIfEnglish false, the entries of an English file are applied as well.
void LF_LoadFormLanguage(QObject* form, bool skipIfEnglish) {
  if (!form) return;
  if (skipIfEnglish && GV_sCurrentLanguageName().compare(QLatin1String("English"), Qt::CaseInsensitive) == 0) return;
  LF_TranslateForm(form, form->objectName());
}

void LF_TranslateForm(QObject* component, const QString& section) {
  if (!component) return;
  try {
    // Only a named top-level window gets its title from the file; the main form keeps the title it
    // has.
    if (auto* form = qobject_cast<QWidget*>(component);
        form && form->isWindow() && form->objectName() != QLatin1String(kMainFormName) && !form->objectName().isEmpty())
      form->setWindowTitle(lookupUnescaped(section, form->objectName(), form->windowTitle()));
    walk(component, section);
  } catch (...) {
    // Controls reached before the failure keep their new texts, the others their old ones.
    GF_LogCurrentException("[LF_TranslateForm]");
  }
}

