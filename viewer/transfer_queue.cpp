/*
 * Shows the files being sent and received, with their progress, totals, rates and remaining time.
 * Engine events are brought to the user-interface thread, where they change the rows and counters
 * and record each file's state in listFilesinQueue. A worker thread copies that map at intervals
 * and queues one row update per file back to the window, so frequent byte reports do not each
 * repaint a row. The map is the state both threads share, and CS guards it. A file has to be added
 * before its end is reported, because the direction recorded then decides which totals change.
 */
#include "viewer/transfer_queue.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <exception>

#include "engine/core/file_list_lines.h"
#include "foundation/clock.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"

namespace {

// The pause between two passes is slept in pieces of this length, so a request to stop does not
// have to wait for a whole pause.
constexpr int kSliceMs = 20;

void logEx(const QString& tag, const std::exception& e, bool forced = false) {
  GF_Log(tag + QString::fromLocal8Bit(e.what()), forced);
}

QString trad(const char* text) { return LF_TradStr(QString::fromLatin1(text)); }

// Percent of a file, rounded to the nearest integer; a file of no bytes is done.
uint32_t percentOf(int64_t done, int64_t size) {
  // Handling size zero first also avoids the division. Otherwise 2 of 3 bytes gives 66.7 and so
  // 67, and 995 of 1000 already rounds to 100 before the file has ended. The clamp holds the
  // result at 100 when more bytes are reported than the file's size.
  if (size <= 0) return 100;
  const double p = std::round(double(done) * 100.0 / double(size));
  return uint32_t(std::clamp(p, 0.0, 100.0));
}

// How a row looks for each kind of update: state text, status code, sort key.
struct TKindLook {
  const char* text;  // translated; empty: the percent
  const char* code;
  int sortKey;
};
// Indexed by the kind of update and also by the integer value of the file status, so the order
// must match both: transferring, completed, verifying, error, cancelled, file in use. The sort
// keys put files under way first (0), then files in use (1), errors (2), cancelled (3) and
// completed (5). The missing 4 is the key addFile gives a new waiting row. Both error kinds share
// the code E.
constexpr TKindLook kKindLook[] = {
    {"", "S", 0},          {"Completed", "C", 5}, {"Verifying", "V", 0},
    {"Error", "E", 2},     {"Cancelled", "X", 3}, {"Error: file in use", "E", 1},
};

// The "Progress" column: a bar with the operation and percent while a file is under way,
// the state text otherwise; the other visible columns one line with an ellipsis.
class TProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Room for one line of text inside the 3-pixel margin on every side.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The 12 pixels cover the 3-pixel margin above and below and leave 6 to spare: a font 16
    // pixels high asks for a row of at least 28.
    size.setHeight(std::max(size.height(), option.fontMetrics.height() + 12));
    return size;
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    try {
      QStyleOptionViewItem opt(option);
      initStyleOption(&opt, index);
      const bool selected = opt.state.testFlag(QStyle::State_Selected);
      painter->save();
      // The delegate paints the whole cell itself, so selection and alternate row colours have to
      // be drawn here.
      painter->fillRect(opt.rect, selected ? QColor(0x5F, 0x7A, 0x6E)
                                           : (index.row() % 2 ? QColor(0xF5, 0xF5, 0xF5) : QColor(Qt::white)));
      const QRect cell = opt.rect.adjusted(3, 3, -3, -3);
      const QColor textColour = selected ? QColor(Qt::white) : QColor(0x50, 0x50, 0x50);
      if (index.column() == TFileTransferQueue::ColProgress) {
        const QModelIndex percentIndex = index.siblingAtColumn(TFileTransferQueue::ColPercent);
        const double percent = percentIndex.data().toString().toDouble();
        // The percent comes from a hidden column of the same row. At 0 (waiting or barely begun)
        // and at 100 (verifying or ended) no bar is drawn and the state text shows instead; an
        // empty percent reads as 0.
        if (percent >= 1 && percent <= 99) {
          QStyleOptionProgressBar bar;
          bar.rect = cell;
          bar.minimum = 0;
          bar.maximum = 100;
          bar.progress = int(percent);
          bar.textVisible = true;
          bar.textAlignment = Qt::AlignCenter;
          // The UTF-8 bytes are a temporary that lives until the end of this full expression, long
          // enough for asprintf to read them. Keeping only the constData pointer in a variable
          // would leave it dangling.
          bar.text = QString::asprintf("%s %.0f %%",
                                       index.siblingAtColumn(TFileTransferQueue::ColOperation)
                                           .data()
                                           .toString()
                                           .toUtf8()
                                           .constData(),
                                       percent);
          bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
          QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter);
          painter->restore();
          return;
        }
        const QString state = index.siblingAtColumn(TFileTransferQueue::ColState).data().toString();
        painter->setPen(textColour);
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(state, Qt::ElideRight, cell.width()));
      } else {
        painter->setPen(textColour);
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignVCenter,
                          opt.fontMetrics.elidedText(opt.text, Qt::ElideRight, cell.width()));
      }
      painter->restore();
    } catch (const std::exception& e) {
      logEx(QStringLiteral("[TFileTrasferForm.listFileDrawSubItem] EX "), e);
    }
  }
};

}  // namespace

// ---------------------------------------------------------------- TTHUpdateListFileState

TTHUpdateListFileState::TTHUpdateListFileState(IFileTrasferForm* FileTrasferForm, int passMs)
    : form_(FileTrasferForm), passMs_(passMs) {}

// The thread must be joined before the object goes, since execute still uses form_ and passMs_.
TTHUpdateListFileState::~TTHUpdateListFileState() {
  terminate();
  waitFor();
}

void TTHUpdateListFileState::KillThread() { terminate(); }

void TTHUpdateListFileState::CallUpdateProgress(const QString& id, uint32_t progress, int kind) {
  if (terminated()) return;
  IFileTrasferForm* form = form_;
  // Queued and not waited for: the window's destructor joins this thread from the user-interface
  // thread, and a blocking call here could then leave each waiting for the other. The values are
  // captured by copy because the pass has moved on by the time the call runs.
  runOnGuiThreadQueued(form->FormObject(), [form, id, progress, kind] { form->ShowFileProgress(id, progress, kind); });
}

void TTHUpdateListFileState::Pass() {
  try {
    // The loop walks a copy, so the removal further down does not disturb the iteration, and CS is
    // not held while updates are being queued.
    const QHash<QString, TFileInQueue> files = form_->GetlistFilesinQueue();
    for (auto it = files.cbegin(); it != files.cend() && !terminated(); ++it) {
      const QString& id = it.key();
      if (id.isEmpty()) continue;
      const TFileInQueue& entry = it.value();
      switch (entry.status) {
        case FTS_Transferring:
          CallUpdateProgress(id, entry.progress, KindTransferring);
          break;
        case FTS_Verifying:
          CallUpdateProgress(id, 100, KindVerifying);
          break;
        case FTS_Completed:
        case FTS_FileError:
        case FTS_Cancelled:
        case FTS_FileInUse:
          // An ended entry leaves the map as its last update is queued, so later passes do not
          // report it again. The status goes out as the kind, which works because both use the
          // same numbers.
          form_->RemoVeFileFromFilesQueue(id);
          CallUpdateProgress(id, 100, int(entry.status));
          break;
      }
    }
  } catch (const std::exception& e) {
    // A failed pass is logged and the loop in execute goes on with the next one.
    logEx(QStringLiteral("[TTHUpdateListFileState.Execute] ex "), e, true);
  }
}

void TTHUpdateListFileState::execute() {
  while (!terminated()) {
    Pass();
    if (!sleepSlices(passMs_, kSliceMs)) break;
  }
}

// ---------------------------------------------------------------- TFileTransferQueue

TFileTransferQueue::TFileTransferQueue(QWidget* parent, THooks hooks, int passMs)
    : QWidget(parent), hooks_(std::move(hooks)) {
  // The controls come first because ResetCounters writes to the labels through pointers it does
  // not check. The thread is started last, since it calls back into this object at once.
  buildControls();
  ResetCounters(CT_FileTrasferStatus::Wait);
  // With passMs at zero or below no thread is made. Byte reports then still fill the map and the
  // counters, but nothing here carries them to the rows.
  if (passMs > 0) {
    THUpdateListFileState = std::make_unique<TTHUpdateListFileState>(this, passMs);
    THUpdateListFileState->start();
  }
}

TFileTransferQueue::~TFileTransferQueue() {
  // Stopped and joined in the destructor's body, while the map, the mutex and the rest of the
  // window the thread calls into still exist.
  if (THUpdateListFileState) {
    THUpdateListFileState->KillThread();
    THUpdateListFileState->waitFor();
  }
}

void TFileTransferQueue::buildControls() {
  setObjectName(QStringLiteral("Pan_FilesInTrans"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout;
  annulla_ = new QPushButton(QStringLiteral("Stop transfer"), this);
  setButtonImage(annulla_, QStringLiteral("process-stop"), {}, true);
  annulla_->setObjectName(QStringLiteral("scGPCharGlyphButton_Annulla"));
  connect(annulla_, &QPushButton::clicked, this, [this] { But_annClick(); });
  clearFinished_ = new QPushButton(QStringLiteral("Clear list"), this);
  setButtonImage(clearFinished_, QStringLiteral("edit-clear-all"), {}, true);
  clearFinished_->setObjectName(QStringLiteral("scGPCharGlyphButton_ClearFinished"));
  clearFinished_->hide();
  connect(clearFinished_, &QPushButton::clicked, this, [this] { but_clearFiniscedClick(); });
  buttons->addWidget(annulla_);
  buttons->addWidget(clearFinished_);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  listFile_ = new QTreeWidget(this);
  listFile_->setObjectName(QStringLiteral("listFile"));
  listFile_->setColumnCount(ColumnCount);
  // The titles are in column order, so a new column needs its title at the matching place.
  listFile_->setHeaderLabels({QString(), QStringLiteral("ID"), QStringLiteral("Vprogress"),
                              QStringLiteral("IProgress"), QStringLiteral("CodOp"), QStringLiteral("status"),
                              QStringLiteral("File"), QStringLiteral("Size"), QStringLiteral("Operation"),
                              QStringLiteral("Host"), QStringLiteral("Destination"), QStringLiteral("Progress"),
                              QString()});
  // The hidden columns are the row's data store: the id the rows are found by, the sort key, the
  // state text and percent the delegate draws from, and the status code that the stop and clear
  // actions test.
  for (int c : {ColCaption, ColId, ColState, ColPercent, ColCodOp, ColStatus, ColLast})
    listFile_->setColumnHidden(c, true);
  listFile_->setRootIsDecorated(false);
  listFile_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  listFile_->setItemDelegate(new TProgressDelegate(listFile_));
  listFile_->header()->resizeSection(ColFile, 220);
  listFile_->header()->resizeSection(ColDestination, 220);
  listFile_->header()->resizeSection(ColProgress, 160);
  listFile_->setContextMenuPolicy(Qt::CustomContextMenu);
  PopLsFileInTransfer_ = new QMenu(this);
  PopLsFileInTransfer_->setObjectName(QStringLiteral("PopLsFileInTransfer"));
  QAction* cancel = PopLsFileInTransfer_->addAction(trad("Cancel"));
  cancel->setObjectName(QStringLiteral("StopTra1"));
  connect(cancel, &QAction::triggered, this, [this] { StopTra1Click(); });
  connect(listFile_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { PopLsFileInTransfer_->popup(listFile_->viewport()->mapToGlobal(p)); });
  layout->addWidget(listFile_, 1);

  auto* status = new QWidget(this);
  status->setObjectName(QStringLiteral("Pan_status"));
  auto* statusLayout = new QHBoxLayout(status);
  statusLayout->setContentsMargins(4, 2, 4, 2);
  // Pairs of object name and title. An entry with a title is a bold heading; one with an empty
  // title is a value filled in later. UpdateCounters and ShowTransferStatus look the value labels
  // up by these names and use the result unchecked, so a name changed here must be changed there
  // too.
  const char* const kLabels[][2] = {
      {"LAb_Tit_Status", "Status"},       {"LAb_Status", ""},         {"LAb_Tit_FileToSend", "File To Send"},
      {"Lab_FileToSend", ""},             {"Lab_Tit_FileToReceive", "File To Receive"},
      {"Lab_FileToReceive", ""},          {"LAb_Tit_SendDataRate", "Sending"},
      {"Lab_SendDataRate", ""},           {"Lab_tit_RecDataRate", "Receiving"}, {"Lab_RecDataRate", ""}};
  for (const auto& l : kLabels) {
    auto* label = new QLabel(trad(l[1]), status);
    label->setObjectName(QString::fromLatin1(l[0]));
    if (l[1][0]) {
      QFont bold = label->font();
      bold.setBold(true);
      label->setFont(bold);
    }
    labels_.insert(label->objectName(), label);
    statusLayout->addWidget(label);
  }
  statusLayout->addStretch(1);
  layout->addWidget(status);
}

// Returns null for a name that is not among the status labels.
QLabel* TFileTransferQueue::Label(const QString& name) const { return labels_.value(name); }

bool TFileTransferQueue::isFinal(const QString& statusCode) {
  // E stands for a file in use as well as for other errors. Waiting (W), transferring (S) and
  // verifying (V) are not ends.
  return statusCode == QLatin1String("C") || statusCode == QLatin1String("E") || statusCode == QLatin1String("X");
}

// ---- engine events

void TFileTransferQueue::FTOnAddFileToList(const QString& idFile, const QString& idHost, int64_t fileSize,
                                           const QString& FileName, const QString& DestPath,
                                           TTRansferType TransferType) {
  // Each engine event takes this same path. From another thread it is queued with copies of its
  // arguments, as the references may be gone when it runs. The handlers therefore work on the
  // rows, counters, ended_ and sendingOf_ in the user-interface thread without a lock; only the
  // map shared with the worker thread needs CS.
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [=, this] { addFile(idFile, idHost, fileSize, FileName, DestPath, TransferType); });
    return;
  }
  addFile(idFile, idHost, fileSize, FileName, DestPath, TransferType);
}

void TFileTransferQueue::FTOnSendBytes(const QString& idFile, int64_t BytesSended, int64_t fileSize,
                                       int64_t TotalBytesSendedOfFile) {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this, [=, this] { bytes(idFile, true, BytesSended, fileSize, TotalBytesSendedOfFile); });
    return;
  }
  bytes(idFile, true, BytesSended, fileSize, TotalBytesSendedOfFile);
}

void TFileTransferQueue::FTOnReceiveByes(const QString& idFile, int64_t BytesReceived, int64_t fileSize,
                                         int64_t TotalTBytesReceivedOfFile) {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this,
                         [=, this] { bytes(idFile, false, BytesReceived, fileSize, TotalTBytesReceivedOfFile); });
    return;
  }
  bytes(idFile, false, BytesReceived, fileSize, TotalTBytesReceivedOfFile);
}

void TFileTransferQueue::FTOnFileComplete(const QString& idFile, const QString& idHost, int64_t fileSize,
                                          const QString& FileName, int32_t FileAttributes,
                                          TMRTCFileTrasnferStatus FileStatus, int32_t) {
  if (!isGuiThread()) {
    runOnGuiThreadQueued(this,
                         [=, this] { fileComplete(idFile, idHost, fileSize, FileName, FileAttributes, FileStatus); });
    return;
  }
  fileComplete(idFile, idHost, fileSize, FileName, FileAttributes, FileStatus);
}

void TFileTransferQueue::addFile(const QString& idFile, const QString& idHost, int64_t fileSize,
                                 const QString& FileName, const QString& DestPath, TTRansferType TransferType) {
  // The id is the key for the row, the map and the counters, so a file without one is ignored.
  if (idFile.isEmpty()) return;
  const bool sending = TransferType == TTSend;
  QTreeWidgetItem* row = FindFileToSendInListByID(idFile);
  // The same id going to the same destination takes over its old row, which keeps its file name
  // and host. A different destination gets a row of its own.
  const bool reuse = row && row->text(ColDestination) == DestPath;
  try {
    const QString host = FormatRemoteIdInThrees(idHost);
    if (!reuse) {
      GF_Log(QStringLiteral("[TFileTrasferForm.FTOnAddFileToList] ADD ") + idFile);
      row = new QTreeWidgetItem(listFile_);
      // The key 4 sorts a waiting row after cancelled files and before completed ones, though the
      // list is only sorted when setCaption changes a key.
      row->setText(ColCaption, QStringLiteral("4"));
      row->setText(ColId, idFile);
      row->setText(ColFile, FileName);
      row->setText(ColHost, host);
      row->setText(ColProgress, QStringLiteral(" "));
      row->setText(ColLast, QStringLiteral(" "));
    }
    row->setText(ColSize, FormatSizeText(fileSize));
    row->setText(ColOperation, sending ? trad("Sending") : trad("Receiving"));
    row->setText(ColCodOp, sending ? QStringLiteral("S") : QStringLiteral("R"));
    row->setText(ColState, trad("Waiting"));
    row->setText(ColPercent, QStringLiteral("0"));
    row->setText(ColStatus, QStringLiteral("W"));
    row->setText(ColDestination, DestPath);
    // A reused row adds to the totals just as a new one does. These are the amounts
    // takeOffCounters subtracts again if the file does not complete.
    if (sending) {
      counters_.TotalByteToSend += fileSize;
      ++counters_.fileToSend;
    } else {
      ++counters_.fileToReceive;
      counters_.TotalByteToReceive += fileSize;
    }
    // The id starts over: what follows belongs to this transfer of it.
    ended_.remove(idFile);
    sendingOf_.insert(idFile, sending);
    listFile_->viewport()->update();
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm.FTOnAddFileToList]: ") + (reuse ? "UPDATE " : "ADD ") + idFile + " EX ",
          e);
  }
}

void TFileTransferQueue::bytes(const QString& idFile, bool sending, int64_t increment, int64_t fileSize,
                               int64_t totalOfFile) {
  const QString tag = sending ? QStringLiteral("[TFileTrasferForm.FTOnSendBytes]")
                              : QStringLiteral("[TFileTrasferForm.FTOnReceiveByes]");
  // A report that comes after the file's end belongs to a transfer that is over: counting it
  // would start the totals again after they were closed.
  if (ended_.contains(idFile)) {
    GF_Log(tag + QStringLiteral(" : late report dropped ") + idFile);
    return;
  }
  // The clock starts with the first byte report after a reset, so time spent waiting for the first
  // bytes does not lower the rates.
  if (!TimeStartTransfer.isValid()) TimeStartTransfer = MorvaneClock::now();
  TransferStatus_ = CT_FileTrasferStatus::Transfer;
  (sending ? counters_.BytesSended : counters_.bytesReceived) += increment;
  // The percent comes from the file's running total, while the counters above grow by the
  // increment of this one report.
  const uint32_t percent = percentOf(totalOfFile, fileSize);
  try {
    // Only the map is changed here, not the row; the next pass reads the latest value. Several
    // reports between two passes thus end up as one row update.
    std::lock_guard<std::mutex> guard(CS);
    auto it = listFilesinQueue.find(idFile);
    if (it != listFilesinQueue.end()) {
      // The status is left alone, so a file already verifying does not fall back to transferring
      // because of a byte report.
      it->progress = percent;
      // A negative total would turn into a huge unsigned number, so it is stored as 0. This count
      // is what a failed file later gives back to the counters.
      it->bytes_send_recived = uint64_t(std::max<int64_t>(totalOfFile, 0));
    } else {
      TFileInQueue entry(idFile, sending ? TFO_Sending : TFO_Receiving, FTS_Transferring);
      entry.progress = percent;
      entry.bytes_send_recived = uint64_t(std::max<int64_t>(totalOfFile, 0));
      listFilesinQueue.insert(idFile, entry);
      GF_Log(tag + QStringLiteral(" : Add FI ") + idFile + u' ' + QString::number(percent));
    }
  } catch (const std::exception& e) {
    logEx(tag + QStringLiteral(" EX: "), e);
  }
}

void TFileTransferQueue::fileComplete(const QString& idFile, const QString& idHost, int64_t fileSize,
                                      const QString& FileName, int32_t FileAttributes,
                                      TMRTCFileTrasnferStatus FileStatus) {
  static const char* const kWords[] = {" FTS_Transferring ", " FTS_Completed ", " FTS_Verifying ",
                                       " FTS_FileError ",    " FTS_Cancelled ", " FTS_FileInUse "};
  const QString tag = QStringLiteral("[TFileTrasferForm.FTOnFileComplete] ");
  const int s = int(FileStatus);
  GF_Log(tag + idFile + QString::fromLatin1(s >= 0 && s <= 5 ? kWords[s] : " ? "));
  // One end per file: a second end, or a progress step after the end, is stale.
  if (ended_.contains(idFile)) {
    GF_Log(tag + idFile + QStringLiteral(" already ended"));
    return;
  }
  const bool final = FileStatus == FTS_Completed || FileStatus == FTS_FileError || FileStatus == FTS_Cancelled ||
                     FileStatus == FTS_FileInUse;
  try {
    bool inQueue = false;
    TFileInQueue entry;
    {
      // The entry is copied under the lock and used after it is released. The rest of the method
      // writes rows and calls hooks, and CS must not be held then, because
      // RemoVeFileFromFilesQueue locks it too and a std::mutex cannot be locked twice by one
      // thread.
      std::lock_guard<std::mutex> guard(CS);
      auto it = listFilesinQueue.find(idFile);
      if (it != listFilesinQueue.end()) {
        it->status = FileStatus;
        entry = *it;
        inQueue = true;
      }
    }
    // From here on byte reports and further ends for this id are dropped, until addFile accepts
    // the id again.
    if (final) ended_.insert(idFile);
    if (inQueue) {
      GF_Log(tag + idFile + QStringLiteral(" in list "));
      const bool sending = entry.operation == TFO_Sending;
      if (FileStatus == FTS_Completed) {
        // The row is not touched here: the status stored in the map above lets the next pass show
        // the file as completed. Verifying reaches the row the same way.
        countCompleted(sending, idHost, fileSize, FileName, FileAttributes);
      } else if (final) {
        // Subtracts the bytes recorded in the entry, so the partial amount of a failed or
        // cancelled file does not stay in the sums.
        takeOffCounters(sending, fileSize, int64_t(entry.bytes_send_recived));
        const TKindLook& look = kKindLook[s];
        UpdateItemStatus(idFile, look.sortKey, QString::fromLatin1(look.code), endText(idFile, s));
      }
    } else {
      GF_Log(tag + idFile + QStringLiteral(" not in list "));
      // Without a byte report the row and its direction say what to do; a file that ends
      // this way still ends, whatever its size, so the totals can complete.
      // The direction is the one the file was added with, so a file whose row the user
      // cleared away still leaves the totals in order.
      const auto direction = sendingOf_.constFind(idFile);
      if (direction != sendingOf_.cend()) {
        const bool sending = *direction;
        if (FileStatus == FTS_Completed) {
          countCompleted(sending, idHost, fileSize, FileName, FileAttributes);
          // Without a map entry the pass has nothing to show for this file, so the row is brought
          // to its end directly.
          UpdateItemStatus(idFile, 5, QStringLiteral("C"), trad("Completed"));
        } else if (FileStatus == FTS_Verifying) {
          UpdateItemStatus(idFile, 0, QStringLiteral("V"), trad("Verifying"));
        } else if (final) {
          if (FileStatus == FTS_FileInUse) GF_Log(tag + idFile + QStringLiteral(" UpdateItemStatus "));
          const TKindLook& look = kKindLook[s];
          UpdateItemStatus(idFile, look.sortKey, QString::fromLatin1(look.code), endText(idFile, s));
          // There is no entry to read a byte count from, so only the file and its size are taken
          // off.
          takeOffCounters(sending, fileSize, 0);
        }
      }
    }
    // Both directions must be finished before the batch closes. A failed file lowers the number
    // expected: of three files to send, with two completed and the third failing, fileToSend drops
    // to 2 and equals fileToSendCompleted. The test on final keeps a mere change to verifying from
    // closing the batch.
    if (final && counters_.fileToSendCompleted == counters_.fileToSend &&
        counters_.fileToReceiveCompleted == counters_.fileToReceive)
      ResetCounters(CT_FileTrasferStatus::Completed);
    else
      UpdateCounters();
  } catch (const std::exception& e) {
    logEx(tag + QStringLiteral("EX "), e);
  }
}

void TFileTransferQueue::takeOffCounters(bool sending, int64_t fileSize, int64_t bytesDone) {
  // Takes a file that did not complete out of the batch. If 650 of 1000 bytes were sent and a
  // 400-byte file fails after 150, the sums become 500 of 600 and one file fewer is expected. The
  // completed counts are not touched.
  if (sending) {
    counters_.BytesSended -= bytesDone;
    counters_.TotalByteToSend -= fileSize;
    --counters_.fileToSend;
  } else {
    counters_.bytesReceived -= bytesDone;
    counters_.TotalByteToReceive -= fileSize;
    --counters_.fileToReceive;
  }
}

void TFileTransferQueue::countCompleted(bool sending, const QString& idHost, int64_t fileSize,
                                        const QString& FileName, int32_t FileAttributes) {
  ++(sending ? counters_.fileToSendCompleted : counters_.fileToReceiveCompleted);
  // Minutes included: the remote pane reads "yyyymmddhhnnss".
  const QString when = MorvaneClock::now().toString(QStringLiteral("yyyyMMddhhmmss"));
  GF_Log(QStringLiteral("[TFileTrasferForm.FTOnFileComplete] ") + QStringLiteral("FTS_Completed ") + idHost + u' ' +
         FileName + u' ' + QString::number(fileSize) + u' ' + when);
  // Only a file sent lands in the host's folder; a received one is a local path, which the
  // remote pane must not show even when the host has a folder of the same name.
  if (sending && hooks_.addFile) hooks_.addFile(idHost, FileName, fileSize, when, FileAttributes);
}

// ---- rows

QTreeWidgetItem* TFileTransferQueue::FindFileToSendInListByID(const QString& id) const {
  try {
    // Searches from the bottom, so when several rows share an id the lowest one in the list is
    // returned.
    for (int i = listFile_->topLevelItemCount() - 1; i >= 0; --i)
      if (listFile_->topLevelItem(i)->text(ColId) == id) return listFile_->topLevelItem(i);
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm-FindFileToSendInListByID] EX "), e);
  }
  return nullptr;
}

void TFileTransferQueue::setCaption(QTreeWidgetItem* row, int sortKey) {
  const QString caption = QString::number(sortKey);
  // The list is sorted only when the key really changes; otherwise each progress step would sort
  // it again. Keys are compared as text, which is right for single digits, but a key of 10 would
  // land before 5.
  if (row->text(ColCaption) == caption) {
    listFile_->viewport()->update();
    return;
  }
  row->setText(ColCaption, caption);
  listFile_->sortItems(ColCaption, Qt::AscendingOrder);
  listFile_->viewport()->update();
}

void TFileTransferQueue::UpdateItemStatus(const QString& idFile, int StatusSort, const QString& StatusCode,
                                          const QString& StatusDescription) {
  if (!isGuiThread()) {
    // The call waits for the user-interface thread, which is why capturing by reference is sound
    // here. For the same reason it must not come from a thread that the user-interface thread is
    // joining.
    runOnGuiThreadBlocking(this, [&] { UpdateItemStatus(idFile, StatusSort, StatusCode, StatusDescription); });
    return;
  }
  QTreeWidgetItem* row = FindFileToSendInListByID(idFile);
  if (!row) {
    GF_Log(QStringLiteral("[TFileTrasferForm.UpdateItemStatus] idFile ") + idFile + QStringLiteral(" not in list "));
    return;
  }
  row->setText(ColStatus, StatusCode);
  row->setText(ColState, u' ' + StatusDescription);
  // An ended file is done with, as the queue thread shows it: a file that ended before any
  // byte report (an empty one among them) would otherwise stay at 0 %.
  if (isFinal(StatusCode)) row->setText(ColPercent, QStringLiteral("100"));
  setCaption(row, StatusSort);
  GF_Log(QStringLiteral("[TFileTrasferForm.UpdateItemStatus] idFile ") + idFile + QStringLiteral(" ipdated "));
}

void TFileTransferQueue::ShowFileProgress(const QString& id, uint32_t progress, int kind) {
  // The kind indexes kKindLook, which has entries 0 to 5.
  if (kind < 0 || kind > 5) return;
  QTreeWidgetItem* row = FindFileToSendInListByID(id);
  if (!row) {
    GF_Log(QStringLiteral("[TTHUpdateListFileState.CallUpdateProgress] FILE ") + id + QStringLiteral(" not found "));
    // The row may have been cleared from the list while the file was still in the map. Dropping
    // the entry stops the passes from reporting a file that has no row.
    RemoVeFileFromFilesQueue(id);
    return;
  }
  // Updates of a pass may be older than the file's end: a row never goes back from its end,
  // nor from verifying to transferring.
  const QString current = row->text(ColStatus);
  // The ends are kinds 1, 3, 4 and 5. Verifying is 2, between them, so a single comparison would
  // not separate the ends from the rest.
  const bool finalKind = kind == TTHUpdateListFileState::KindCompleted || kind >= TTHUpdateListFileState::KindError;
  if (!finalKind && (isFinal(current) || (kind == TTHUpdateListFileState::KindTransferring &&
                                          current == QLatin1String("V"))))
    return;
  const TKindLook& look = kKindLook[kind];
  if (kind == TTHUpdateListFileState::KindTransferring) {
    row->setText(ColState, u' ' + QString::number(progress) + u'%');
    row->setText(ColPercent, QString::number(progress));
  } else {
    row->setText(ColState, u' ' + endText(id, kind));
    row->setText(ColPercent, QStringLiteral("100"));
  }
  row->setText(ColStatus, QString::fromLatin1(look.code));
  setCaption(row, look.sortKey);
  // Byte reports change the counters without drawing them, so during a transfer the totals, rates
  // and remaining times are refreshed from here.
  UpdateCounters();
}

QString TFileTransferQueue::endText(const QString& idFile, int kind) const {
  const QString text = trad(kKindLook[kind].text);
  // Only the general error is given a reason; a file in use already names its cause. A reason of
  // "disk full" gives "Error: disk full", and without a reason or a hook the plain text stays.
  if (kind != TTHUpdateListFileState::KindError || !hooks_.failureReason) return text;
  const QString reason = hooks_.failureReason(idFile);
  return reason.isEmpty() ? text : text + QStringLiteral(": ") + reason;
}

QHash<QString, TFileInQueue> TFileTransferQueue::GetlistFilesinQueue() {
  std::lock_guard<std::mutex> guard(CS);
  // The copy is made while CS is held. Qt containers share their data until one side writes, so it
  // is cheap, and later changes to the map do not reach the caller's copy.
  return listFilesinQueue;
}

void TFileTransferQueue::RemoVeFileFromFilesQueue(const QString& id) {
  try {
    std::lock_guard<std::mutex> guard(CS);
    listFilesinQueue.remove(id);
  } catch (const std::exception& e) {
    logEx(QStringLiteral("[TFileTrasferForm.RemoVeFileFromFilesQueue] ex :"), e);
  }
}

// ---- counters

void TFileTransferQueue::ResetCounters(CT_FileTrasferStatus Status) {
  TransferStatus_ = Status;
  // An invalid time means that no transfer is being timed, and the next byte report starts the
  // clock again. The status is set before UpdateCounters because that call also writes the status
  // line.
  TimeStartTransfer = QDateTime();
  counters_ = TCounters();
  UpdateCounters();
}

void TFileTransferQueue::UpdateCounters() {
  if (!isGuiThread()) {
    runOnGuiThreadBlocking(this, [this] { UpdateCounters(); });
    return;
  }
  const TCounters& c = counters_;
  // What is left to transfer, or 0 when no total is known, so that bytes without a total do not
  // give a negative remainder.
  const int64_t toReceive = c.TotalByteToReceive > 0 ? c.TotalByteToReceive - c.bytesReceived : 0;
  const int64_t toSend = c.TotalByteToSend > 0 ? c.TotalByteToSend - c.BytesSended : 0;
  QString elapsed, sendLeft, receiveLeft;
  int64_t sendRate = 0, receiveRate = 0;
  const int64_t t = TimeStartTransfer.isValid() ? TimeStartTransfer.msecsTo(MorvaneClock::now()) : 0;
  // Skips the rates and estimates when nothing is being timed or the clock has gone back, which
  // also keeps t from being a zero divisor.
  if (t > 0) {
    const int64_t s = t / 1000;
    elapsed = GF_SecondsToDurationText(int(s));
    // An average since the first byte, not the speed of the moment. Bytes times 8 over
    // milliseconds is kilobits per second, rounded and then scaled to bits: 2,000,000 bytes in
    // 4000 ms give 4000 and so 4,000,000 bits per second. With nothing left to send the rate stays
    // 0.
    if (toSend > 0) sendRate = std::llround(double(c.BytesSended) * 8.0 / double(t)) * 1000;
    if (toReceive > 0) receiveRate = std::llround(double(c.bytesReceived) * 8.0 / double(t)) * 1000;
    // Scales the elapsed time to the whole total and subtracts what has passed: 25 of 100 MB in 10
    // s makes 40 s in all, so 30 s remain. The result is rounded up to a whole second. During the
    // first second s is 0 and no estimate is given, and the test on the bytes sent avoids dividing
    // by zero.
    if (s > 0 && c.BytesSended > 0 && toSend > 0)
      sendLeft = GF_SecondsToDurationText(
          int(std::ceil(double(s) * double(c.TotalByteToSend) / double(c.BytesSended)) - double(s)));
    if (s > 0 && c.bytesReceived > 0 && toReceive > 0)
      receiveLeft = GF_SecondsToDurationText(
          int(std::ceil(double(s) * double(c.TotalByteToReceive) / double(c.bytesReceived)) - double(s)));
  }
  labels_.value(QStringLiteral("Lab_FileToSend"))
      ->setText(QString::number(c.fileToSendCompleted) + QStringLiteral(" / ") + QString::number(c.fileToSend) +
                QStringLiteral(" [") + GF_BytesToSizeText(c.BytesSended) + QStringLiteral(" / ") +
                FormatSizeText(c.TotalByteToSend) + QStringLiteral(" ]"));
  labels_.value(QStringLiteral("Lab_FileToReceive"))
      ->setText(QString::number(c.fileToReceiveCompleted) + QStringLiteral(" / ") + QString::number(c.fileToReceive) +
                QStringLiteral(" [") + GF_BytesToSizeText(c.bytesReceived) + QStringLiteral(" / ") +
                FormatSizeText(c.TotalByteToReceive) + QStringLiteral(" ]"));
  auto rateText = [](int64_t rate, const QString& left, int64_t bytesLeft) {
    QString text = GF_BitsPerSecondToText(rate);
    // The bracket with time and bytes left appears only when there is an estimate to show.
    if (!left.isEmpty())
      text += QStringLiteral(" [") + left + QStringLiteral(" ~ ") + GF_BytesToSizeText(bytesLeft) + u']';
    return text;
  };
  labels_.value(QStringLiteral("Lab_SendDataRate"))->setText(rateText(sendRate, sendLeft, toSend));
  labels_.value(QStringLiteral("Lab_RecDataRate"))->setText(rateText(receiveRate, receiveLeft, toReceive));
  ShowTransferStatus(elapsed);
}

void TFileTransferQueue::ShowTransferStatus(const QString& Elapsed) {
  QString text = trad("Status") + QStringLiteral(": ");
  // The elapsed time is shown while waiting or transferring; the two closing states show their
  // text alone.
  switch (TransferStatus_) {
    case CT_FileTrasferStatus::Wait:
      text += trad("Waiting") + u' ' + Elapsed;
      break;
    case CT_FileTrasferStatus::Transfer:
      text += trad("Transfering") + u' ' + Elapsed;
      break;
    case CT_FileTrasferStatus::Cancel:
      text += trad("Transfer Cancelled");
      break;
    case CT_FileTrasferStatus::Completed:
      text += trad("Transfer Completed");
      break;
  }
  labels_.value(QStringLiteral("LAb_Status"))->setText(text);
}

// ---- actions

void TFileTransferQueue::stopRows(const QList<QTreeWidgetItem*>& rows) {
  // Only passes the ids to the hook. Rows and counters are not changed here; they follow when an
  // end is reported for the file.
  for (QTreeWidgetItem* row : rows)
    if (hooks_.stopTransferFile) hooks_.stopTransferFile(row->text(ColId));
}

void TFileTransferQueue::But_annClick() {
  if (listFile_->topLevelItemCount() < 1) return;
  QList<QTreeWidgetItem*> active;
  for (int i = 0; i < listFile_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = listFile_->topLevelItem(i);
    // Files that are verifying or have ended are left out, so the stop request goes only to those
    // waiting or transferring.
    if (row->text(ColStatus) == QLatin1String("S") || row->text(ColStatus) == QLatin1String("W")) active << row;
  }
  if (!active.isEmpty() && hooks_.ask &&
      hooks_.ask(trad("Transferring file"), trad("Do you want stop the transfer of all files?")))
    stopRows(active);
  listFile_->clear();
}

void TFileTransferQueue::StopTra1Click() {
  // Without an ask hook nothing is stopped. The selection is read after the answer, so a file that
  // ended while the question was open is no longer chosen.
  if (!hooks_.ask || !hooks_.ask(trad("User action required"), trad("Are you sure stop transfer files ?"))) return;
  QList<QTreeWidgetItem*> chosen;
  for (QTreeWidgetItem* row : listFile_->selectedItems())
    if (row->text(ColStatus) == QLatin1String("S") || row->text(ColStatus) == QLatin1String("W")) chosen << row;
  stopRows(chosen);
}

void TFileTransferQueue::but_clearFiniscedClick() {
  for (int i = 0; i < listFile_->topLevelItemCount(); ++i) {
    const QString status = listFile_->topLevelItem(i)->text(ColStatus);
    // One file still waiting, transferring or verifying keeps the whole list as it is, because the
    // reset below sets the totals to zero and would lose that file's share.
    if (status == QLatin1String("S") || status == QLatin1String("W") || status == QLatin1String("V")) return;
  }
  listFile_->clear();
  ResetCounters(CT_FileTrasferStatus::Completed);
}
