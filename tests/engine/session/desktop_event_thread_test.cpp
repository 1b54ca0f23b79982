// The input interpreter on literal command strings. Each row gives a command (or a few,
// run in order on one interpreter) and the injection routines it must come down to; the
// routines are run on a second recording sink to get the expected records, so a row
// checks the interpreter's choice (path, key, character, coordinates) and not the
// routines' own sequences, which have tests of their own.
//
// The host streams its second monitor, whose left edge is 1920, and uses the US layout.

#include "engine/core/input_injection.h"
#include "engine/session/desktop_event_thread.h"
#include "tests/engine/session/session_fakes.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString recordText(const TInputRecord& r) {
  switch (r.kind) {
    case TInputRecord::Kind::Key: return QString("%1%2").arg(r.down ? "+" : "-").arg(r.virtualKey, 2, 16, QChar('0'));
    case TInputRecord::Kind::MouseMove: return QString("M%1,%2").arg(r.x).arg(r.y);
    case TInputRecord::Kind::MouseButton: return QString("B%1%2").arg(r.button).arg(r.down ? "+" : "-");
    case TInputRecord::Kind::MouseWheel: return QString("W%1").arg(r.wheelDelta);
    case TInputRecord::Kind::NoInput: break;
  }
  return "?";
}

class TRecordingSink : public IInputSink {
 public:
  QStringList calls;
  void keyEvent(uint16_t vk, bool down, bool extended) override {
    calls << recordText(TInputRecord::key(vk, down, extended));
  }
  void sendBatch(const std::vector<TInputRecord>& records) override {
    QStringList parts;
    for (const auto& r : records) parts << recordText(r);
    calls << "[" + parts.join(' ') + "]";
  }
  // Letters and digits on their own keys, capitals with Shift, '|' with Shift on 0xDC.
  int16_t keyScan(QChar c) override {
    if (c >= 'a' && c <= 'z') return int16_t(c.unicode() - 'a' + 0x41);
    if (c >= 'A' && c <= 'Z') return int16_t(0x100 | (c.unicode() - 'A' + 0x41));
    if (c >= '0' && c <= '9') return int16_t(c.unicode());
    if (c == '|') return int16_t(0x1DC);
    return -1;
  }
  int16_t keyState(uint16_t) override { return 0; }
  void secureAttentionSequence(bool serviceMode) override { calls << QString("SAS%1").arg(serviceMode); }
};

struct Row {
  QStringList commands;
  std::function<void()> expected;  // nullptr: nothing is injected
  bool dropEvent = false;          // the drag probe reports a drop
};

class InputInterpreter : public ::testing::Test, protected SessionFixture {
 protected:
  void SetUp() override {
    control->Connect();
    // The stream records the monitor it streams; stopping it keeps the choice.
    control->StartStreaming(1);
    control->StopStreaming();
    ASSERT_EQ(control->ActiveMonitor(), 1);
    control->DesktopEventQueue()->SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
    control->OnPeerEvent = [this](const QString& id, TPerrEvent e) {
      if (e == TPerrEvent::TPE_DropPath) drops << id;
    };
  }
  void TearDown() override {
    DE_SetInputSink(nullptr);
    DE_ClearHeldFlags();
  }
  QStringList run(const std::function<void()>& fn) {
    auto sink = std::make_shared<TRecordingSink>();
    DE_ClearHeldFlags();
    DE_SetInputSink(sink);
    fn();
    DE_SetInputSink(nullptr);
    return sink->calls;
  }
  QStringList drops;
};

TEST_F(InputInterpreter, TurnsEveryCommandIntoTheRightInjection) {
  addController("222222222", values(false, true));
  const Row rows[] = {
      // The picture's coordinates land on the streamed monitor; Ctrl rides with the move.
      {{"|Mouse|Move|100|200|1920|1080|0|1|0"}, [] { DE_MouseMoveEx(2020, 200, false, true, false); }},
      {{"|Mouse|Down|10|10|Middle|1920|1080|0|0|0"}, [] { DE_MouseDownEX(2, 1930, 10, false, false, false); }},
      {{"|Mouse|Up|10|10|Right|0|0|1|0|1"}, [] { DE_MouseUpEX(1, 1930, 10, true, false, true); }},
      {{"|Mouse|Wheel|0|0|-240|0|0|0|0|0"}, [] { DE_MouseWheelEx(1920, 0, -240, false, false, false); }},
      {{"|Mouse|Move|x|y"}, [] { DE_MouseMoveEx(1920, 0, false, false, false); }},
      {{"|Mouse|Down|10|10|Fourth|0|0|0|0|0"}, nullptr},
      {{"|Mouse"}, nullptr},
      // Rule A: another layout types the character in the host's; the same layout, or
      // Ctrl held alone, keeps the virtual key.
      {{"|KeySTD|Down|65|a|00000407"}, [] { DE_KeyDOWN_SPEC(QChar('a')); }},
      {{"|KeySTD|Down|65|a|00000409"}, [] { DE_KeyDOWN_STD(65); }},
      {{"|KeySYS|Down|17|", "|KeySTD|Down|65|a|00000407"}, [] { DE_KeyDOWN_STD(17); DE_KeyDOWN_STD(65); }},
      {{"|KeySTD|Down|65|a| "}, [] { DE_KeyDOWN_STD(65); }},
      {{"|KeySTD|Down|65|a"}, [] { DE_KeyDOWN_STD(65); }},
      {{"|KeySTD|Down|x|a|00000407"}, nullptr},
      // A character key held down shuts out modifier presses until it comes up.
      {{"|KeySTD|Down|65|a|00000407", "|KeySYS|Down|16|", "|KeySYS|Up|16|"},
       [] { DE_KeyDOWN_SPEC(QChar('a')); DE_KeyUP_STD(16); }},
      // Rule B: only the layout decides.
      {{"|KeySPE|Down|186|;|00000409"}, [] { DE_KeyDOWN_STD(186); }},
      {{"|KeySPE|Up|186|b|00000407"}, [] { DE_KeyUP_SPEC(QChar('b')); }},
      {{"|KeySPE|Down|186||00000407"}, nullptr},  // no character: the command fails
      // Rule C through the layout dictionary: "US" is the host's code.
      {{"|Key|Down|65|a|GR"}, [] { DE_KeyDOWN_WC(QChar('a'), 65); }},
      {{"|Key|Down|65|a|US"}, [] { DE_KeyDOWN(65); }},
      {{"|Key|Up|65|a"}, [] { DE_KeyUP(65); }},
      {{"|Key|Press|abc|x|"}, nullptr},  // not a number: fails, nothing typed
      {{"|Key|Press|65|hello|"}, [] { DE_KeyPressText("hello", 65); }},
      // The character of PressU/PressS is read by position: it may be the bar itself.
      {{"|Key|PressU||0000"}, [] { DE_KeyPressChar(QChar('|'), false, false, false, false); }},
      {{"|Key|PressU|A0101"}, [] { DE_KeyPressChar(QChar('A'), false, true, false, true); }},
      {{"|Key|PressU|A01"}, nullptr},
      {{"|Key|PressS||"}, [] { DE_KeyPressChar(QChar('|'), false, false, false, false); }},
      {{"|Key|PressUI|321|0|0|1|0"}, [] { DE_KeyPressUI(321, false, false, true, false); }},
      {{"|Key|PressUI|321|0"}, nullptr},
      {{"|Key|PressAC|2|a|b|"}, [] { DE_KeyPressAltCode({QChar('a'), QChar('b')}, 2); }},
      {{"|Key|PressAC|9|a|"}, [] { DE_KeyPressAltCode({QChar('a'), QChar(0)}, 2); }},
      {{"|Key|WCDown|a|65|"}, [] { DE_KeyDOWN_WC(QChar('a'), 65); }},
      {{"|Key|WCup||65|"}, nullptr},
      {{"|Key|UPSB|ALT|"}, [] { DE_ModifierUP(SYB_ALT); }},
      {{"|Key|DWSB|WIN|"}, nullptr},
      {{"|Key|UpEx|-4|"}, nullptr},
      {{"|PipeDown|220|00000409|"}, [] { DE_KeyDOWN_STD(220); }},
      {{"|PipeUp|220|00000407|"}, [] { DE_KeyUP_SPEC(QChar('|')); }},
      {{"|ResetKey|0|1|0|"}, [] { DE_ResetModifiers(false, true, true, false); }},
      {{"|SpecialKey|ALTTAB|"}, [] { DE_AltTab(); }},
      {{"|SpecialKey|CtrlEsc|"}, nullptr},
      {{"|Nothing|"}, nullptr},
      {{""}, nullptr},
      // The drag probe: a controller that shares files gets the drop (and its click).
      {{"|MouseTrap|"}, [] { DE_MouseClick(0); }, true},
  };
  for (const Row& row : rows) {
    drops.clear();
    const QStringList expected = row.expected ? run(row.expected) : QStringList();
    TTDesktopEvent interpreter(control.get());
    interpreter.SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
    const QStringList got = run([&] {
      for (const QString& command : row.commands) interpreter.ExecuteInputCommand(command, "222222222");
    });
    EXPECT_EQ(got, expected) << row.commands.join(" ; ").toStdString();
    EXPECT_EQ(drops.size(), row.dropEvent ? 1 : 0) << row.commands.join(" ; ").toStdString();
  }
}

TEST_F(InputInterpreter, DragProbeOfAControllerWithoutFileSharingDropsNothing) {
  addController("333333333", values(false, false));
  const QStringList got = run([&] { control->DesktopEventQueue()->ExecuteInputCommand("|MouseTrap|", "333333333"); });
  EXPECT_TRUE(got.isEmpty());
  EXPECT_TRUE(drops.isEmpty());
}

// The queue runs every controller's commands on one worker in arrival order, and a
// failing command does not stop the ones behind it.
TEST_F(InputInterpreter, QueueKeepsArrivalOrderAcrossControllersAndSurvivesFailures) {
  auto sink = std::make_shared<TRecordingSink>();
  DE_SetInputSink(sink);
  TTDesktopEvent queue(control.get());
  queue.SetHostLayoutProvider([] { return QStringLiteral("00000409"); });
  QStringList expected;
  for (int i = 0; i < 200; ++i) {
    queue.DoEvent(QString("|Mouse|Move|%1|%2|0|0|0|0|0").arg(i).arg(i % 7), i % 2 ? "A" : "B");
    if (i == 100) queue.DoEvent("|Key|Press|nan|x|", "A");
  }
  queue.WaitForIdle();
  for (int i = 0; i < 200; ++i) expected << QString("[M%1,%2]").arg(1920 + i).arg(i % 7);
  EXPECT_EQ(sink->calls, expected);
}

}  // namespace
