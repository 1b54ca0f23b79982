/*
 * Drives the file browser widget under a real QApplication: a test feeds it text lines for a
 * folder or a drive list, then checks the rows it shows and the requests it sends. The fixture
 * builds a new widget per test and gives it a recorder in place of the session component, so every
 * request becomes one string. Nothing answers these requests, so a test that needs rows after
 * navigating calls UpdateFileList itself. User actions are imitated by emitting Qt signals,
 * sending key events or changing item text, and work queued to the GUI thread is run with
 * processEvents.
 */
#include "engine/core/file_list_browser.h"
#include "engine/core/file_list_lines.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QThread>

#include <memory>
#include <thread>

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the global
// namespace with QString; inside the anonymous namespace it would be missed.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// One application for the whole run, gone before static destruction starts.
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { app = std::make_unique<QApplication>(argc, argv); }
  void TearDown() override { app.reset(); }

 private:
  // QApplication takes argc by reference and needs argc and argv for its whole life, so they are
  // members and not locals of SetUp.
  int argc = 1;
  char name[32] = "file_list_browser_guitest";
  char* argv[2] = {name, nullptr};
  // Declared after the arguments it refers to, so it is destroyed before them even if TearDown did
  // not run.
  std::unique_ptr<QApplication> app;
};
::testing::Environment* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// Records what the browser asks of the session component.
struct RecordingRequests : IFileListRequests {
  // One entry per request in call order: the kind, the host id and the arguments, joined with
  // bars. Lists of paths are joined with commas.
  QStringList calls;
  void GetFileList(const QString& id, const QString& folder) override { calls << "GetFileList|" + id + "|" + folder; }
  void RenameFileOrDir(const QString& id, const QString& o, const QString& n) override {
    calls << "Rename|" + id + "|" + o + "|" + n;
  }
  void DeleteFilesOrDirectory(const QString& id, const QStringList& l) override {
    calls << "Delete|" + id + "|" + l.join(",");
  }
  // The browser uses this call for a MAC device and the plain one for a Windows path; the separate
  // prefix lets SelectionAndDeletion tell them apart.
  void DeleteFilesOrDirectoryOO(const QString& id, const QStringList& l) override {
    calls << "DeleteOO|" + id + "|" + l.join(",");
  }
  void Makedir(const QString& id, const QString& dir) override { calls << "Makedir|" + id + "|" + dir; }
};

// A folder as a peer describes it: names, times, attributes and sizes as text.
const QStringList kTempListing = {
    "F|b.txt|20240102101010|32|300",   "F|Zeta|20240103101010|16|0",     "F|a.txt|20240101101010|32|100",
    "F|weird.bin|nonsense|32|n/a",     "F|alpha|20230101101010|16|0",    "F|C.log|20240105101010|33|2000",
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    browser = std::make_unique<TMRTCFilesExplorer>();
    browser->setIdHost("123456789");
    browser->setDesktopControl(&requests);
  }
  // Reads column 0 from top to bottom, the up row included, so a comparison checks display order
  // as well as content.
  QStringList captions() const {
    QStringList out;
    for (int i = 0; i < browser->topLevelItemCount(); ++i) out << browser->topLevelItem(i)->text(0);
    return out;
  }
  // Replaces the selection with the named rows. A missing name fails the assertion, but that
  // returns only from this helper and the calling test goes on.
  void select(const QStringList& names) {
    browser->clearSelection();
    for (const QString& n : names) {
      QTreeWidgetItem* row = browser->findRow(n);
      ASSERT_NE(row, nullptr) << n.toStdString();
      row->setSelected(true);
      // The explicit Select flag adds the row to those already selected; without it the selection
      // mode would decide and could drop the earlier ones.
      browser->setCurrentItem(row, 0, QItemSelectionModel::Select);
    }
  }
  // Declared before the browser, so it is destroyed after it and the pointer given to
  // setDesktopControl stays valid for the widget's whole life.
  RecordingRequests requests;
  std::unique_ptr<TMRTCFilesExplorer> browser;
};

TEST_F(BrowserTest, EmptyFolderShowsOnlyTheUpRow) {
  browser->UpdateFileList("C:\\Temp\\", {});
  EXPECT_EQ(captions(), QStringList{".."});
  EXPECT_EQ(browser->headerItem()->text(2), "Size");
  EXPECT_EQ(browser->headerItem()->text(3), "Modified");
}

struct SortCase {
  int column;
  TMRTCSortDirection direction;
  const char* expected;  // captions joined with ","
};

class BrowserSort : public BrowserTest, public ::testing::WithParamInterface<SortCase> {};

// Column and direction are set after the rows exist, so this also proves that each setter sorts
// the present rows again.
TEST_P(BrowserSort, UpRowFirstFoldersBeforeFilesUnreadableValuesLead) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  browser->setSortColumn(GetParam().column);
  browser->setSortDirection(GetParam().direction);
  EXPECT_EQ(captions().join(","), QString(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Columns, BrowserSort,
    ::testing::Values(SortCase{0, sdAscending, "..,alpha,Zeta,a.txt,b.txt,C.log,weird.bin"},
                      SortCase{0, sdDescending, "..,Zeta,alpha,weird.bin,C.log,b.txt,a.txt"},
                      // Folders all count 0 bytes: they keep their order.
                      SortCase{2, sdAscending, "..,alpha,Zeta,weird.bin,a.txt,b.txt,C.log"},
                      SortCase{2, sdDescending, "..,alpha,Zeta,weird.bin,C.log,b.txt,a.txt"},
                      SortCase{3, sdAscending, "..,alpha,Zeta,weird.bin,a.txt,b.txt,C.log"},
                      SortCase{3, sdDescending, "..,Zeta,alpha,weird.bin,C.log,b.txt,a.txt"}));

TEST_F(BrowserTest, RowsShowTheLineFields) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  const QTreeWidgetItem* log = browser->findRow("C.log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->text(1), "LOG File");
  EXPECT_EQ(log->text(2), FormatSizeText(2000));
  // The time field 20240105101010 is shown day first and without its seconds.
  EXPECT_EQ(log->text(3), "05/01/2024 10:10");
  // The attribute value 33 is archive (32) plus read-only (1), one letter for each.
  EXPECT_EQ(log->text(4), "AR");
  EXPECT_EQ(browser->GetFileName(log), "C:\\Temp\\C.log");
  const QTreeWidgetItem* weird = browser->findRow("weird.bin");
  // The size field n/a is not a number; the row is kept and shows a size of zero.
  EXPECT_EQ(weird->text(2), "0 KB");
  const QTreeWidgetItem* folder = browser->findRow("alpha");
  EXPECT_EQ(folder->text(1), "File Folder");
  // The line carries size 0 for a folder, but the cell stays blank so that it does not look like
  // an empty file.
  EXPECT_EQ(folder->text(2), "");
}

// A click on the column already in use turns the direction round; a click on another column
// selects it and starts ascending again, even though the last direction was descending.
TEST_F(BrowserTest, HeaderClickFlipsOrPicksColumn) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  EXPECT_EQ(browser->SortColumn(), 0);
  emit browser->header()->sectionClicked(0);
  EXPECT_EQ(browser->SortDirection(), sdDescending);
  emit browser->header()->sectionClicked(2);
  EXPECT_EQ(browser->SortColumn(), 2);
  EXPECT_EQ(browser->SortDirection(), sdAscending);
  EXPECT_EQ(captions().first(), "..");
}

struct NavCase {
  const char* device;
  const char* shown;
  const char* asked;  // folder requested by going one level up
};

class BrowserUp : public BrowserTest, public ::testing::WithParamInterface<NavCase> {};

TEST_P(BrowserUp, AsksForTheParentFolder) {
  // The device is set before the listing so that paths are already split in that device's style,
  // with slashes for MAC.
  browser->setDevice(GetParam().device);
  browser->UpdateFileList(GetParam().shown, {});
  browser->OneLevelUp();
  EXPECT_EQ(requests.calls, QStringList{QString("GetFileList|123456789|") + GetParam().asked});
  // The browser moves to the new folder as soon as it asks, without waiting for the listing to
  // arrive.
  EXPECT_EQ(browser->Directory(), QString(GetParam().asked));
}

// Above a drive root comes the empty folder, which stands for the drive list. A shown folder
// without a trailing separator still loses just its last part: C:\a\b\c goes to C:\a\b\.
INSTANTIATE_TEST_SUITE_P(Devices, BrowserUp,
                         ::testing::Values(NavCase{"PC", "C:\\Temp\\", "C:\\"}, NavCase{"PC", "C:\\", ""},
                                           NavCase{"PC", "C:\\a\\b\\c", "C:\\a\\b\\"},
                                           NavCase{"MAC", "/Users/a/", "/Users/"}));

TEST_F(BrowserTest, DoubleClickNavigatesAndOpens) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  QString opened, changed;
  // Both handlers write to locals by reference, so nothing may trigger them once the test body has
  // returned.
  browser->OnFileOpen = [&](TMRTCFilesExplorer*, const QString& f) { opened = f; };
  browser->OnDirectoryChange = [&](TMRTCFilesExplorer*, const QString& f) { changed = f; };

  select({"a.txt"});
  emit browser->itemDoubleClicked(browser->findRow("a.txt"), 0);
  EXPECT_EQ(opened, "C:\\Temp\\a.txt");
  // Opening a file goes through the callback alone and sends no request.
  EXPECT_TRUE(requests.calls.isEmpty());

  select({".."});
  emit browser->itemDoubleClicked(browser->findRow(".."), 0);
  // Taking the entry out leaves the list empty, so the next takeFirst sees the request of the next
  // step.
  EXPECT_EQ(requests.calls.takeFirst(), "GetFileList|123456789|C:\\");
  EXPECT_EQ(changed, "C:\\");

  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  select({"alpha"});
  emit browser->itemDoubleClicked(browser->findRow("alpha"), 0);
  EXPECT_EQ(requests.calls.takeFirst(), "GetFileList|123456789|C:\\Temp\\alpha\\");
  EXPECT_EQ(browser->Directory(), "C:\\Temp\\alpha\\");
}

TEST_F(BrowserTest, RenameSendsOldAndNewFullPaths) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  QTreeWidgetItem* row = browser->findRow("a.txt");
  // Setting the text of column 0 has the same effect as finishing an in-place edit: the browser
  // notices the change and sends the rename.
  row->setText(0, "renamed.txt");
  EXPECT_EQ(requests.calls, QStringList{"Rename|123456789|C:\\Temp\\a.txt|C:\\Temp\\renamed.txt"});
  // The row answers to its new name at once; no reply from the peer is needed.
  EXPECT_EQ(browser->GetFileName(row), "C:\\Temp\\renamed.txt");
  EXPECT_EQ(row->text(0), "renamed.txt");

  // Without a session component the edit is dropped.
  browser->setDesktopControl(nullptr);
  row->setText(0, "again.txt");
  // The caption goes back to the last accepted name, so the row never shows a name that was not
  // requested.
  EXPECT_EQ(row->text(0), "renamed.txt");
  EXPECT_EQ(requests.calls.size(), 1);
}

TEST_F(BrowserTest, RenameOfAFolderOnAMacDevice) {
  browser->setDevice("MAC");
  browser->UpdateFileList("/Users/a/", {"F|docs|20240101000000|16|0"});
  browser->findRow("docs")->setText(0, "papers");
  EXPECT_EQ(requests.calls, QStringList{"Rename|123456789|/Users/a/docs|/Users/a/papers"});
}

TEST_F(BrowserTest, F2EditsOnlyWithExactlyOneSelectedRow) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  browser->show();
  browser->clearSelection();
  // The browser reacts to the release of the key. sendEvent delivers at once and does not take
  // ownership, so the same stack object can be sent twice.
  QKeyEvent f2(QEvent::KeyRelease, Qt::Key_F2, Qt::NoModifier);
  QCoreApplication::sendEvent(browser.get(), &f2);
  // The item view creates its in-place editor as a child of the viewport, so the number of line
  // edits there tells whether editing has started.
  auto editors = [&] { return browser->viewport()->findChildren<QLineEdit*>().size(); };
  EXPECT_EQ(editors(), 0);
  select({"a.txt"});
  QCoreApplication::sendEvent(browser.get(), &f2);
  EXPECT_EQ(editors(), 1);
}

TEST_F(BrowserTest, SelectionAndDeletion) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  select({"a.txt", "alpha", ".."});
  QStringList selected = browser->SelectedFiles();
  selected.sort();
  // A folder is reported with a leading dot, a file with its size after a bar. The up row counts
  // in SelectedCount, giving 3, but is left out here.
  EXPECT_EQ(selected, (QStringList{".C:\\Temp\\alpha", "C:\\Temp\\a.txt|100"}));
  EXPECT_EQ(browser->SelectedCount(), 3);
  browser->DeleteSelectedFiles();
  ASSERT_EQ(requests.calls.size(), 1);
  EXPECT_TRUE(requests.calls.first().startsWith("Delete|123456789|"));
  EXPECT_TRUE(requests.calls.first().contains("C:\\Temp\\a.txt"));
  EXPECT_TRUE(requests.calls.first().contains(".C:\\Temp\\alpha"));
  // The size suffix is cut off before the request, while the leading dot of a folder is passed on.
  EXPECT_FALSE(requests.calls.first().contains("|100"));

  browser->setDevice("MAC");
  browser->UpdateFileList("/Users/a/", {"F|x.txt|20240101000000|32|5"});
  select({"x.txt"});
  browser->DeleteSelectedFiles();
  EXPECT_EQ(requests.calls.last(), "DeleteOO|123456789|/Users/a/x.txt");
}

TEST_F(BrowserTest, SingleRowUpdates) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  const int rows = browser->topLevelItemCount();
  // Neither call may add a row: the first path lies in another folder, and the second names a file
  // that is already listed.
  browser->AddFile("C:\\Other\\new.txt", 10, "20240101000000", 32);
  browser->AddFile("C:\\Temp\\a.txt", 10, "20240101000000", 32);
  EXPECT_EQ(browser->topLevelItemCount(), rows);

  browser->AddFile("C:\\Temp\\new.txt", 10, "20240101000000", 32);
  browser->AddFile("C:\\Temp\\newdir", 0, "20240101000000", 16);
  EXPECT_EQ(browser->topLevelItemCount(), rows + 2);
  EXPECT_EQ(captions().at(0), "..");
  // Attribute 16 makes newdir a folder, so it is sorted in among the folders and not appended at
  // the end.
  EXPECT_LT(captions().indexOf("newdir"), captions().indexOf("a.txt"));
  // The lookup ignores case.
  EXPECT_TRUE(browser->FileIsInActualFolder("NEW.TXT"));

  browser->AddDirToFileBrowser("C:\\Elsewhere\\made");
  // The trailing separator is dropped before the name is taken, so the row is called made and not
  // left blank.
  browser->AddDirToFileBrowser("C:\\Temp\\made\\");
  EXPECT_NE(browser->findRow("made"), nullptr);
  EXPECT_EQ(browser->findRow("made")->text(1), "File Folder");
  EXPECT_EQ(browser->topLevelItemCount(), rows + 3);

  browser->RemoveFile("C:\\Temp\\new.txt");
  EXPECT_EQ(browser->findRow("new.txt"), nullptr);
  // The folder part has to match as well: a b.txt elsewhere leaves the shown b.txt alone.
  browser->RemoveFile("C:\\Other\\b.txt");
  EXPECT_NE(browser->findRow("b.txt"), nullptr);
  // Entries may have the leading dot that SelectedFiles puts on folders. The empty entry and the
  // one from another folder are skipped without stopping the rest.
  browser->RemoveFiles({".C:\\Temp\\alpha", "C:\\Temp\\b.txt", "", "C:\\Other\\C.log"});
  EXPECT_EQ(browser->findRow("alpha"), nullptr);
  EXPECT_EQ(browser->findRow("b.txt"), nullptr);
  EXPECT_NE(browser->findRow("C.log"), nullptr);
}

TEST_F(BrowserTest, RemovalFromAnotherThreadIsDoneOnTheGuiThread) {
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  std::thread worker([&] {
    browser->RemoveFile("C:\\Temp\\a.txt");
    browser->RemoveFiles({"C:\\Temp\\b.txt"});
  });
  // The GUI thread is blocked here, so a removal that waited for it would hang. After the join
  // both removals are surely queued, and one processEvents call runs them.
  worker.join();
  EXPECT_NE(browser->findRow("a.txt"), nullptr);  // queued, not done on the worker
  QCoreApplication::processEvents();
  EXPECT_EQ(browser->findRow("a.txt"), nullptr);
  EXPECT_EQ(browser->findRow("b.txt"), nullptr);
}

TEST_F(BrowserTest, DriveListShowsCapacityAndFreeSpace) {
  // An empty folder name switches to the drive list. Fields are drive, capacity, free space, media
  // type and caption; types 3 and 2 appear as Fixed and Removable.
  browser->UpdateFileList("", {"D|C:|500000000000|123456789|3|System (C:)", "D|E:|0|0|2|Removable Disk (E:)"});
  EXPECT_EQ(browser->headerItem()->text(2), "Capacity");
  EXPECT_EQ(browser->headerItem()->text(3), "Free Space");
  const QTreeWidgetItem* c = browser->findRow("System (C:)");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->text(1), "Fixed");
  EXPECT_EQ(c->text(3), FormatSizeText(123456789));
  EXPECT_EQ(browser->findRow("Removable Disk (E:)")->text(1), "Removable");
  EXPECT_FALSE(browser->CreateNewDirectory("x"));
  EXPECT_TRUE(browser->SelectedFiles().isEmpty());

  select({"System (C:)"});
  emit browser->itemDoubleClicked(browser->findRow("System (C:)"), 0);
  // The path is built from the drive field C:, not from the caption the user sees.
  EXPECT_EQ(requests.calls.last(), "GetFileList|123456789|C:\\");
}

TEST_F(BrowserTest, NewFolderIsAskedForInTheShownFolder) {
  // The folder is given without its trailing separator, and the request must still have one before
  // New.
  browser->UpdateFileList("C:\\Temp", {});
  EXPECT_TRUE(browser->CreateNewDirectory("New"));
  EXPECT_EQ(requests.calls, QStringList{"Makedir|123456789|C:\\Temp\\New"});
}

TEST_F(BrowserTest, LoadingProgressIsQueuedPerRow) {
  QList<QPair<int, int>> progress;
  browser->OnLoadingFolder = [&](TMRTCFilesExplorer*, int32_t p, int32_t t) { progress.append({p, t}); };
  browser->UpdateFileList("C:\\Temp\\", kTempListing);
  // Nothing is reported while UpdateFileList runs; the calls wait in the event queue. There is one
  // per line, so the six lines end with 6 of 6 and the up row is not counted.
  EXPECT_TRUE(progress.isEmpty());
  QCoreApplication::processEvents();
  ASSERT_EQ(progress.size(), kTempListing.size());
  EXPECT_EQ(progress.last(), qMakePair(int(kTempListing.size()), int(kTempListing.size())));
}

// The second line has no fields, so reading stops there and b.txt is not added although its own
// line is well formed.
TEST_F(BrowserTest, MalformedLineEndsTheListingKeepingEarlierRows) {
  browser->UpdateFileList("C:\\Temp\\", {"F|a.txt|20240101101010|32|1", "garbage", "F|b.txt|20240101101010|32|1"});
  EXPECT_EQ(captions(), (QStringList{"..", "a.txt"}));
}

}  // namespace
