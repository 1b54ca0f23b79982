// What the viewer exchanges with the host besides the picture, over a real viewer control
// registered with a controller-side session component on the fake engine: the clipboard by
// the host's version (what goes to the host, what goes to the main program as PREPARECLIPFILE,
// what lands on the local clipboard), files dropped on the remote screen (one waiting drop,
// sent once, to the folder the host names) and documents the host prints here (saved only
// under a plain id inside the temporary folder, announced and followed on the pipe).

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <unistd.h>

#include "engine/core/clipboard_received.h"
#include "engine/session/file_transfer.h"
#include "tests/engine/session/win_viewer_fixture.h"
#include "viewer/viewer_clipboard.h"
#include "viewer/viewer_drops.h"
#include "viewer/viewer_printing.h"

// GoogleTest looks up PrintTo in the namespace of the printed type, which for Qt classes is the
// global one. That is why both overloads stand before the unnamed namespace; inside it a failed
// comparison would not find them.
inline void PrintTo(const QByteArray& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// ---- clipboard ----------------------------------------------------------------------------

TEST(ViewerClipboard, PrepareClipFileLinesForTheMainProgram) {
  // Three entries go in and two are expected out: empty.txt has size 0 and is dropped, while the
  // directory stays because its entry gives 4096.
  const QString twoFiles =
      R"({"numfiles":"3","file0":{"filename":"a.txt","fSize":"12","lastWrite":"2026-01-02","type":"F"},)"
      R"("file1":{"filename":"empty.txt","fSize":"0","lastWrite":"x","type":"F"},)"
      R"("file2":{"filename":"dir","fSize":"4096","lastWrite":"y","type":"D"}})";
  const struct {
    const char* name;
    QString text;
    const char* type;
    QByteArray line;  // empty: nothing is sent
  } rows[] = {
      {"text", "pass/word \"x\"", "CLIPTXT",
       R"({"command":"PREPARECLIPFILE","peer":"123456789","device":"PC","clipboardtype":"CLIPTXT","txt":"pass/word \"x\""})"},
      {"files with sizes only", twoFiles, "CLIPFILE",
       R"({"command":"PREPARECLIPFILE","peer":"123456789","device":"PC","clipboardtype":"CLIPFILE","files":[)"
       R"({"filename":"a.txt","filesize":"12","type":"F","lastWRite":"2026-01-02"},)"
       R"({"filename":"dir","filesize":"4096","type":"D","lastWRite":"y"}]})"},
      {"no files", R"({"numfiles":"0"})", "CLIPFILE", ""},
      {"every size 0", R"({"numfiles":"1","file0":{"filename":"a","fSize":"0"}})", "CLIPFILE", ""},
      {"count not a number", R"({"numfiles":"many","file0":{"filename":"a","fSize":"3"}})", "CLIPFILE", ""},
      {"not JSON", "numfiles=1", "CLIPFILE", ""},
      {"unknown type", "abc", "CLIPBMP", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The comparison is byte for byte, so the order of the keys and the spelling lastWRite are
    // part of what the main program is sent. A row with an empty line means the text is refused as
    // a whole.
    EXPECT_EQ(GF_PrepareClipboardLine(row.text, "123456789", "PC", row.type), row.line);
  }
}

// A connected viewer whose host reports the given version, with the clipboard code wired to it by
// hooks. Version and peer type are set before the peer connects, and the sent list is cleared
// last.
struct ClipboardRig {
  explicit ClipboardRig(int version) {
    fixture.peer->SetFullversionRemote(version);
    fixture.peer->SetPeerType(TPeerType::TPType_Host);
    fixture.connectPeer();
    fixture.viewer->SetStatus(ViewerStatus::Connected);
    TViewerClipboard::THooks hooks;
    hooks.viewer = [this] { return fixture.viewer.get(); };
    hooks.toMainProgram = [this](const QByteArray& line) { toMain << line; };
    // Reads the member at the time of the call, so a test can send the viewer to the background
    // after the rig is built.
    hooks.inForeground = [this] { return foreground; };
    clipboard = std::make_unique<TViewerClipboard>(std::move(hooks));
    // The holder is shared by the whole process; a clip left by an earlier test would otherwise be
    // handed on here.
    GV_ClipBoardReceived.Clear();
    // Forgets what was sent while connecting, so the tests count just the traffic they cause.
    fixture.session.clearSent();
  }
  ~ClipboardRig() { GV_ClipBoardReceived.Clear(); }
  // Clipboard packets the control sent to the host.
  int clipboardPackets() {
    // Without this wait a count of 0 could merely mean that a packet is still on its way.
    fixture.viewer->WaitForSends();
    return int(fixture.session.sentPackets(ViewerFixture::kHostId, '4').size());
  }

  // Declared before the clipboard object and so destroyed after it: the viewer that the hook
  // returns outlives its user.
  ViewerFixture fixture;
  std::unique_ptr<TViewerClipboard> clipboard;
  bool foreground = true;
  QList<QByteArray> toMain;
};

TEST(ViewerClipboard, ActivationAsksOrSendsByTheHostsVersion) {
  // Version 40301001 falls on the current side when the viewer is activated and on the old side
  // when it is left. The two directions therefore cannot share one comparison, and the rows on
  // both sides of the boundary pin this down.
  const struct {
    int version;
    bool active;
    QStringList texts;  // commands sent to the host
    int packets;        // clipboard packets sent to the host
  } rows[] = {
      {40301000, true, {}, 1},             // an old host gets the local text
      {40301000, false, {"|GetClip|"}, 0}, // and is asked for its own
      {40301001, true, {"|RECBR|"}, 0},    // the boundary is current on activation
      {40301001, false, {"|GetClip|"}, 0}, // and old on deactivation
      {40600001, true, {"|RECBR|"}, 0},
      {40600001, false, {}, 0},            // no held file list: nothing
  };
  // QGuiApplication::clipboard() needs an application object, and no rig has been built yet at
  // this point.
  viewerTestApplication();
  // Gives the first row something to send: its one expected packet carries the local clipboard.
  QGuiApplication::clipboard()->setText("local text");
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.version) + (row.active ? " activated" : " deactivated"));
    ClipboardRig rig(row.version);
    rig.clipboard->ApplicationActivated(row.active);
    EXPECT_EQ(rig.fixture.sentTexts(), row.texts);
    EXPECT_EQ(rig.clipboardPackets(), row.packets);
    EXPECT_TRUE(rig.toMain.isEmpty());
  }
  // Not connected: nothing either way.
  ClipboardRig rig(40600001);
  // The rig's constructor has already set Connected, so the status is taken back. With this
  // version an activation would otherwise send |RECBR|.
  rig.fixture.viewer->SetStatus(ViewerStatus::Connecting);
  rig.clipboard->ApplicationActivated(true);
  rig.clipboard->ApplicationActivated(false);
  EXPECT_TRUE(rig.fixture.sentTexts().isEmpty());
}

TEST(ViewerClipboard, ACurrentHostsClipboardGoesToTheMainProgramWhenTheViewerIsInFront) {
  ClipboardRig rig(40600001);
  rig.clipboard->KOVRDeskControlReceiveClipboard(rig.fixture.peer, "CLIPTXT", "from host");
  ASSERT_EQ(rig.toMain.size(), 1);
  EXPECT_EQ(rig.toMain[0],
            R"({"command":"PREPARECLIPFILE","peer":"123456789","device":"PC","clipboardtype":"CLIPTXT","txt":"from host"})");
  // If the clip stayed in the holder, leaving the viewer later could hand it on a second time.
  EXPECT_TRUE(GV_ClipBoardReceived.Format().isEmpty()) << "handed on, the holder is emptied";
}

// The list takes two steps: on arrival in the background it is kept in the global holder, and the
// deactivation then builds the line from it and empties the holder. The second deactivation finds
// nothing to send.
TEST(ViewerClipboard, AFileListReceivedInTheBackgroundWaitsUntilTheViewerIsLeft) {
  ClipboardRig rig(40600001);
  rig.foreground = false;
  const QString list = R"({"numfiles":"1","file0":{"filename":"r.bin","fSize":"5","lastWrite":"t","type":"F"}})";
  rig.clipboard->KOVRDeskControlReceiveClipboard(rig.fixture.peer, "CLIPFILE", list);
  EXPECT_TRUE(rig.toMain.isEmpty());
  EXPECT_EQ(GV_ClipBoardReceived.Format(), "CLIPFILE");
  rig.clipboard->ApplicationActivated(false);
  ASSERT_EQ(rig.toMain.size(), 1);
  // Checks the start of the file entry, enough to show that the held list went through the same
  // conversion from fSize to filesize.
  EXPECT_TRUE(rig.toMain[0].contains(R"("clipboardtype":"CLIPFILE","files":[{"filename":"r.bin","filesize":"5")"))
      << rig.toMain[0].toStdString();
  rig.clipboard->ApplicationActivated(false);
  EXPECT_EQ(rig.toMain.size(), 1) << "the list goes once";
}

// For received clips the boundary version 40301001 counts as old: the text bypasses the main
// program and is put on the local clipboard directly.
TEST(ViewerClipboard, AnOldHostsTextLandsOnTheLocalClipboardMarked) {
  ClipboardRig rig(40301001);
  rig.clipboard->KOVRDeskControlReceiveClipboard(rig.fixture.peer, "CLIPTXT", "old host text");
  EXPECT_TRUE(rig.toMain.isEmpty());
  // The clipboard owns this object; it must not be deleted here, nor used after the clipboard
  // changes.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->text(), "old host text");
  EXPECT_TRUE(data->hasFormat("MorvaneRemote_DataObject"));
}

// ---- dropped files ------------------------------------------------------------------------

// Records what the drops hand to the file transfer.
class RecordingTransfer : public IFileTransfer {
 public:
  // Left empty on purpose: a drop that took this route instead of the StartThread one would leave
  // calls empty and fail the test.
  void PrepareToTransferLocalFiles(const QStringList&, const QString&, const QString&, const QString&, const QString&,
                                   bool, bool, int32_t) override {}
  void PrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool, bool,
                                   int32_t) override {}
  void StartThreadPrepareToTransferLocalFiles(const QStringList& files, const QString& idHost, const QString& dest,
                                              const QString& source, const QString& destDevice, bool onWindow,
                                              bool onClipboard) override {
    // Flattens the arguments into strings so that one comparison covers them all. The files are
    // joined by commas in their order, and the two flags become "0" or "1".
    calls << QStringList{files.join(','), idHost, dest, source, destDevice, QString::number(onWindow),
                         QString::number(onClipboard)};
  }
  void StartThreadPrepareToRequestRemoteFiles(const QStringList&, const QString&, const QString&, const QString&, bool,
                                              bool) override {}
  void StopTransferFile(const QString&, char, char) override {}
  int64_t GetTotalByteToReceive() override { return 0; }
  int64_t GetTotalByteToSend() override { return 0; }
  int32_t GetTotalFileToSend() override { return 0; }
  int32_t GetTotalFileToReceive() override { return 0; }
  void StopSendingAllFiles() override {}
  QList<QStringList> calls;
};

struct DropRig {
  DropRig() {
    fixture.connectPeer();
    fixture.viewer->SetStatus(ViewerStatus::Connected);
    fixture.viewer->SetActive(true);
    TViewerDrops::THooks hooks;
    hooks.viewer = [this] { return fixture.viewer.get(); };
    hooks.fileTransfer = [this]() -> IFileTransfer* { return &transfer; };
    hooks.remoteId = [] { return ViewerFixture::kHostId; };
    hooks.deviceType = [] { return QStringLiteral("PC"); };
    // Keeps the title alone; the wording of the message is not tested.
    hooks.warning = [this](const QString& title, const QString&) { warnings << title; };
    drops = std::make_unique<TViewerDrops>(std::move(hooks));
  }
  void moveMouse(int x, int y) {
    // A plain move with no button held, delivered to the panel synchronously by sendEvent.
    QMouseEvent move(QEvent::MouseMove, QPointF(x, y), QPointF(x, y), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(fixture.viewer->Panel(), &move);
  }
  int traps() {
    int n = 0;
    // The comparison adds 1 for an entry that starts with the prefix and 0 otherwise; whatever
    // follows the prefix is ignored.
    for (const QString& s : fixture.sentInput()) n += s.startsWith("|MouseTrap|");
    return n;
  }

  // Stands first so that the clock exists before the viewer and the drops are built, and is
  // destroyed after them.
  ManualClock clock;
  ViewerFixture fixture;
  RecordingTransfer transfer;
  // Last of the objects the hooks point to, so it is destroyed before the transfer and the viewer.
  std::unique_ptr<TViewerDrops> drops;
  QStringList warnings;
};

TEST(ClipBoardReceived, ClearLeavesNothingToReplay) {
  TClipBoardReceived clip;
  clip.setClip("123456789", "CLIPTXT", "hello");
  EXPECT_EQ(clip.id(), "123456789");
  EXPECT_EQ(clip.Format(), "CLIPTXT");
  EXPECT_EQ(clip.AsText(), "hello");
  clip.Clear();
  EXPECT_TRUE(clip.Format().isEmpty());
  EXPECT_TRUE(clip.AsText().isEmpty());
}


// The lists {a.txt, folder} and {b.txt, a.txt} merge into a.txt, folder, b.txt: first appearance
// gives the order, and the repeated a.txt is not sent twice.
TEST(ViewerDrops, ADropAsksAfterTheMouseMovesAndSendsItsFilesOnceToTheFolderNamed) {
  DropRig rig;
  // Puts the pointer somewhere before the drop. This earlier move must not count as the one the
  // drop waits for.
  rig.moveMouse(10, 10);
  ASSERT_TRUE(rig.drops->WMDropFiles({"/tmp/a.txt", "/tmp/folder"}));
  // Dropped again before the mouse moved: one waiting drop that holds both lists.
  ASSERT_TRUE(rig.drops->WMDropFiles({"/tmp/b.txt", "/tmp/a.txt"}));
  // The condition is never true, so this just lets 50 ms pass in which a question sent too early
  // would show up. The result is ignored.
  eventually([] { return false; }, 50);
  EXPECT_EQ(rig.traps(), 0) << "no question before the mouse moves";
  rig.moveMouse(40, 30);
  ASSERT_TRUE(eventually([&] { return rig.traps() == 1; }, 5000));
  // The drop stops being pending once the question is out, yet its files are still kept for the
  // answer that follows.
  EXPECT_FALSE(rig.drops->DropPending());

  rig.drops->OnMouseTrapReceived("C:\\Users\\x");
  ASSERT_EQ(rig.transfer.calls.size(), 1);
  // In order: files, host, destination with the separator added, source and destination device,
  // then the two flags, both off.
  EXPECT_EQ(rig.transfer.calls[0], (QStringList{"/tmp/a.txt,/tmp/folder,/tmp/b.txt", ViewerFixture::kHostId,
                                                "C:\\Users\\x\\", "PC", "PC", "0", "0"}));
  // A second answer for the same question moves nothing.
  rig.drops->OnMouseTrapReceived("C:\\Users\\x");
  EXPECT_EQ(rig.transfer.calls.size(), 1);
  EXPECT_TRUE(rig.warnings.isEmpty());
}

TEST(ViewerDrops, WhatEndsADropWithoutAnUpload) {
  {  // the host finds no folder under its pointer
    DropRig rig;
    rig.drops->WMDropFiles({"/tmp/a.txt"});
    rig.moveMouse(5, 7);
    ASSERT_TRUE(eventually([&] { return rig.traps() == 1; }, 5000));
    // An empty folder is an answer too: it ends the drop, and nothing is uploaded.
    rig.drops->OnMouseTrapReceived("");
    EXPECT_TRUE(rig.transfer.calls.isEmpty());
  }
  {  // the mouse never moves: the wait ends
    DropRig rig;
    rig.drops->WMDropFiles({"/tmp/a.txt"});
    // One millisecond past the limit on the manual clock, so the test does not sit through the
    // real waiting time.
    rig.clock.advance(TViewerDrops::kDropWaitMs + 1);
    ASSERT_TRUE(eventually([&] { return !rig.drops->DropPending(); }, 5000));
    // A move after the wait has ended must not revive the drop, hence no question below.
    rig.moveMouse(50, 50);
    eventually([] { return false; }, 50);
    EXPECT_EQ(rig.traps(), 0);
  }
  {  // view only, or no file sharing: nothing starts
    DropRig rig;
    rig.fixture.viewer->SetOnlyViewing(true);
    EXPECT_FALSE(rig.drops->WMDropFiles({"/tmp/a.txt"}));
    // Viewing only is switched off again so that the next refusal can come from file sharing
    // alone.
    rig.fixture.viewer->SetOnlyViewing(false);
    rig.fixture.viewer->SetFileSharing(false);
    EXPECT_FALSE(rig.drops->WMDropFiles({"/tmp/a.txt"}));
    EXPECT_FALSE(rig.drops->DropPending());
  }
  {  // an answer nobody asked for
    DropRig rig;
    // The folder is a usable one, so the missing question is the sole reason for not sending.
    rig.drops->OnMouseTrapReceived("/home/x");
    EXPECT_TRUE(rig.transfer.calls.isEmpty());
  }
}

// The separator follows the style of the path, a backslash for C:\Users\x and a slash for /home/x,
// and one already there is not doubled.
TEST(ViewerDrops, TheDestinationEndsWithTheHostsSeparator) {
  EXPECT_EQ(TViewerDrops::DestinationFolder("C:\\Users\\x"), "C:\\Users\\x\\");
  EXPECT_EQ(TViewerDrops::DestinationFolder("C:\\Users\\x\\"), "C:\\Users\\x\\");
  EXPECT_EQ(TViewerDrops::DestinationFolder("/home/x"), "/home/x/");
  EXPECT_EQ(TViewerDrops::DestinationFolder("/home/x/"), "/home/x/");
}

// ---- printing -----------------------------------------------------------------------------

TEST(ViewerPrinting, ACompleteFileIsSavedUnderAPlainIdAndAnnounced) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  // The test does not create this folder; saving the first document has to.
  const QString temp = home.filePath("MorvaneRemoteTemp");
  QList<QByteArray> toMain;
  // The hooks go by position: the line to the main program, the temporary folder, the id of the
  // host. They capture by reference, so toMain and temp must outlive the object.
  TViewerPrinting printing({[&](const QByteArray& l) { toMain << l; }, [&] { return temp; },
                            [] { return QStringLiteral("123456789"); }});
  const QByteArray pdf = "%PDF-1.4 test";
  const QString saved =
      printing.KOVRDeskControlReceiveFileToPrint("AbC123def456GHI789", "Invoice", TFileToPrintStatus::Complete, pdf);
  // The file is named after the id. The title appears in the announcement and has no part in the
  // path.
  ASSERT_EQ(saved, temp + "/AbC123def456GHI789.pdf");
  QFile f(saved);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), pdf);
  ASSERT_EQ(toMain.size(), 1);
  EXPECT_EQ(toMain[0], QByteArray(R"({"command":"REFTOP","id":"123456789","FileName":")") + saved.toUtf8() +
                           R"(","TitleDoc":"Invoice"})");

  // An id that is not a plain id writes nothing anywhere and announces nothing.
  for (const char* id : {"../../outside000000", "..\\..\\evil00000000", "/tmp/abs/x0000000000", "short", ""}) {
    // The backslash id has 18 characters, exactly as many as the valid one above, so a check of
    // the length alone would let it through.
    SCOPED_TRACE(id);
    EXPECT_TRUE(printing.KOVRDeskControlReceiveFileToPrint(id, "t", TFileToPrintStatus::Complete, pdf).isEmpty());
  }
  EXPECT_EQ(toMain.size(), 1);
  // A file written next to the temporary folder instead of inside it would appear in this list.
  EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"MorvaneRemoteTemp"});
  EXPECT_EQ(QDir(temp).entryList(QDir::Files).size(), 1);
  // Only a complete file is saved.
  EXPECT_TRUE(printing.KOVRDeskControlReceiveFileToPrint("ZZZ123def456GHI789", "t", TFileToPrintStatus::Sending, pdf)
                  .isEmpty());
}

// The temporary folder went away after the start and a link to somewhere else now stands in
// its place: the document is not written through it, and nothing is announced.
TEST(ViewerPrinting, ADocumentIsNotWrittenThroughALinkInPlaceOfTheFolder) {
  QTemporaryDir home, elsewhere;
  ASSERT_TRUE(home.isValid() && elsewhere.isValid());
  const QString temp = home.filePath("MorvaneRemoteTemp-0");
  // The link leads to an existing, writable folder, so a write through it would succeed. The empty
  // result must come from noticing the link, not from a failed write.
  ASSERT_EQ(::symlink(QFile::encodeName(elsewhere.path()).constData(), QFile::encodeName(temp).constData()), 0);
  QList<QByteArray> toMain;
  // The folder is given with a trailing slash, and a path lookup in that form follows the link.
  // Noticing the link therefore takes the name without the slash.
  TViewerPrinting printing({[&](const QByteArray& l) { toMain << l; }, [&] { return temp + u'/'; },
                            [] { return QStringLiteral("123456789"); }});
  EXPECT_TRUE(printing
                  .KOVRDeskControlReceiveFileToPrint("AbC123def456GHI789", "Invoice", TFileToPrintStatus::Complete,
                                                     "%PDF-1.4 test")
                  .isEmpty());
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
  EXPECT_TRUE(toMain.isEmpty());
}

// Queded, Sending and Complete show, update and close the display of the main program; Error and
// Aborted send no line at all.
TEST(ViewerPrinting, ProgressLinesByStatus) {
  const struct {
    TFileToPrintStatus status;
    QByteArray line;
  } rows[] = {
      {TFileToPrintStatus::Queded, R"({"command":"REPREV","id":"123456789","op":"OPSHOW"})"},
      {TFileToPrintStatus::Sending,
       R"({"command":"REPREV","id":"123456789","op":"OPSHOWP","Progress":"40","Sendign":"2","ToSend":"5"})"},
      {TFileToPrintStatus::Complete, R"({"command":"REPREV","id":"123456789","op":"OPCLOSE"})"},
      {TFileToPrintStatus::Error, ""},
      {TFileToPrintStatus::Aborted, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(int(row.status));
    QList<QByteArray> toMain;
    // Reporting progress saves no file, so the folder hook can return an empty string.
    TViewerPrinting printing({[&](const QByteArray& l) { toMain << l; }, [] { return QString(); },
                              [] { return QStringLiteral("123456789"); }});
    // The numbers 40, 5 and 2 come out as Progress 40, ToSend 5 and Sendign 2. The last two stand
    // in the other order in the line, and since all three differ, a mix-up would show.
    printing.KOVRDeskControlSendingfileToPrint("AbC123def456GHI789", row.status, 40, 5, 2);
    EXPECT_EQ(toMain, row.line.isEmpty() ? QList<QByteArray>{} : QList<QByteArray>{row.line});
  }
}

}  // namespace
