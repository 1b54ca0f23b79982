// The history page, the home strip and wake-on-LAN against a real user database in a
// temporary installation: limits, display texts, removal of every row of a host, online
// marks and the list's menu, thumbnails of the wrong size, texts shown as data; magic
// packets are captured on 127.0.0.1.

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeView>
#include <QUdpSocket>

#include "cloud/cloud_globals.h"
#include "foundation/bitmap_helpers.h"
#include "foundation/wake_on_lan.h"
#include "mainwindow/history_page.h"
#include "mainwindow/last_connections.h"
#include "mainwindow/toggle_switch.h"
#include "mainwindow/window_connection.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

class HistoryTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // The operator record is global and outlives a test. A role left behind by an earlier one
    // would count as a login and raise the number of entries shown from four to thirty.
    GV_OperatorInfo = CT_TOperatorInfo{};
    startInstallation();
  }
  void TearDown() override {
    // The wake-up target is global too. It is put back here, in the base fixture, so that packets
    // of later tests do not go to a socket that is closed.
    WakeOnLanSetTargetForTesting(QHostAddress(), {});
    GV_OperatorInfo = CT_TOperatorInfo{};
    WindowTest::TearDown();
  }
  // One session row; `minute` orders the rows (later is newer).
  void addSession(const QString& id, const QString& name, int minute, const QString& org = QString(),
                  const QString& descr = QString(), const QString& macs = QString(), qint64 duration = 75) {
    // Builds a 14-digit time in which the hour is "1" followed by minute / 60. Minute 5 gives
    // 20261217100500 and minute 65 gives 20261217110500. Keep minute below 600, or the hour takes
    // a third digit and the order breaks.
    const QString when = QStringLiteral("202612171%1%2").arg(minute / 60).arg(minute % 60, 2, 10, QLatin1Char('0')) + "00";
    GV_UserDB->InsertHistoryHostConnection(id, name, descr, org, "pw", "5.6.7.8", "192.168.1.20", "en", "IT", "Linux",
                                           "user", "2.1.0.0", "200", "113", when, "1", duration, macs);
  }
  // Searched anew on each call, because a refresh or a removal changes the set of cards. Take
  // cards from here after such a step instead of keeping a pointer from before it.
  QList<TFRHistoryWide*> cards() {
    return form->history_->cardsContent_->findChildren<TFRHistoryWide*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // Gives null for a host that has no card; one test uses that to show that an entry fell outside
  // the limit.
  TFRHistoryWide* card(const QString& id) {
    for (TFRHistoryWide* c : cards())
      if (c->_idRemote == id) return c;
    return nullptr;
  }
  // True picks the cards and false the list. The refresh is called explicitly so that rows added
  // to the database since the last one are read as well.
  void showCards(bool on) {
    form->scGPToggleSwitch_ListCrono->setChecked(on);
    form->history_->scGPCharGlyphButton_UpdateHistoryClick();
  }
};

TEST_F(HistoryTest, CardsAndListShowTheNewestRowsWithTheirNamesWithinTheLimit) {
  addSession("100000001", "PC-one", 1, "Acme", "front desk");
  addSession("100000002", "", 2);
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, which the card below has to show as
  // "01:02.05 h".
  addSession("100000003", "PC-three", 3, "", "", "", 3725);
  addSession("100000004", "<b>PC-four</b>", 4);
  addSession("100000005", "PC-five", 5);
  GV_UserDB->InsertAlias("100000001", "reception");
  window();

  // Not logged in: four entries, newest first; no online query.
  showCards(true);
  ASSERT_EQ(cards().size(), 4);
  EXPECT_EQ(cards().first()->_idRemote, "100000005");
  // Five rows were added and four are shown, so the one with the lowest minute falls out.
  EXPECT_EQ(card("100000001"), nullptr);
  // Without a name the card falls back on the ID, grouped in threes.
  EXPECT_EQ(card("100000002")->scGPLabel_CompanyName->text(), "100 000 002");
  EXPECT_TRUE(card("100000003")->scGPLabel_Duration->text().endsWith("duration: 01:02.05 h"));
  // A name from the database is text, never markup.
  EXPECT_EQ(card("100000004")->scGPLabel_CompanyName->text(), "<b>PC-four</b>");
  EXPECT_EQ(card("100000004")->scGPLabel_CompanyName->textFormat(), Qt::PlainText);
  EXPECT_EQ(form->history_->OnlineQueries(), 0);
  // Each card's menu button is an image, not a sign most fonts lack.
  for (TFRHistoryWide* c : cards()) {
    const auto* menu = c->findChild<QPushButton*>("scGPCharGlyphButton1");
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->text().isEmpty());
    EXPECT_FALSE(menu->icon().isNull());
  }
  mwtest::screenshot(form->Page_Cronologia, "history_cards");

  // Logged in: up to 30, so the aliased oldest entry shows as "@alias".
  GV_OperatorInfo.sOperatorRole = "ADMIN";
  // The role alone makes the page treat the operator as logged in; no cloud call is needed for
  // that here.
  showCards(false);
  THistoryListModel* model = form->history_->model_;
  ASSERT_EQ(model->rowCount(), 5);
  const QModelIndex oldest = model->index(4, THistoryListModel::cName);
  EXPECT_EQ(oldest.data().toString(), "@reception");
  // This row took the default duration of 75 seconds, that is 1 minute and 15 seconds.
  EXPECT_TRUE(model->index(4, THistoryListModel::cLastConn).data().toString().endsWith("(01.15 m)"));
  // Empty is a third state beside "1" and "0": nobody has reported yet whether the host is online.
  EXPECT_EQ(model->index(4, THistoryListModel::cIsConn).data().toString(), QString());
  mwtest::screenshot(form->Page_Cronologia, "history_list");
}

// The host states the controller's history job fetched reach the cards as the page's own
// query's do.
TEST_F(HistoryTest, HostStatesFromTheControllerMarkTheCards) {
  addSession("200000001", "up", 1, "", "", "aa:bb:cc:dd:ee:ff");
  addSession("200000002", "down", 2, "", "", "aa:bb:cc:dd:ee:01");
  window();
  showCards(true);
  TWindowConnectionPort port(*form);
  port.ShowHistoryHostStates({"200000001=true", "200000002=false"});
  EXPECT_TRUE(card("200000001")->online());
  EXPECT_FALSE(card("200000002")->online());
  EXPECT_TRUE(card("200000002")->wakeonlan->isEnabled());
  // The page keeps the entries that say "=true" and drops the rest.
  EXPECT_EQ(form->history_->IDLIst, QStringList{"200000001=true"});
}

TEST_F(HistoryTest, OnlineMarksDecideConnectAndWakeInCardsAndList) {
  addSession("200000001", "up", 1, "", "", "aa:bb:cc:dd:ee:ff");
  addSession("200000002", "down-with-mac", 2, "", "", "aa:bb:cc:dd:ee:01");
  addSession("200000003", "down-no-mac", 3);
  window();
  showCards(true);
  // Before the cloud answers nothing is online.
  EXPECT_FALSE(card("200000001")->Connect->isEnabled());
  // The three hosts cover the rule for the two buttons: connecting needs a host that is online,
  // waking needs one that is offline and has a stored hardware address. The "0" of the third host
  // counts as offline, like "false".
  form->history_->ApplyOnlineState({"200000001=true", "200000002=false", "200000003=0"});
  EXPECT_TRUE(card("200000001")->online());
  EXPECT_TRUE(card("200000001")->Connect->isEnabled());
  EXPECT_FALSE(card("200000001")->wakeonlan->isEnabled());
  EXPECT_FALSE(card("200000002")->Connect->isEnabled());
  EXPECT_TRUE(card("200000002")->wakeonlan->isEnabled());
  EXPECT_FALSE(card("200000003")->wakeonlan->isEnabled());
  EXPECT_EQ(form->history_->IDLIst, QStringList{"200000001=true"});

  showCards(false);
  QTreeView* view = form->history_->listView_;
  THistoryListModel* model = form->history_->model_;
  // No row selected: the menu does not open.
  EXPECT_FALSE(form->history_->PopupMenu_ListHistoryPopup());
  // The states are given again now that the list is on display. Host 200000003 is left out this
  // time and still has to read "0" below, so a host missing from the answer counts as offline.
  form->history_->ApplyOnlineState({"200000001=true", "200000002=false"});
  struct Row {
    int row;
    const char* isconn;
    bool connect, wake;
  };
  // The actions are picked by position: 0 is tied to the online state and 3 to waking, while 1 and
  // 2 stay enabled for each row. A new menu entry placed before them shifts these numbers.
  const auto actions = form->history_->PopupMenu_ListHistory->actions();
  // Rows run from newest to oldest, so row 2 is 200000001, the host that is up, and row 0 is
  // 200000003, the one without a hardware address.
  for (const Row r : {Row{2, "1", true, false}, Row{1, "0", false, true}, Row{0, "0", false, false}}) {
    view->setCurrentIndex(model->index(r.row, 0));
    EXPECT_EQ(model->index(r.row, THistoryListModel::cIsConn).data().toString(), r.isconn) << r.row;
    ASSERT_TRUE(form->history_->PopupMenu_ListHistoryPopup());
    EXPECT_EQ(actions.at(0)->isEnabled(), r.connect) << r.row;
    EXPECT_EQ(actions.at(3)->isEnabled(), r.wake) << r.row;
    EXPECT_TRUE(actions.at(1)->isEnabled());
    EXPECT_TRUE(actions.at(2)->isEnabled());
  }
}

TEST_F(HistoryTest, RemovalAsksWithTheNameAndDeletesTheHostOnlyAfterYes) {
  addSession("300000001", "PC-A", 1);
  addSession("300000002", "PC-B", 3);
  GV_UserDB->InsertAlias("300000001", "boss");
  window();
  showCards(true);
  ASSERT_EQ(cards().size(), 2);

  prompt.yesNo = {3};  // "No" keeps everything
  form->history_->RemoveFromHistory("300000001", "boss");
  // 30 is a limit well above the two rows, so the size is the full count of what is left.
  EXPECT_EQ(GV_UserDB->GetHistoryEntries(30).size(), 2);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].text, "Remove boss (300 000 001) from history ?");

  prompt.yesNo = {1};
  card("300000001")->Removefromhistory->trigger();  // the card's menu uses the bare alias
  EXPECT_EQ(prompt.asked.back().text, "Remove boss (300 000 001) from history ?");
  const auto left = GV_UserDB->GetHistoryEntries(30);
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].hostId, "300000002");
  // No refresh is called here: the removal itself has to take the card away.
  EXPECT_EQ(cards().size(), 1);
}

TEST_F(HistoryTest, AliasSetOnACardIsStoredAndNamesTheEntryAfterARefresh) {
  addSession("310000001", "PC-A", 1);
  window();
  showCards(true);
  // The scripted answers are used up in order; nullopt stands for a dialog closed without a value,
  // which differs from an empty text.
  prompt.texts = {std::nullopt};  // closed: nothing changes
  card("310000001")->Alias->trigger();
  EXPECT_EQ(GV_UserDB->GetIdFromAlias("desk"), QString());
  prompt.texts = {QString("desk")};
  card("310000001")->Alias->trigger();
  EXPECT_EQ(prompt.asked.back().text, "Insert alias for 310 000 001");
  EXPECT_EQ(GV_UserDB->GetIdFromAlias("desk"), "310000001");
  form->history_->scGPCharGlyphButton_UpdateHistoryClick();
  EXPECT_EQ(card("310000001")->scGPLabel_CompanyName->text(), "@desk");
}

TEST_F(HistoryTest, ThumbnailOfTheRightSizeIsShownAndAnyOtherGivesThePlainPicture) {
  const QSize thumb(200, 113);
  // Makes a BMP file in memory, filled with one colour, so that a single pixel is enough to
  // recognise the picture later.
  auto bmp = [](QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bytes;
  };
  const QImage right = THistoryPage::CardPicture(bmp(thumb, Qt::blue), thumb).toImage();
  EXPECT_EQ(right.size(), thumb);
  EXPECT_EQ(QColor(right.pixel(10, 10)), QColor(Qt::blue));
  // Three kinds of bad input: a valid picture of another size, bytes that are no bitmap, and
  // nothing. Each has to give the plain 164 x 110 picture without a trace of the blue.
  for (const QByteArray& other : {bmp(QSize(50, 50), Qt::blue), QByteArray("<svg onload=x>"), QByteArray()}) {
    const QImage plain = THistoryPage::CardPicture(other, thumb).toImage();
    EXPECT_EQ(plain.size(), QSize(164, 110));
    EXPECT_NE(QColor(plain.pixel(10, 10)), QColor(Qt::blue));
  }
}

TEST_F(HistoryTest, HomeStripShowsTheThreeNewestOrStaysHidden) {
  window();
  form->lastConnections_->PopulateSearchBoxLastConnHosts();
  // isHidden() reads the strip's own state. isVisible() would be false as well while the window is
  // not shown, and would prove nothing here.
  EXPECT_TRUE(form->scScrollBox_LastConnList->isHidden());

  addSession("400000001", "old", 1);
  addSession("400000002", "PC2", 2, "Acme", "desk");
  addSession("400000003", "PC3", 3);
  addSession("400000004", "PC4", 4);
  GV_UserDB->InsertAlias("400000002", "front");
  form->show();
  form->lastConnections_->PopulateSearchBoxLastConnHosts();
  const auto tiles =
      form->scScrollBox_LastConnList->widget()->findChildren<TFormLastConnItem*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(tiles.size(), 3);
  EXPECT_FALSE(form->scScrollBox_LastConnList->isHidden());
  EXPECT_EQ(tiles[0]->_idhost, "400000004");
  // Of four rows the strip shows 400000004, 400000003 and 400000002. In the third tile the alias
  // takes the place of the name "PC2", followed by the organisation and the description.
  EXPECT_EQ(tiles[2]->scGPLabel_IdRemote->text(), "@front - Acme - desk");
  EXPECT_TRUE(tiles[2]->scGPLabel_LastConnDate->text().startsWith("400 000 002 on "));
  // The computer is a picture: the sign it once was is a box in most fonts.
  for (TFormLastConnItem* tile : tiles) {
    const QLabel* pc = tile->findChild<QLabel*>("scGPCharImage_Pc");
    ASSERT_NE(pc, nullptr);
    EXPECT_TRUE(pc->text().isEmpty());
    EXPECT_FALSE(pc->pixmap().isNull());
  }
  mwtest::screenshot(form->Page_Home, "home_last_connections");

  // Double click: the ID goes into the connect field.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
  QCoreApplication::sendEvent(tiles[1], &dbl);
  EXPECT_EQ(form->ed_IDTargetHost->text(), "400 000 003");
}

// Magic packets to a socket of the test on 127.0.0.1.
class WakeOnLanTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    // Port 0 lets the system choose a free port. The number is known only after the bind, so the
    // target is set afterwards.
    ASSERT_TRUE(socket.bind(QHostAddress::LocalHost, 0));
    WakeOnLanSetTargetForTesting(QHostAddress::LocalHost, {socket.localPort()});
  }
  // Runs one wake and waits for its end; the packets received.
  QList<QByteArray> wake(const QString& macs) {
    int result = -1;
    // The callback is in place before the wake starts, so its end cannot be missed; -1 marks a
    // wake that is still running.
    form->lastConnections_->onWakeFinished = [&](int r) { result = r; };
    form->lastConnections_->wakeonlan(macs, true);
    EXPECT_TRUE(mwtest::waitUntil([&]() { return result != -1; }, 20000));
    QList<QByteArray> packets;
    // The result of this wait is ignored on purpose: a wake without a valid address sends nothing,
    // and then the list has to come back empty after 200 ms.
    mwtest::waitUntil([&]() { return socket.hasPendingDatagrams(); }, 200);
    while (socket.hasPendingDatagrams()) {
      // The size of the next datagram is asked before each read, so the buffer fits it exactly and
      // the comparison covers the whole packet.
      QByteArray d(int(socket.pendingDatagramSize()), '\0');
      socket.readDatagram(d.data(), d.size());
      packets << d;
    }
    return packets;
  }
  QUdpSocket socket;
};

TEST_F(WakeOnLanTest, OneValidAddressAmongMalformedOnesSendsOnePacketAndSaysSo) {
  window();
  const QList<QByteArray> packets = wake("zz:11:22|aa:bb:cc:dd:ee:0f|12-34");
  ASSERT_EQ(packets.size(), 1);
  // A magic packet is six bytes of 0xFF followed by the six-byte hardware address sixteen times: 6
  // + 16 * 6 = 102 bytes.
  QByteArray expected(6, char(0xFF));
  for (int i = 0; i < 16; ++i) expected += QByteArray::fromHex("aabbccddee0f");
  EXPECT_EQ(packets[0], expected);
  ASSERT_FALSE(prompt.asked.empty());
  EXPECT_EQ(prompt.asked.back().kind, "info");
  EXPECT_EQ(prompt.asked.back().text, "Wake-On-Lan command sent to the computer");
}

TEST_F(WakeOnLanTest, NoValidAddressSendsNothingAndWarns) {
  window();
  // The trailing separator leaves an empty entry behind the malformed one; neither may lead to a
  // packet.
  EXPECT_TRUE(wake("not-a-mac|").isEmpty());
  ASSERT_FALSE(prompt.asked.empty());
  EXPECT_EQ(prompt.asked.back().kind, "warning");
  EXPECT_EQ(prompt.asked.back().text, "Unable to identify the computer on your lan");
}

TEST_F(WakeOnLanTest, ComputerBehindAnotherPublicAddressIsNotWokenLocally) {
  window();
  // This computer and the target have LAN addresses that look like one network. The public
  // addresses have to decide, because the same private range is in use behind many routers.
  GF_UpdateState([](TGlobalState& s) { s.GV_ComputerInfo.IpLan = "192.168.1.10"; });
  form->lastConnections_->ownPublicIp = "1.2.3.4";
  form->lastConnections_->WakeOnLanChoice("9.9.9.9", "192.168.1.20", "aa:bb:cc:dd:ee:ff", "123 456 789");
  EXPECT_EQ(form->lastConnections_->WakeThreadsRunning(), 0);
  // Silence can be shown only by waiting: 200 ms without a datagram stands for nothing sent.
  EXPECT_FALSE(socket.waitForReadyRead(200));
  EXPECT_TRUE(prompt.asked.empty());
  // Same network: the local packets go out.
  int result = -1;
  form->lastConnections_->onWakeFinished = [&](int r) { result = r; };
  form->lastConnections_->WakeOnLanChoice("1.2.3.4", "192.168.1.20", "aa:bb:cc:dd:ee:ff", "123 456 789");
  ASSERT_TRUE(mwtest::waitUntil([&]() { return result != -1; }, 20000));
  EXPECT_EQ(result, 1);
}

// Nothing set by hand: the address the gateway reported decides, so a computer of this very
// network is woken here (and not through the cloud, which needs an operator).
TEST_F(WakeOnLanTest, ComputerOfThisNetworkIsWokenLocallyByTheGatewaysAddress) {
  window();
  GF_UpdateState([](TGlobalState& s) { s.GV_ComputerInfo.IpLan = "192.168.1.10"; });
  ASSERT_TRUE(gateway);
  gateway->publicAddress = "1.2.3.4";
  int result = -1;
  form->lastConnections_->onWakeFinished = [&](int r) { result = r; };
  form->lastConnections_->WakeOnLanChoice("1.2.3.4", "192.168.1.20", "aa:bb:cc:dd:ee:ff", "123 456 789");
  ASSERT_TRUE(mwtest::waitUntil([&]() { return result != -1; }, 20000));
  EXPECT_EQ(result, 1);
  // The datagram may have arrived while the wait above ran. waitForReadyRead() waits for new data,
  // so what is already there is looked at first.
  EXPECT_TRUE(socket.hasPendingDatagrams() || socket.waitForReadyRead(2000));
  EXPECT_TRUE(gateway->calls.filter("wol").isEmpty());
}

}  // namespace
