/*
 * Checks that a loaded language table reaches real widgets: form controls, tooltips, menu actions
 * and the buttons of standard message boxes. The table and the current language name are
 * process-wide and set separately, so the form tests load the table and set the name before they
 * build and translate a TestForm. They finish by loading empty bytes, so that their table does not
 * carry over into a later test.
 */
#include "foundation/language.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QWidget>

namespace {

// Built on first use and kept until the process ends, because widgets need a QApplication and a
// process may hold only one. The argument count and array are static too, since QApplication
// refers to them for its whole life.
QApplication& app() {
  static int argc = 1;
  static char name[] = "language_guitest";
  static char* argv[] = {name, nullptr};
  static QApplication application(argc, argv);
  return application;
}

// Keys are object names, and the form's own name gives the window title. A column header joins the
// tree's name and the designed caption, as in lvHosts_Name, and tooltips sit in the section with
// the _HINTS suffix. The codes &#91; and &#93; keep square brackets out of the raw text.
const char* const kFormLanguage =
    "[MESSAGES_STRINGS]\n"
    "Yes=Ja\n"
    "No=Nein\n"
    "[FormTest]\n"
    "FormTest=Testformular\n"
    "btnSend=&#91;Senden&#93;\n"
    "lblNote=Notiz\n"
    "grpOptions=Optionen\n"
    "tabGeneral=Allgemein\n"
    "lvHosts_Name=Name (de)\n"
    "edtSearch=Suchen...\n"
    "actQuit=Beenden\n"
    "[FormTest_HINTS]\n"
    "btnSend=Sendet die Einladung\n"
    "lblNote=Ein Hinweis\n";

// A small form with one control of each kind the translation knows.
struct TestForm {
  TestForm() {
    form.setObjectName("FormTest");
    form.setWindowTitle("Test form");
    auto* send = new QPushButton("Send", &form);
    send->setObjectName("btnSend");
    auto* note = new QLabel("Note", &form);
    note->setObjectName("lblNote");
    auto* untranslated = new QLabel("Designed text", &form);
    untranslated->setObjectName("lblNotInFile");
    auto* group = new QGroupBox("Options", &form);
    group->setObjectName("grpOptions");
    auto* inner = new QPushButton("Inner", group);
    inner->setObjectName("btnInner");
    auto* tabs = new QTabWidget(&form);
    tabs->setObjectName("tabs");
    // Created without a parent; addTab hands it to the tab widget. The tab caption is looked up
    // under the page's name, tabGeneral, not under that of the tab widget.
    auto* page = new QWidget();
    page->setObjectName("tabGeneral");
    tabs->addTab(page, "General");
    auto* tree = new QTreeWidget(&form);
    tree->setObjectName("lvHosts");
    tree->setHeaderLabels({"Name", "Address"});
    auto* search = new QLineEdit(&form);
    search->setObjectName("edtSearch");
    search->setPlaceholderText("Search...");
    auto* menu = new QMenu(&form);
    auto* quit = menu->addAction("Quit");
    quit->setObjectName("actQuit");
    buttons = {send, inner};
    labels = {note, untranslated};
    this->group = group;
    this->tabs = tabs;
    this->tree = tree;
    this->search = search;
    this->quit = quit;
  }
  QWidget form;
  QList<QPushButton*> buttons;
  QList<QLabel*> labels;
  QGroupBox* group = nullptr;
  QTabWidget* tabs = nullptr;
  QTreeWidget* tree = nullptr;
  QLineEdit* search = nullptr;
  QAction* quit = nullptr;
};

TEST(LanguageForms, TranslatesControlsByTheirNames) {
  app();
  GF_LoadLanguageIniFromBytes(QByteArray(kFormLanguage));
  GV_SetCurrentLanguageName("German");
  TestForm t;
  LF_LoadFormLanguage(&t.form, true);
  EXPECT_EQ(t.form.windowTitle(), "Testformular");
  EXPECT_EQ(t.buttons[0]->text(), "[Senden]") << "captions are unescaped";
  EXPECT_EQ(t.buttons[0]->toolTip(), "Sendet die Einladung");
  EXPECT_EQ(t.buttons[1]->text(), "Inner") << "a missing key leaves the designed text";
  EXPECT_EQ(t.labels[0]->text(), "Notiz");
  EXPECT_EQ(t.labels[0]->toolTip(), "Ein Hinweis");
  EXPECT_EQ(t.labels[1]->text(), "Designed text");
  EXPECT_EQ(t.group->title(), "Optionen");
  EXPECT_EQ(t.tabs->tabText(0), "Allgemein");
  EXPECT_EQ(t.tree->headerItem()->text(0), "Name (de)");
  EXPECT_EQ(t.tree->headerItem()->text(1), "Address");
  EXPECT_EQ(t.search->placeholderText(), "Suchen...");
  EXPECT_EQ(t.quit->text(), "Beenden");
  GF_LoadLanguageIniFromBytes({});
}

TEST(LanguageForms, EnglishSkipsFormsThatAskForIt) {
  app();
  GF_LoadLanguageIniFromBytes(QByteArray(kFormLanguage));
  GV_SetCurrentLanguageName("English");
  TestForm skipped;
  LF_LoadFormLanguage(&skipped.form, true);
  EXPECT_EQ(skipped.buttons[0]->text(), "Send");
  TestForm translated;
  // The table still holds German text although the current name is English, so passing false
  // translates the form all the same and Send becomes [Senden].
  LF_LoadFormLanguage(&translated.form, false);
  EXPECT_EQ(translated.buttons[0]->text(), "[Senden]");
  GF_LoadLanguageIniFromBytes({});
}

TEST(LanguageForms, StandardDialogButtonsShowTheLoadedLanguage) {
  app();
  GF_ApplyLanguageToDialogs("German");
  QMessageBox box(QMessageBox::Question, GF_DialogText("Confirm"), "?", QMessageBox::Yes | QMessageBox::No);
  // Button texts may carry an ampersand as shortcut marker, which is removed before comparing.
  EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), "Ja");
  EXPECT_EQ(box.button(QMessageBox::No)->text().remove('&'), "Nein");
  EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Bestätigen"));
  GF_ApplyLanguageToDialogs("English");
  QMessageBox english(QMessageBox::Question, "t", "?", QMessageBox::Yes);
  EXPECT_EQ(english.button(QMessageBox::Yes)->text().remove('&'), "Yes");
}

}  // namespace
