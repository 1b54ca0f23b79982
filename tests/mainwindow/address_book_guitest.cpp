// The address-book page against the real cloud service (started here on 127.0.0.1 with a
// free port; the account, its groups and computers made with the service's command line):
// loading, group selection, computer paging, search, list view, token renewal after a 401,
// serialised loads, a failed load, edits visible after a reload, texts shown as data, the
// relations strip.

#include <QGridLayout>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QTreeView>

#include "cloud/cloud_globals.h"
#include "foundation/crypto_helpers.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/toggle_switch.h"
#include "tests/mainwindow/window_test_support.h"

namespace {

using mwtest::WindowTest;

// With the variable unset the path becomes "/cloudservice", so the start fails and is reported by
// admin() or seen as port 0 in SetUp.
QString serviceProgram() { return qEnvironmentVariable("MORVANE_BIN_DIR") + QStringLiteral("/cloudservice"); }

// One administration command; its output's last word (the new record's id).
QString admin(const QString& db, const QStringList& args) {
  QProcess p;
  p.start(serviceProgram(), QStringList{"--db", db, "--hash-iterations", "1000"} + args);
  // waitForFinished is also false when the program could not be started, so a missing binary, a
  // run over 30 seconds and a non-zero exit code end in the same branch.
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    // ADD_FAILURE marks the test as failed without leaving the function, so it can be used in a
    // function that returns a value; the caller goes on with an empty id.
    ADD_FAILURE() << "cloudservice " << args.join(' ').toStdString() << ": " << p.readAllStandardError().toStdString();
    return {};
  }
  // The trim comes first because a trailing newline would otherwise stay attached to the id.
  // Output ending in "... 12\n" gives "12".
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(' ', -1);
}

// Runs one service for as long as the object lives. The constructor blocks until the port is known
// or the wait is given up, and the destructor blocks until the process has ended.
class ServiceProcess {
 public:
  explicit ServiceProcess(const QString& db) {
    // Port 0 lets the system pick a free port, so the number has to be read back from the
    // service's output.
    process_.start(serviceProgram(), QStringList{"--db", db, "--listen", "127.0.0.1", "--port", "0"});
    QByteArray out;
    // At most 300 waits of 100 ms, about 30 seconds. The output is accumulated because it may
    // arrive in pieces.
    for (int i = 0; i < 300 && !out.contains("PORT="); ++i) {
      // A false result can be a mere timeout, so the loop gives up only if the process has stopped
      // as well.
      if (!process_.waitForReadyRead(100) && process_.state() == QProcess::NotRunning) break;
      out += process_.readAllStandardOutput();
    }
    const auto m = QRegularExpression("PORT=(\\d+)").match(QString::fromUtf8(out));
    // 0 means that no port was announced; SetUp asserts on it before anything uses the address.
    port_ = m.hasMatch() ? m.captured(1).toUShort() : 0;
  }
  ~ServiceProcess() {
    process_.terminate();
    // A process that ignores the polite request for 5 seconds is killed. The second wait lets it
    // end before the QProcess member is destroyed.
    if (!process_.waitForFinished(5000)) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  quint16 port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

// The user and password serve both to create the account and to build the credentials the form
// logs in with, so the two sides agree. The phrase likewise has to match between the client
// identity and the encrypted password.
constexpr const char* kUser = "owner@example.test";
constexpr const char* kPassword = "Secret-42";
constexpr const char* kPhrase = "test pass phrase";

// The account: "Office" with 20 computers (one online), "Lab" with one, and a group whose
// name looks like markup.
class AddressBookTest : public WindowTest {
 protected:
  // Builds the database once for the suite. Each test works on its own copy, so records added by
  // one test do not reach another.
  static void SetUpTestSuite() {
    fixtureDir = new QTemporaryDir();
    const QString db = fixtureDir->path() + "/cloud.db";
    admin(db, {"--add-account", kUser, kPassword, "--admin"});
    office = admin(db, {"--add-group", kUser, "Office"});
    lab = admin(db, {"--add-group", kUser, "Lab"});
    markup = admin(db, {"--add-group", kUser, "<b>Bold</b> &amp;"});
    // This number is also the first entry of "Office" below, which makes office-00 the one
    // computer in the book that is online.
    admin(db, {"--add-computer", "500000000", "pw-1", "--name", "online-pc", "--online"});
    // i runs from 0 to 19 and is padded to two digits: 500000000 is office-00, 500000019 is
    // office-19.
    for (int i = 0; i < 20; ++i)
      admin(db, {"--add-to-book", kUser, office, QString::number(500000000 + i), "--name", QString("office-%1").arg(i, 2, 10, QLatin1Char('0'))});
    admin(db, {"--add-to-book", kUser, lab, "600000000", "--name", "lab-pc"});
  }
  static void TearDownTestSuite() {
    delete fixtureDir;
    fixtureDir = nullptr;
  }
  // The order matters: the service must be running before its port can go into the endpoints, and
  // the globals and settings are in place before window() is called. The form is used only after
  // that call.
  void SetUp() override {
    WindowTest::SetUp();
    cloudDb = dir.path() + "/cloud.db";
    ASSERT_TRUE(QFile::copy(fixtureDir->path() + "/cloud.db", cloudDb));
    service = std::make_unique<ServiceProcess>(cloudDb);
    ASSERT_NE(service->port(), 0);
    TCloudEndpoints e;
    e.RestApiURL = e.RestAPIAuthURL = "http://127.0.0.1";
    e.RestApiPort = e.RestAPIAuthPort = service->port();
    e.RestAPIAuthPath = "/rest";
    GF_SetCloudEndpoints(e);
    TCloudClientIdentity identity = GF_GetCloudClientIdentity();
    // The same phrase encrypts the saved password below; with a different one the stored
    // credentials could not be decrypted.
    identity.MachinePassPhrase = kPhrase;
    GF_SetCloudClientIdentity(identity);
    GV_OperatorInfo = CT_TOperatorInfo{};
    GV_OperatorInfo.sOperatorRole = "ADMIN";
    // An empty token and operator record keep the login state of an earlier test in the same
    // process out of this one.
    GV_TokenRestApiInfo = CT_TTokenRestApiInfo{};
    startInstallation();
    GV_UserDB->SetConfigValue("Listype", "Card", 1);
    window();
    // The saved account has the form "user|encrypted password".
    form->_tempCurrentMA = QString(kUser) + "|" + EncryptWithPassPhrase(kPassword, kPhrase);
    form->resize(1100, 760);
    // Offline computers are listed too (the default asks for online ones only).
    form->scGPCheckBox_ShowComputersNotConnected->setChecked(true);
    book = form->addressBook_;
  }
  // The service stops first, so its process has ended before the base class tears down. The
  // globals are cleared because they outlive the fixture.
  void TearDown() override {
    service.reset();
    GV_OperatorInfo = CT_TOperatorInfo{};
    GV_TokenRestApiInfo = CT_TTokenRestApiInfo{};
    WindowTest::TearDown();
  }
  // Waits up to 30 seconds for the running load to end and returns false on a timeout. It returns
  // at once when nothing is loading, so the load must have started before the call.
  bool settle() { return mwtest::waitUntil([this]() { return !book->Loading(); }, 30000); }
  // Returns void because ASSERT_TRUE needs that; a failed assertion leaves this helper.
  void open() {
    book->scGPCharGlyphButton_AddressBookClick();
    ASSERT_TRUE(settle());
  }
  // Looks at direct children only, so the count is that of the tiles placed in the container
  // itself.
  QList<TFormGroupItem*> groupTiles() {
    return book->groupTiles_->findChildren<TFormGroupItem*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // Filters by tile type; the paging frames in the same container are looked up separately as
  // TFrameMoreItems.
  QList<TFormComputerItem*> computerTiles() {
    return book->computerTiles_->findChildren<TFormComputerItem*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // Searches the whole subtree, unlike the tile lists above, and gives null when no object has
  // that type and name.
  template <class T>
  T* child(QWidget* parent, const QString& name) {
    return parent->findChild<T*>(name);
  }
  // Sends a left-button press without a release. sendEvent delivers it synchronously, so the
  // handler has run on return and settle() can follow directly.
  void click(QWidget* w) {
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
  }
  // Null when no tile has this id, for example because the group was filtered out by a search.
  TFormGroupItem* groupTile(const QString& id) {
    for (auto* t : groupTiles())
      if (t->_idgroup == id) return t;
    return nullptr;
  }

  // Shared by the suite and written by SetUpTestSuite; the ids below are what the service assigned
  // to the groups.
  static inline QTemporaryDir* fixtureDir = nullptr;
  static inline QString office, lab, markup;
  QString cloudDb;
  std::unique_ptr<ServiceProcess> service;
  // Borrowed from the form in SetUp and not deleted here.
  TAddressBookPage* book = nullptr;
};

TEST_F(AddressBookTest, LoadsGroupsSelectsTheFirstAndPagesItsComputers) {
  open();
  EXPECT_EQ(form->PGV_Main->currentWidget(), form->Page_Rubrica);
  ASSERT_EQ(groupTiles().size(), 3);
  EXPECT_EQ(book->RestCalls(), 2);  // the groups, then the first group's computers
  ASSERT_EQ(book->FilteredGruppi2_0.size(), 3u);
  // The first id is read from the loaded list instead of being fixed to one group, so the test
  // does not depend on the order the service returns.
  const QString first = book->FilteredGruppi2_0[0]->Fid_group;
  EXPECT_EQ(book->_lastSelectedGroupID, first);
  EXPECT_TRUE(groupTile(first)->property("selected").toBool());
  click(groupTile(office));
  ASSERT_TRUE(settle());
  // Choosing a group costs one more call, for its computers.
  EXPECT_EQ(book->RestCalls(), 3);
  // A group name is shown as it stands.
  QLabel* markupName = child<QLabel>(groupTile(markup), "scGPLabel_NomeGruppo");
  EXPECT_EQ(markupName->text(), "<b>Bold</b> &amp;");
  EXPECT_EQ(markupName->textFormat(), Qt::PlainText);
  // "Lab" has a single entry, which also covers the singular wording.
  EXPECT_EQ(child<QLabel>(groupTile(lab), "scGPLabel_DettagliGruppo")->text(), "1 computer");

  // First page: 15 tiles and "Show more items"; the busy state is over.
  EXPECT_EQ(computerTiles().size(), 15);
  auto* more = child<TFrameMoreItems>(book->computerTiles_, "FR_MoreItemComputers_5");
  ASSERT_NE(more, nullptr);
  EXPECT_TRUE(book->SearchBox_Computers->isEnabled());
  // isHidden tests the widget's own hidden flag, so the result does not depend on whether its
  // parents are on screen.
  EXPECT_TRUE(book->scGPCircledProgressBar_SearchBoxGroupPB->isHidden());
  mwtest::screenshot(form.get(), "address_book_tiles");

  // The only online computer connects; the others are offline.
  for (TFormComputerItem* t : computerTiles())
    EXPECT_EQ(t->state.online, t->_idRemote == "500000000") << t->_idRemote.toStdString();

  // "Show more items": the group's computers are asked again and all 20 shown, no frames.
  click(more);
  ASSERT_TRUE(settle());
  EXPECT_EQ(book->RestCalls(), 4);
  EXPECT_EQ(computerTiles().size(), 20);
  EXPECT_EQ(child<TFrameMoreItems>(book->computerTiles_, "FR_LessItemComputers_00"), nullptr);
  // With all 20 tiles shown, neither a "more" nor a "less" frame may remain.
  EXPECT_EQ(book->computerTiles_->findChildren<TFrameMoreItems*>().size(), 0);

  // Another group: its computers only.
  click(groupTile(lab));
  ASSERT_TRUE(settle());
  ASSERT_EQ(computerTiles().size(), 1);
  EXPECT_EQ(computerTiles()[0]->_idRemote, "600000000");
  EXPECT_TRUE(groupTile(lab)->property("selected").toBool());
  EXPECT_FALSE(groupTile(office)->property("selected").toBool());

  // The details of a tile: CONNECT only for a computer that is online.
  click(computerTiles()[0]);
  auto* connect = book->scGPPanel_ComputerDetail->findChild<QPushButton*>("scGPButton_btnConnectPcDetails");
  ASSERT_NE(connect, nullptr);
  // 600000000 was put in the book but never registered with --online, so its button is disabled.
  EXPECT_FALSE(connect->isEnabled());
  // The panel opens and closes; entering the search box only ever closes it.
  book->ToggleComputerDetailsPanel(QString());
  EXPECT_EQ(book->scGPPanel_ComputerDetail->maximumWidth(), 230);
  EXPECT_TRUE(book->scGPButton_List->isHidden());
  // Called twice on purpose: the first call closes the open panel, and a plain toggle would open
  // it again on the second. The width has to stay at 30.
  book->ToggleComputerDetailsPanel("scrollbody");
  book->ToggleComputerDetailsPanel("scrollbody");
  EXPECT_EQ(book->scGPPanel_ComputerDetail->maximumWidth(), 30);
  EXPECT_FALSE(book->scGPButton_List->isHidden());
}

// The window's own refresh (what the pipes and the connection controller call) loads the
// book again from the start; a paging frame's refresh keeps its page, even when the frame is
// rebuilt before the queued refresh runs.
TEST_F(AddressBookTest, WindowRefreshReloadsAndAPagingRefreshKeepsItsPage) {
  open();
  IRemoteMainForm& remote = *form;
  int calls = book->RestCalls();
  // Planted values that a load from the start must replace, so the checks below cannot pass on
  // leftovers.
  book->_groupIndex = 3;
  book->_groupOffset = 40;
  remote.RefreshAddressBook(nullptr);
  // The refresh is queued, so nothing is loading yet. Waiting for a new call first keeps settle()
  // from returning too early.
  ASSERT_TRUE(mwtest::waitUntil([&] { return book->RestCalls() > calls; }, 30000));
  ASSERT_TRUE(settle());
  EXPECT_EQ(book->_groupIndex, 0);
  EXPECT_EQ(book->_groupOffset, 19);
  EXPECT_EQ(groupTiles().size(), 3);

  calls = book->RestCalls();
  book->_groupIndex = 3;
  book->_groupOffset = 40;
  auto frame = std::make_unique<QObject>();
  // The page tells a paging frame from other senders by this object name. The frame is destroyed
  // right after the call, so the queued part must not touch it.
  frame->setObjectName("scGPPanel_BackGround");
  remote.RefreshAddressBook(frame.get());
  frame.reset();
  // Queued after the refresh, so it runs once the refresh has.
  bool refreshed = false;
  // No service call is expected here, so the call counter cannot show when the refresh has run;
  // this flag does.
  QMetaObject::invokeMethod(form.get(), [&] { refreshed = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(mwtest::waitUntil([&] { return refreshed; }, 10000));
  ASSERT_TRUE(settle());
  EXPECT_EQ(book->RestCalls(), calls);  // a page of what is loaded: nothing asked again
  EXPECT_EQ(book->_groupIndex, 3);
  EXPECT_EQ(book->_groupOffset, 40);
}

TEST_F(AddressBookTest, ShortSearchIsRefusedAndALongerOneSearchesOnce) {
  open();
  const int calls = book->RestCalls();
  // Two characters, one short of the minimum, so the refresh must end in a message without a
  // service call.
  book->SearchBox_Computers->setText("of");
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  EXPECT_EQ(book->RestCalls(), calls);
  // Asserted because back() on an empty list would be undefined behaviour.
  ASSERT_FALSE(prompt.asked.empty());
  EXPECT_EQ(prompt.asked.back().text, "Enter three or more characters");
  EXPECT_EQ(groupTiles().size(), 3);  // the previous content stays

  book->SearchBox_Computers->setText("lab");
  book->RefreshAddressBook(book->SearchBox_Computers);
  ASSERT_TRUE(settle());
  EXPECT_EQ(book->RestCalls(), calls + 1);  // one search; the group click asks nothing more
  ASSERT_EQ(groupTiles().size(), 1);
  EXPECT_EQ(groupTiles()[0]->_idgroup, lab);
  ASSERT_EQ(computerTiles().size(), 1);
  EXPECT_EQ(computerTiles()[0]->_idRemote, "600000000");
}

TEST_F(AddressBookTest, ListViewListsTheSelectedGroupsComputers) {
  // Replaces the "Card" setting from SetUp and has to be written before the page is opened.
  GV_UserDB->SetConfigValue("Listype", "List", 0);
  open();
  EXPECT_FALSE(book->scListView_Groups->isHidden());
  EXPECT_TRUE(form->scScrollBox_Groups->isHidden());
  QStandardItemModel* groups = book->groupsModel_;
  ASSERT_EQ(groups->rowCount(), 3);
  EXPECT_EQ(groups->index(0, 0).data().toString(), "<b>Bold</b> &amp; (0)");  // sorted by caption
  EXPECT_EQ(groups->index(1, 0).data().toString(), "Lab (1)");
  // "<" sorts before letters, so the rows are the markup group, "Lab" and "Office"; row 2 is the
  // group with 20 computers.
  book->scListView_Groups->setCurrentIndex(groups->index(2, 0));
  ASSERT_TRUE(settle());
  TComputerListModel* computers = book->computersModel_;
  ASSERT_EQ(computers->rowCount(), 20);
  auto* view = book->scListView_Computers;
  EXPECT_TRUE(view->isColumnHidden(TComputerListModel::cStato));
  // Goes through the view's model, so the row numbers are those the user sees. Row 0 is the online
  // office-00, and row 1 is offline and therefore grey.
  const QModelIndex first = view->model()->index(0, TComputerListModel::cId);
  EXPECT_EQ(first.data().toString(), "500 000 000");
  // The column is hidden in the view, but its data can still be read through the model.
  EXPECT_EQ(view->model()->index(0, TComputerListModel::cStato).data().toString(), "1");
  EXPECT_TRUE(first.data(Qt::ToolTipRole).toString().contains("connected"));
  EXPECT_EQ(view->model()->index(1, TComputerListModel::cId).data(Qt::ForegroundRole).value<QColor>(),
            QColor(0x80, 0x80, 0x80));
  mwtest::screenshot(form.get(), "address_book_list");
}

TEST_F(AddressBookTest, RefusedTokenIsRenewedOnceAndTheLoadRepeated) {
  GV_TokenRestApiInfo.sToken = "not-a-token";
  // Started now and valid for 3600 seconds, the token looks current to the client, so it is the
  // service's refusal that triggers the renewal.
  GV_TokenRestApiInfo.iToken_expires = 3600;
  GV_TokenRestApiInfo.dToken_start = QDateTime::currentDateTime();
  open();
  EXPECT_EQ(groupTiles().size(), 3);
  EXPECT_EQ(book->RestCalls(), 3);  // refused groups, repeated groups, computers
  EXPECT_NE(GV_TokenRestApiInfo.sToken, "not-a-token");
  EXPECT_TRUE(book->LastLoadError().isEmpty());
}

TEST_F(AddressBookTest, WrongSavedAccountEndsAfterOneRepetitionAndSaysWhy) {
  // Encrypted with the right phrase, so it decrypts properly and the refusal comes from the
  // service.
  form->_tempCurrentMA = QString(kUser) + "|" + EncryptWithPassPhrase("wrong", kPhrase);
  open();
  EXPECT_EQ(book->RestCalls(), 2);  // the load and its one repetition, no loop
  EXPECT_FALSE(book->LastLoadError().isEmpty());
  EXPECT_FALSE(book->scGPLabel_LoadError->isHidden());
  EXPECT_EQ(groupTiles().size(), 0);
  // The empty tile area holds a placeholder label in place of groups.
  EXPECT_NE(book->groupTiles_->findChild<QLabel*>("TscGPLabel_NoGroupItem"), nullptr);
  EXPECT_TRUE(book->SearchBox_Computers->isEnabled());
  EXPECT_TRUE(book->scGPCircledProgressBar_SearchBoxGroupPB->isHidden());
}

TEST_F(AddressBookTest, UnreachableServiceRestoresTheBusyStateAndSaysWhy) {
  open();
  // The destructor waits for the process to end, so nothing listens on the port when the refresh
  // starts.
  service.reset();
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  // Checked before settle(): the refresh returns while its call is still running, with the
  // controls already disabled.
  EXPECT_FALSE(book->SearchBox_Computers->isEnabled());  // busy while the call runs
  ASSERT_TRUE(settle());
  EXPECT_TRUE(book->SearchBox_Computers->isEnabled());
  EXPECT_TRUE(book->scGPCharGlyphButton_RefreshAddressBook->isEnabled());
  EXPECT_TRUE(book->scGPCircledProgressBar_SearchBoxGroupPB->isHidden());
  EXPECT_TRUE(book->LastLoadError().startsWith("The address book could not be loaded"));
  // The three groups from the earlier load are not kept after a failed one.
  EXPECT_TRUE(book->groups2_0.empty());
}

TEST_F(AddressBookTest, OverlappingRefreshesNeverMixTheirLists) {
  open();
  click(groupTile(office));
  ASSERT_TRUE(settle());
  // Three requests while the first runs: they queue, and the lists hold one load's records.
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  ASSERT_TRUE(settle());
  // Lists mixed from several loads would hold more than the account's three groups.
  EXPECT_EQ(book->groups2_0.size(), 3u);
  EXPECT_EQ(book->FilteredGruppi2_0.size(), 3u);
  EXPECT_EQ(groupTiles().size(), 3);
  // All 20 records of the remembered group are loaded although the first page shows 15 tiles.
  EXPECT_EQ(book->computers2_0.size(), 15u + 5u);
  EXPECT_EQ(computerTiles().size(), 15);
}

TEST_F(AddressBookTest, ComputerAddedToTheAccountShowsAfterARefresh) {
  open();
  click(groupTile(lab));
  ASSERT_TRUE(settle());
  ASSERT_EQ(computerTiles().size(), 1);
  // Written to this test's copy while the service is running on it, so the page can learn of it
  // only by asking again.
  admin(cloudDb, {"--add-to-book", kUser, lab, "600000001", "--name", "lab-pc-2"});
  book->RefreshAddressBook(book->scGPCharGlyphButton_RefreshAddressBook);
  ASSERT_TRUE(settle());
  EXPECT_EQ(book->_lastSelectedGroupID, lab);  // the remembered group stays selected
  EXPECT_EQ(computerTiles().size(), 2);
}

TEST_F(AddressBookTest, PasswordProtectedBookAsksOnceAndRefusesAWrongPassword) {
  // Set before the first click, since the page asks for the password on opening.
  GV_UserDB->SetConfigValue("ABP", EncryptMachineBound("book-pw"), 0);
  // The scripted answers to the text prompts; nullopt stands for a cancelled one.
  prompt.texts = {QString("nope")};
  book->scGPCharGlyphButton_AddressBookClick();
  EXPECT_EQ(form->PGV_Main->currentWidget(), form->Page_Home);
  EXPECT_EQ(prompt.asked.back().text, "Password not valid. You cannot access address book");
  prompt.texts = {std::nullopt};  // cancelled: no warning
  const size_t asked = prompt.asked.size();
  book->scGPCharGlyphButton_AddressBookClick();
  // One more entry is the password question itself; a warning would have made it two.
  EXPECT_EQ(prompt.asked.size(), asked + 1);
  prompt.texts = {QString("book-pw")};
  open();
  EXPECT_EQ(form->PGV_Main->currentWidget(), form->Page_Rubrica);
  // Leaves the page so that the next click has to switch to it again, this time without a
  // question.
  form->ShowPage(form->Page_Home);
  const size_t after = prompt.asked.size();
  book->scGPCharGlyphButton_AddressBookClick();  // unlocked for the rest of the run
  EXPECT_EQ(prompt.asked.size(), after);
  EXPECT_EQ(form->PGV_Main->currentWidget(), form->Page_Rubrica);
}

TEST_F(AddressBookTest, RelationsStripListsTheBooksAndRemovesAfterConfirming) {
  // Filled directly, so this test needs no load from the service.
  book->SetInAddressBookList(QList<CT_inAddresBookEl>{{"Alpha", "11", ""}, {"BETA", "12", ""}, {"Gamma", "13", ""}});
  auto frames = book->scScrollBox_AddressBookRelations->findChildren<QFrame*>(QRegularExpression("^FR_AddressBookRelItem_"));
  ASSERT_EQ(frames.size(), 3);
  auto* grid = static_cast<QGridLayout*>(frames[0]->parentWidget()->layout());
  int row = -1, column = -1, span = 0;
  grid->getItemPosition(grid->indexOf(book->scScrollBox_AddressBookRelations->findChild<QFrame*>("FR_AddressBookRelItem_2")),
                        &row, &column, &span, &span);
  // The frames are numbered from 0 and laid out two to a row: index 2 gives row 2 / 2 = 1 and
  // column 2 % 2 = 0.
  EXPECT_EQ(row, 1);
  EXPECT_EQ(column, 0);
  // The name was given as "BETA" and is shown in lower case.
  EXPECT_EQ(book->scScrollBox_AddressBookRelations->findChild<QFrame*>("FR_AddressBookRelItem_1")
                ->findChild<QLabel*>("scGPPanel_Relation")
                ->text(),
            "beta");
  // The answers are used in order: after 3 the gateway is not called, after 1 the removal goes
  // through.
  prompt.yesNo = {3, 1};
  auto* remove = book->scScrollBox_AddressBookRelations->findChild<QFrame*>("FR_AddressBookRelItem_1")
                     ->findChild<QPushButton*>("scGPGlyphButton_UnRelate");
  remove->click();
  EXPECT_FALSE(gateway->calls.contains("remfrombook:12"));
  remove->click();
  // 12 is the id given with "BETA", so the button acts on its own entry.
  EXPECT_TRUE(gateway->calls.contains("remfrombook:12"));
  EXPECT_EQ(prompt.asked.back().text, "Remove this computer from the address book of beta ?");

  // An empty list hides the panel as a whole.
  book->SetInAddressBookList(QList<CT_inAddresBookEl>{});
  EXPECT_TRUE(book->scGPPanel_TextShared->isHidden());
}

}  // namespace
