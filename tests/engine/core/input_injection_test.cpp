// The DE_ routines' exact key and mouse sequences, checked on a recording sink.

#include "engine/core/input_injection.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>
#include <functional>

namespace {

// Turns one record into a short token: a sign for the direction, then two hex digits, so key 0x2E
// pressed as an extended key reads "+2Ee". Upper-casing covers only the hex digits, which keeps
// the "e" suffix distinct from a hex E.
QString keyText(const TInputRecord& r) {
  switch (r.kind) {
    case TInputRecord::Kind::Key:
      return QString(r.down ? "+" : "-") + QString("%1").arg(r.virtualKey, 2, 16, QChar('0')).toUpper() +
             (r.extended ? "e" : "");
    case TInputRecord::Kind::MouseMove: return QString("M%1,%2").arg(r.x).arg(r.y);
    case TInputRecord::Kind::MouseButton: return QString("B%1%2").arg(r.button).arg(r.down ? "+" : "-");
    case TInputRecord::Kind::MouseWheel: return QString("W%1").arg(r.wheelDelta);
    // An empty record prints as "?", so one that slips into a batch breaks the comparison instead
    // of vanishing.
    case TInputRecord::Kind::NoInput: break;
  }
  return "?";
}

// Records every call: a single key as "+10" (e = extended), a batch as "[+10 M5,5 -10]".
class TRecordingSink : public IInputSink {
 public:
  QStringList calls;
  // Gets one entry per injecting call, sampled while the call is running; the two query methods
  // add none.
  QList<bool> injectingDuringCall;
  // The low byte is the virtual key and the high byte the modifiers it needs: 1 Shift, 2 Ctrl, 4
  // Alt.
  QMap<char16_t, int16_t> layout;     // character -> key scan result
  QMap<uint16_t, int16_t> keyStates;  // virtual key -> key state

  // Goes through a record so that single keys and batched keys are printed by the same code.
  void keyEvent(uint16_t vk, bool down, bool extended) override {
    injectingDuringCall << DE_Injecting.load();
    calls << keyText(TInputRecord::key(vk, down, extended));
  }
  void sendBatch(const std::vector<TInputRecord>& records) override {
    injectingDuringCall << DE_Injecting.load();
    QStringList parts;
    for (const auto& r : records) parts << keyText(r);
    calls << "[" + parts.join(' ') + "]";
  }
  // A character absent from the map answers -1, meaning no key produces it; the cases use 0x20AC
  // for this.
  int16_t keyScan(QChar c) override { return layout.value(c.unicode(), -1); }
  int16_t keyState(uint16_t vk) override { return keyStates.value(vk, 0); }
  void secureAttentionSequence(bool serviceMode) override {
    injectingDuringCall << DE_Injecting.load();
    calls << QString("SAS%1").arg(serviceMode ? 1 : 0);
  }
};

// A US-like layout: lower-case letters plain, capitals with Shift, digits, '!' = Shift+1,
// '@' on an AltGr-style key needing Ctrl+Alt.
void fillLayout(TRecordingSink& sink) {
  // Maps 'a' to 0x41, the virtual key of the letter; the next loop gives 'A' the same key plus the
  // Shift bit, 0x141.
  for (char16_t c = 'a'; c <= 'z'; ++c) sink.layout[c] = int16_t(c - 'a' + 0x41);
  for (char16_t c = 'A'; c <= 'Z'; ++c) sink.layout[c] = int16_t(0x100 | (c - 'A' + 0x41));
  for (char16_t c = '0'; c <= '9'; ++c) sink.layout[c] = int16_t(c);
  sink.layout[u'!'] = 0x131;
  // 0x651 splits into 0x600, which is Ctrl (2) plus Alt (4), and key 0x51.
  sink.layout[u'@'] = 0x651;
  sink.layout[u';'] = 0xBA;
}

// The high bit means the key is down now, the low bit that a lock key is switched on. A state can
// carry both, so the two are combined with "|" in the cases.
constexpr int16_t kPressed = int16_t(0x8000);
constexpr int16_t kToggled = 1;

// One row of the table. The routine is kept as a function so that it runs only after the fixture
// has installed the sink; the name also becomes part of the test's name, so it has to be unique
// and made of letters and digits.
struct TCase {
  const char* name;
  std::function<void()> run;
  QStringList expected;
  bool shiftHeld = false;
  QMap<uint16_t, int16_t> states = {};
};

// Deliberately not derived from ::testing::Test: the two fixtures below take their Test base from
// different classes, and a second one here would make that base ambiguous. Each of them forwards
// SetUp and TearDown by hand because both of its bases declare these methods.
class RecordingSinkFixture {
 protected:
  virtual void SetUp() {
    sink = std::make_shared<TRecordingSink>();
    fillLayout(*sink);
    // The held flags and the sink are global and outlive a test, so they are reset on the way in
    // as well as on the way out.
    DE_ClearHeldFlags();
    DE_SetInputSink(sink);
  }
  virtual void TearDown() {
    DE_SetInputSink(nullptr);
    DE_ClearHeldFlags();
  }
  std::shared_ptr<TRecordingSink> sink;
};

class InputInjection : public RecordingSinkFixture, public ::testing::TestWithParam<TCase> {
 protected:
  void SetUp() override { RecordingSinkFixture::SetUp(); }
  void TearDown() override { RecordingSinkFixture::TearDown(); }
};

class InputInjectionState : public RecordingSinkFixture, public ::testing::Test {
 protected:
  void SetUp() override { RecordingSinkFixture::SetUp(); }
  void TearDown() override { RecordingSinkFixture::TearDown(); }
};

TEST_P(InputInjection, InjectsTheExactSequence) {
  const TCase& c = GetParam();
  sink->keyStates = c.states;
  // Set directly instead of through DE_KeyDOWN, so the engine believes Shift is held while the
  // recorded calls stay empty.
  DE_ShiftHeld = c.shiftHeld;
  c.run();
  EXPECT_EQ(sink->calls, c.expected) << c.name << ": got " << sink->calls.join(" | ").toStdString();
  // The flag has to be up during each injecting call and down again once the routine has returned.
  // A case that injects nothing checks only the second half.
  for (bool injecting : sink->injectingDuringCall) EXPECT_TRUE(injecting) << c.name;
  EXPECT_FALSE(DE_Injecting.load()) << c.name;
}

// Each expected string is one call to the sink, so "[+A4 +09 -09 -A4]" demands a single batch,
// while four separate strings demand four calls. Reading one row: to type "A" with Caps Lock on,
// 14 is tapped to switch it off, 10 is held around 41, and 14 is tapped again to restore it. With
// shiftHeld set, typing "a" starts with -10 and ends with +10, so the Shift the engine was holding
// is back afterwards. Rows with an empty list check that nothing reaches the sink.
const TCase kCases[] = {
    {"ShiftDownTwiceThenUpTwiceInjectsOnePair",
     [] { DE_KeyDOWN(0x10); DE_KeyDOWN(0x10); DE_KeyUP(0x10); DE_KeyUP(0x10); },
     {"+10", "-10"}},
    {"DeleteIsExtended", [] { DE_KeyDOWN(0x2E); }, {"+2Ee"}},
    {"HelpKeyIsNotExtended", [] { DE_KeyDOWN(0x2F); }, {"+2F"}},
    {"SpaceIsNotExtended", [] { DE_KeyUP(0x20); }, {"-20"}},
    {"RightCtrlStdIsExtended", [] { DE_KeyDOWN_STD(0xA3); DE_KeyUP_STD(0xA3); }, {"+A3e", "-A3e"}},
    {"StdArrowIsExtended", [] { DE_KeyDOWN_STD(0x25); DE_KeyUP_STD(0x41); }, {"+25e", "-41"}},
    {"TextUnknownCharWithCapsLockKeyInjectsNothing", [] { DE_KeyPressText(QString(QChar(0x20AC)), 0x14); }, {}},
    {"TextUnknownCharWithLetterKeyPressesIt", [] { DE_KeyPressText(QString(QChar(0x20AC)), 0x41); },
     {"+41", "-41"}},
    {"TextCapitalWithCapsLockOn", [] { DE_KeyPressText("A", 0); },
     {"+14", "-14", "+10", "+41", "-41", "-10", "+14", "-14"}, false, {{0x14, kToggled}}},
    {"TextCapsLockBeingPressedIsNotToggled", [] { DE_KeyPressText("a", 0); },
     {"+41", "-41"}, false, {{0x14, int16_t(kPressed | kToggled)}}},
    {"TextWithShiftHeldReleasesItAroundLowerCase", [] { DE_KeyPressText("a", 0); },
     {"-10", "+41", "-41", "+10"}, true},
    {"UINavigationKeyIgnoresModifiers", [] { DE_KeyPressUI(0x25, true, true, true, true); }, {"[+25 -25]"}},
    {"UIPageUpTakesTheOrdinaryPath", [] { DE_KeyPressUI(0x21, false, true, false, false); },
     {"[+A4 +21 -21 -12]"}},
    {"UIMinusOneInjectsNothing", [] { DE_KeyPressUI(0xFFFF, true, true, true, true); }, {}},
    {"UIShiftBitAndWin", [] { DE_KeyPressUI(0x141, true, false, false, false); },
     {"[+10 +5B +41 -41 -5B -10]"}},
    {"CharWithShiftHeldKeepsShiftDown", [] { DE_KeyPressChar('A', false, false, false, true); },
     {"[+10 +41 -41]"}},
    {"CharNeedingCtrlAltUsesMenu", [] { DE_KeyPressChar('@', false, false, false, false); },
     {"[+11 +12 +51 -51 -11 -12]"}},
    {"CharWithoutKeyInjectsNothing", [] { DE_KeyPressChar(QChar(0x20AC), true, true, true, true); }, {}},
    {"AltCodeDropsShiftBits", [] { DE_KeyPressAltCode({QChar('!'), QChar('2')}, 2); },
     {"[+A4 +31 -31 +32 -32 -A4]"}},
    {"AltCodeCountBeyondArrayIsCut", [] { DE_KeyPressAltCode({QChar('1')}, 5); }, {"[+A4 +31 -31 -A4]"}},
    {"HostLayoutCtrlCKeepsPhysicalCtrl", [] { DE_KeyDOWN_SPEC('c'); }, {"[+43]"}, false, {{0x11, kPressed}}},
    {"HostLayoutDigitWithCtrlDownReleasesRightCtrl", [] { DE_KeyDOWN_SPEC('1'); }, {"[-A3]", "[+31]"}, false,
     {{0x11, kPressed}}},
    {"HostLayoutSemicolonWithShiftDownReleasesShift", [] { DE_KeyDOWN_SPEC(';'); }, {"[-10]", "[+BA]"}, false,
     {{0x10, kPressed}}},
    {"HostLayoutCapitalLetterDoesNotAddShift", [] { DE_KeyDOWN_SPEC('A'); }, {"[+41]"}},
    {"HostLayoutCapitalWithCapsKeyPressedAddsShift", [] { DE_KeyDOWN_SPEC('A'); }, {"[+10 +41]"}, false,
     {{0x14, kPressed}}},
    {"HostLayoutBangAddsShift", [] { DE_KeyDOWN_SPEC('!'); }, {"[+10 +31]"}},
    {"HostLayoutUpReleasesNeededModifiers", [] { DE_KeyUP_SPEC('@'); }, {"-51", "-12", "-11"}},
    {"WcPressAndReleaseLeavesNoModifierStuck", [] { DE_KeyDOWN_WC('A', 0x41); DE_KeyUP_WC('A', 0x41); },
     {"+10", "+41", "-41", "-10"}},
    {"WcWithCapsOnTogglesBack", [] { DE_KeyDOWN_WC('a', 0x41); },
     {"+14", "-14", "+41", "+14", "-14"}, false, {{0x14, kToggled}}},
    {"WcWithoutKeyAndModifierKeyInjectsNothing", [] { DE_KeyDOWN_WC(QChar(0x20AC), 0xA0); DE_KeyUP_WC(QChar(0x20AC), 0x5B); }, {}},
    {"WcWithoutKeySendsTheVirtualKey", [] { DE_KeyDOWN_WC(QChar(0x20AC), 0x70); DE_KeyUP_WC(QChar(0x20AC), 0x70); },
     {"+70", "-70"}},
    {"ShowDesktopReleasesAndRestoresHeldShift", [] { DE_ShowDesktop(); },
     {"-10", "+5B", "+44", "-44", "-5B", "+10"}, true},
    {"WinTab", [] { DE_WinTab(); }, {"+5B", "+09", "-09", "-5B"}},
    {"LockWorkstation", [] { DE_LockWorkstation(); }, {"+5B", "+4C", "-4C", "-5B"}},
    {"AltTabIsOneBatch", [] { DE_AltTab(); }, {"[+A4 +09 -09 -A4]"}},
    {"ModifierButtons", [] { DE_ModifierDOWN(SYB_WIN); DE_ModifierUP(SYB_ALT); DE_ModifierDOWN(SYB_CTRL); DE_ModifierUP(SYB_SHIFT); },
     {"[+5C]", "[-12]", "[+11]", "[-10]"}},
    {"KeyUpExIsOneRecord", [] { DE_KeyUpEx(0x2E); }, {"[-2E]"}},
    {"CtrlAltDelGoesToTheSink", [] { DE_CtrlAltDel(true); }, {"SAS1"}},
    {"MoveToOrigin", [] { DE_MouseMoveEx(0, 0, false, false, false); }, {"[M0,0]"}},
    {"MoveToFarCorner", [] { DE_MouseMoveEx(1919, 1079, false, false, false); }, {"[M1919,1079]"}},
    {"MoveOnSecondMonitorKeepsItsPosition", [] { DE_MouseMoveEx(2020, 200, false, false, false); }, {"[M2020,200]"}},
    {"MoveWithCtrlReleasesCtrl", [] { DE_MouseMoveEx(5, 6, true, true, true); }, {"[+11 M5,6 -11]"}},
    {"MouseDownWithModifiers", [] { DE_MouseDownEX(1, 3, 4, true, true, true); }, {"[+10 +11 +A4 B1+]"}},
    {"MouseUpWithModifiers", [] { DE_MouseUpEX(2, 3, 4, true, true, true); }, {"[B2- -10 -11 -A4]"}},
    {"Wheel", [] { DE_MouseWheelEx(10, 10, -120, true, true, true); }, {"[W-120]"}},
    {"ClickIsOneBatch", [] { DE_MouseClick(0); }, {"[B0+ B0-]"}},
};

// The row's name replaces the default index as the test suffix, so a single case can be selected
// or recognised by name.
INSTANTIATE_TEST_SUITE_P(Routines, InputInjection, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.name); });

TEST_F(InputInjectionState, ResetModifiersClearsHeldFlagsAndReleases) {
  DE_KeyDOWN(0x10);
  DE_KeyDOWN(0x11);
  DE_KeyDOWN(0x12);
  // Drops the three presses, leaving only what the reset itself sends.
  sink->calls.clear();
  DE_ResetModifiers(true, true, true, true);
  // Releases run in the reverse of the order in which the keys went down, 12, 11, 10, followed by
  // one tap of Caps Lock (14).
  EXPECT_EQ(sink->calls, QStringList({"-12", "-11", "-10", "+14", "-14"}));
  EXPECT_FALSE(DE_ShiftHeld.load());
  EXPECT_FALSE(DE_CtrlHeld.load());
  EXPECT_FALSE(DE_AltHeld.load());
}

TEST_F(InputInjectionState, ApplyAndRestoreAreInverse) {
  DE_KeyDOWN(0x11);  // the engine holds Ctrl
  sink->calls.clear();
  // The engine holds Ctrl, but the request is for Shift and Alt without it: 10 goes down, 11 is
  // let go, 12 goes down. Restoring with the same arguments undoes these steps backwards: -12,
  // +11, -10. Different arguments in the two calls would leave a key stuck.
  DE_ApplyModifiers(false, true, false, true);
  DE_RestoreModifiers(false, true, false, true);
  EXPECT_EQ(sink->calls, QStringList({"+10", "-11", "+12", "-12", "+11", "-10"}));
  // Letting go of Ctrl was only temporary, so the engine's record has to show it as held again.
  EXPECT_TRUE(DE_CtrlHeld.load());
}

TEST_F(InputInjectionState, PhysicalStateQueries) {
  // Only the high bit decides: Alt counts as pressed with both bits set, while Ctrl, with just the
  // toggle bit, does not.
  sink->keyStates = {{0x10, kPressed}, {0x12, int16_t(kPressed | kToggled)}, {0x11, kToggled}};
  EXPECT_TRUE(DE_IsShiftPressed());
  EXPECT_TRUE(DE_IsAltPressed());
  EXPECT_FALSE(DE_IsCtrlPressed());
}

TEST(InputInjectionWithoutSink, RoutinesDoNothing) {
  // This test has no fixture, so it removes the sink and clears the global flags itself.
  DE_SetInputSink(nullptr);
  DE_ClearHeldFlags();
  DE_KeyPressText("abc", 0x41);
  DE_MouseMoveEx(1, 2, false, true, false);
  DE_CtrlAltDel(false);
  DE_KeyDOWN(0x10);  // only the engine's record changes
  EXPECT_TRUE(DE_ShiftHeld.load());
  EXPECT_FALSE(DE_Injecting.load());
  // No TearDown follows, and without this the Shift flag would stay set for the next test.
  DE_ClearHeldFlags();
}

TEST(InputInjectionKeySets, Membership) {
  // The plain set holds the unsided modifiers and the two lock keys 0x14 and 0x90. The wider set
  // also takes in 0x5B, 0x5C and the sided keys; 0x5D and 0xA6 lie just past its members and have
  // to stay out.
  for (uint16_t vk : {0x10, 0x11, 0x12, 0x14, 0x90}) EXPECT_TRUE(DE_IsPlainModifierKey(vk)) << vk;
  for (uint16_t vk : {0x5B, 0x5C, 0xA0, 0xA5}) {
    EXPECT_FALSE(DE_IsPlainModifierKey(vk)) << vk;
    EXPECT_TRUE(DE_IsAnyModifierKey(vk)) << vk;
  }
  for (uint16_t vk : {0x41, 0x20, 0xA6, 0x5D}) EXPECT_FALSE(DE_IsAnyModifierKey(vk)) << vk;
  // Probes both edges of the extended range: 0x21 and 0x2E are in, their outer neighbours 0x20 and
  // 0x2F are not.
  EXPECT_TRUE(DE_IsExtendedKey(0x21));
  EXPECT_TRUE(DE_IsExtendedKey(0x2E));
  EXPECT_FALSE(DE_IsExtendedKey(0x20));
  EXPECT_FALSE(DE_IsExtendedKey(0x2F));
}

}  // namespace
