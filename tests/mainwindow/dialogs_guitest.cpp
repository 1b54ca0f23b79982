// The message boxes and the two small dialogs, run for real on the offscreen display: modal
// results by kind, button and timer, the long-message size, "@n" values, the password prompt
// (a typed "Abort" is a password, not a cancel), the custom-password checks and the alias
// length; a box asked for from a worker thread runs on the user-interface thread.

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <atomic>
#include <thread>

#include "mainwindow/dialogs/general_request.h"
#include "mainwindow/dialogs/message_unit.h"
#include "mainwindow/dialogs/request_client_custom_password.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::app;

enum class Action { Ok, Abort, CloseGlyph, Escape, Timer };

// Answers the next box with `action` once its modal loop runs; typed goes into the input.
void answerNextBox(Action action, const QString& typed = QString()) {
  // The MU_ call under test blocks in the box's modal loop, so nothing written after it can click.
  // The answer is therefore arranged beforehand: the hook is handed the box as it is shown, serves
  // that one box and is taken out again. A test that opens two boxes has to call answerNextBox()
  // twice.
  MU_SetShowHook([action, typed](TMessageForm* box) {
    MU_SetShowHook(nullptr);
    if (action == Action::Timer) return;
    // The click is put off to a timer because the box has not entered its loop yet when the hook
    // runs. Passing the box as context makes Qt drop the call if the box is destroyed within the
    // 20 ms.
    QTimer::singleShot(20, box, [box, action, typed]() {
      if (!typed.isEmpty()) {
        box->scEdit_Input->setFocus();
        box->scEdit_Input->insert(typed);
      }
      switch (action) {
        case Action::Ok: box->OkButton->click(); break;
        case Action::Abort: box->btnAnnulla->click(); break;
        case Action::CloseGlyph: box->CloseButton_MU->click(); break;
        case Action::Escape: {
          // sendEvent() delivers at once and takes no ownership, so an event on the stack is
          // enough.
          QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
          QApplication::sendEvent(box, &esc);
          break;
        }
        case Action::Timer: break;
      }
    });
  });
}

// autoOk is handed on for a Notice alone, so its value means nothing in a Question row. A timerMs
// of 0 belongs to rows that a click ends.
struct ResultCase {
  const char* name;
  TMessageKind kind;
  Action action;
  bool autoOk;
  int timerMs;
  int expected;
};

class BoxResults : public ::testing::TestWithParam<ResultCase> {};

TEST_P(BoxResults, ModalResultOfEachWayToEndABox) {
  app();
  const ResultCase& c = GetParam();
  answerNextBox(c.action);
  // -1 is no result a row expects. A row with a kind the switch does not open keeps it and fails,
  // instead of passing without a box.
  int result = -1;
  switch (c.kind) {
    case TMessageKind::Question: result = MU_AskYesNo("Confirm", "Go on?", {}, c.timerMs); break;
    case TMessageKind::Notice: result = MU_AutoCloseNotice("Notice", "Done", {}, c.timerMs, false, false, c.autoOk); break;
    default: break;
  }
  EXPECT_EQ(result, c.expected);
}

// In the two 60 ms rows without autoOk nobody clicks, and running out has to count as a refusal.
// In the last row the click comes after 20 ms, far ahead of the 5000 ms timer, so its result has
// to stay.
INSTANTIATE_TEST_SUITE_P(
    MessageUnit, BoxResults,
    ::testing::Values(ResultCase{"YesIsOne", TMessageKind::Question, Action::Ok, false, 0, mrOk},
                      ResultCase{"NoIsThree", TMessageKind::Question, Action::Abort, false, 0, mrAbort},
                      ResultCase{"CloseGlyphIsThree", TMessageKind::Question, Action::CloseGlyph, false, 0, mrAbort},
                      ResultCase{"EscapeIsThree", TMessageKind::Question, Action::Escape, false, 0, mrAbort},
                      ResultCase{"UnansweredQuestionIsNotYes", TMessageKind::Question, Action::Timer, false, 60, mrAbort},
                      ResultCase{"NoticeTimerWithAutoOkIsOne", TMessageKind::Notice, Action::Timer, true, 60, mrOk},
                      ResultCase{"NoticeTimerWithoutAutoOkIsThree", TMessageKind::Notice, Action::Timer, false, 60, mrAbort},
                      ResultCase{"AnsweredBeforeTheTimerKeepsTheAnswer", TMessageKind::Question, Action::Ok, false, 5000, mrOk}),
    [](const ::testing::TestParamInfo<ResultCase>& info) { return std::string(info.param.name); });

// abortCaption is compared when abortShown is true; the other rows leave it empty.
struct LookCase {
  const char* name;
  TMessageKind kind;
  const char* okCaption;
  bool abortShown;
  const char* abortCaption;
};

class BoxLooks : public ::testing::TestWithParam<LookCase> {};

TEST_P(BoxLooks, ButtonsOfEachKind) {
  app();
  const LookCase& c = GetParam();
  // The box is built and shown without a modal loop, so this test needs no hook and can read the
  // widgets directly.
  auto box = MU_CreateBox(c.kind, "Title @1", "Text @1", {"x"}, 0);
  box->show();
  EXPECT_EQ(box->OkButton->text(), QString(c.okCaption));
  // isVisible() also depends on the parents, so these checks hold only after the show() above.
  EXPECT_EQ(box->btnAnnulla->isVisible(), c.abortShown);
  if (c.abortShown) {
    EXPECT_EQ(box->btnAnnulla->text(), QString(c.abortCaption));
  }
  EXPECT_EQ(box->scEdit_Input->isVisible(), c.kind == TMessageKind::Password);
  EXPECT_EQ(box->MessageLabel->isVisible(), c.kind != TMessageKind::Password);
  mwtest::screenshot(box.get(), QString("message_box_") + c.name);
  box->close();
}

INSTANTIATE_TEST_SUITE_P(MessageUnit, BoxLooks,
                         ::testing::Values(LookCase{"information", TMessageKind::Information, "Ok", false, ""},
                                           LookCase{"question", TMessageKind::Question, "Yes", true, "No"},
                                           LookCase{"error", TMessageKind::Error, "Close", false, ""},
                                           LookCase{"warning", TMessageKind::Warning, "Ok", false, ""},
                                           LookCase{"notice", TMessageKind::Notice, "OK", false, ""},
                                           LookCase{"password", TMessageKind::Password, "Unlock", true, "Abort"}),
                         [](const ::testing::TestParamInfo<LookCase>& info) { return std::string(info.param.name); });

TEST(MessageUnit, ValuesFillTitleAndTextAndAMissingValueStays) {
  app();
  // "@1" takes "Front desk" and "@2" takes "4", in the title as well as in the text. The list has
  // no third value, so "@3" has to stay as written instead of turning into an empty gap.
  auto box = MU_CreateBox(TMessageKind::Warning, "Remove @1 from history ?", "@1 has @2 sessions, @3", {"Front desk", "4"}, 0);
  EXPECT_EQ(box->windowTitle(), QString("Remove Front desk from history ?"));
  EXPECT_EQ(box->MessageLabel->text(), QString("Front desk has 4 sessions, @3"));
}

// The 15 percent is rounded, with a tie going to the even neighbour. For a side of 30 it is 4.5,
// which becomes 4 and gives 34; rounding halves up would give 35, so that row is the one that
// tells the two rules apart.
TEST(MessageUnit, LongMessageGrowsEachSideByFifteenPercentRoundingHalfToEven) {
  app();
  EXPECT_EQ(MU_LongMessageSide(450), 518);  // 67.5 -> 68
  EXPECT_EQ(MU_LongMessageSide(180), 207);
  EXPECT_EQ(MU_LongMessageSide(10), 12);   // 1.5 -> 2
  EXPECT_EQ(MU_LongMessageSide(30), 34);   // 4.5 -> 4
  auto box = MU_CreateBox(TMessageKind::Question, "Confirm", QString("A long text. ").repeated(20), {}, 0, false, true);
  box->show();
  // These are the sides 450 and 180 from above after growing: 450 + 68 and 180 + 27.
  EXPECT_EQ(box->size(), QSize(518, 207));
  mwtest::screenshot(box.get(), "message_box_long");
  box->close();
}

// Each row is played twice, once for each password function. accepted and text are what
// MU_AskPasswordAnswer gives.
struct PasswordCase {
  const char* name;
  Action action;
  const char* typed;
  bool accepted;
  const char* text;
  const char* legacy;  // what MU_AskPassword returns
};

class PasswordPrompt : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordPrompt, AnswersAndCancels) {
  app();
  const PasswordCase& c = GetParam();
  answerNextBox(c.action, c.typed);
  const TPasswordAnswer answer = MU_AskPasswordAnswer("Program configuration password");
  EXPECT_EQ(answer.accepted, c.accepted);
  EXPECT_EQ(answer.text, QString(c.text));
  // The first prompt used up the hook, so it is armed again; without this the second prompt would
  // wait for a user.
  answerNextBox(c.action, c.typed);
  // This function has just a string to answer with, so a cancelled prompt and a typed "Abort" look
  // the same here. A caller that must tell them apart needs the accepted flag of
  // MU_AskPasswordAnswer.
  EXPECT_EQ(MU_AskPassword("Program configuration password"), QString(c.legacy));
}

// The AbortButton row types a password and then cancels: the expected text is empty, so what was
// typed is not handed out.
INSTANTIATE_TEST_SUITE_P(
    MessageUnit, PasswordPrompt,
    ::testing::Values(PasswordCase{"Unlock", Action::Ok, "s3cret", true, "s3cret", "s3cret"},
                      PasswordCase{"AbortButton", Action::Abort, "s3cret", false, "", "Abort"},
                      PasswordCase{"CloseGlyph", Action::CloseGlyph, "", false, "", "Abort"},
                      PasswordCase{"TypedAbortIsAPassword", Action::Ok, "Abort", true, "Abort", "Abort"}),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

TEST(MessageUnit, BoxAskedFromAWorkerThreadRunsOnTheUserInterfaceThread) {
  app();
  std::atomic<bool> onGuiThread{false};
  MU_SetShowHook([&](TMessageForm* box) {
    MU_SetShowHook(nullptr);
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
    QTimer::singleShot(20, box, [box]() { box->OkButton->click(); });
  });
  // Written by the worker and read by this thread, hence atomic. -1 means that the worker's call
  // has not returned.
  std::atomic<int> result{-1};
  std::thread worker([&]() { result = MU_AskYesNo("Confirm", "From a worker"); });
  // The box needs this thread's event loop, so the test waits here before it joins. Calling join()
  // first would block the very thread the box has to run on, and neither side could go on.
  ASSERT_TRUE(mwtest::waitUntil([&]() { return result.load() != -1; }));
  worker.join();
  EXPECT_TRUE(onGuiThread);
  EXPECT_EQ(result.load(), mrOk);
}

// ---------------------------------------------------------------- custom password ---

struct CustomCase {
  // warnings holds the expected texts in the order they are shown; closes tells whether the
  // confirm click ends the dialog.
  const char* name;
  const char* password;
  const char* confirm;
  QStringList warnings;
  bool closes;
};

class CustomPassword : public ::testing::TestWithParam<CustomCase> {};

TEST_P(CustomPassword, EveryCheckRunsAndShowsItsOwnWarning) {
  app();
  const CustomCase& c = GetParam();
  // Takes the dialog's warnings in place of real message boxes and records them, so the click
  // below returns without anyone answering.
  mwtest::ScriptedPrompt prompt;
  TRequestClientCustomPassword dialog(nullptr, &prompt);
  dialog.show();
  dialog.edtPassword->setText(c.password);
  dialog.edtPasswordConf->setText(c.confirm);
  dialog.scGPButton_Confirm->click();
  EXPECT_EQ(prompt.texts_(), c.warnings);
  EXPECT_EQ(!dialog.isVisible(), c.closes);
  // bCanceled stays true while a password is refused. A caller that reads it after any end other
  // than a successful confirm sees a cancel.
  EXPECT_EQ(dialog.bCanceled, !c.closes);
  EXPECT_EQ(dialog.sChoosenPassword, c.closes ? QString(c.password) : QString());
  if (QString(c.name) == "ThreeCharacters") mwtest::screenshot(&dialog, "custom_password_dialog");
}

// The Empty row expects two warnings because the checks do not stop at the first that fails. Its
// two fields are equal, so the mismatch text is absent. "abcd" has exactly the four characters
// required, which leaves the mismatch as the one complaint in the rows that differ.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, CustomPassword,
    ::testing::Values(
        CustomCase{"ThreeCharacters", "abc", "abc", {"The password must be at least 4 characters long"}, false},
        CustomCase{"Empty", "", "", {"Passwords required but none set", "The password must be at least 4 characters long"}, false},
        CustomCase{"Different", "abcd", "abce", {"Passwords does not match"}, false},
        CustomCase{"DiffersOnlyInCase", "abcd", "ABCD", {"Passwords does not match"}, false},
        CustomCase{"Good", "abcd", "abcd", {}, true}),
    [](const ::testing::TestParamInfo<CustomCase>& info) { return std::string(info.param.name); });

TEST(Dialogs, CustomPasswordCloseLeavesNothingChosen) {
  app();
  mwtest::ScriptedPrompt prompt;
  TRequestClientCustomPassword dialog(nullptr, &prompt);
  dialog.show();
  dialog.edtPassword->setText("abcd");
  dialog.edtPasswordConf->setText("abcd");
  dialog.scGPButton_Annulla->click();
  EXPECT_TRUE(dialog.bCanceled);
  EXPECT_TRUE(dialog.sChoosenPassword.isEmpty());
}

// ------------------------------------------------------------------------- alias ---

TEST(Dialogs, AliasOfOneCharacterIsRefusedAndTheDialogStays) {
  app();
  mwtest::ScriptedPrompt prompt;
  TFGeneralRequest dialog(nullptr, &prompt);
  dialog.setKey("Insert alias for PC-1");
  dialog.setValue("old");
  dialog.show();
  dialog.ED_Value->setText("x");
  dialog.btnOK->click();
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].kind, QString("error"));
  EXPECT_EQ(prompt.asked[0].text, QString("The alias must be at least 2 characters long"));
  EXPECT_TRUE(dialog.isVisible());
  // The field shows "x", but value() changes on an accepted OK, so the refused text does not reach
  // the caller.
  EXPECT_EQ(dialog.value(), QString("old"));
  mwtest::screenshot(&dialog, "alias_dialog");
  // Two characters is the shortest alias that passes; the same dialog accepts it after the
  // refusal.
  dialog.ED_Value->setText("xy");
  dialog.btnOK->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.value(), QString("xy"));
}

TEST(Dialogs, AliasEscapeLeavesTheValue) {
  app();
  mwtest::ScriptedPrompt prompt;
  TFGeneralRequest dialog(nullptr, &prompt);
  dialog.setValue("kept");
  dialog.show();
  dialog.ED_Value->setText("changed");
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &esc);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.value(), QString("kept"));
}

}  // namespace
