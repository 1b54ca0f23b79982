/*
 * Shows the invitations the main program sends over the pipe as a list of rows and sends the
 * user's choices back. Incoming lines change only the invite queue; a background thread asks for a
 * row pass about every 200 ms, and that pass brings the rows into line with the queue. Deleting
 * works the other way round: a row or the clear button marks queue entries, and the next pass
 * takes out both row and entry. Rows, queue and pipe are handled on the user-interface thread, and
 * the threads have to be joined before the widgets go.
 */
#include "companions/inbox/inbox_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "companions/common/companion_frame.h"
#include "companions/common/master_pipe_client.h"
#include "foundation/clock.h"
#include "foundation/date_helpers.h"
#include "foundation/language.h"
#include "foundation/pipe_protocol.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace Inbox {

namespace {

const QString kDataIn = QStringLiteral("[TFmain.PipeClientInboxDataIn] ");

QLabel* makeLabel(QWidget* parent, const char* name, int pointSize, bool bold) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  QFont f = label->font();
  f.setFamily(QStringLiteral("Roboto"));
  f.setPointSize(pointSize);
  f.setBold(bold);
  label->setFont(f);
  return label;
}

}  // namespace

// ---------------------------------------------------------------- row ---

TFrameSingleInvite::TFrameSingleInvite(QWidget* parent, IMainForm* pf, const QString& id, const QString& code,
                                       const QString& note, const QString& remoteIdFrom, const QString& arrivalDate,
                                       const QString& timeLeftStr, const QString& AllowFileSharing,
                                       const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                       const QString& NeedApprovation)
    : QFrame(parent),
      _fmain(pf),
      id_(id),
      code_(code),
      note_(note),
      remoteIdFrom_(remoteIdFrom),
      arrivalDate_(arrivalDate),
      timeLeftStr_(timeLeftStr),
      AllowFileSharing_(AllowFileSharing),
      AllowOnlyVieving_(AllowOnlyVieving),
      ShareClipboard_(ShareClipboard),
      NeedApprovation_(NeedApprovation) {
  setFixedHeight(90);
  setMinimumWidth(300);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scGPPanel_MainBackround = new QFrame(this);
  scGPPanel_MainBackround->setObjectName(QStringLiteral("scGPPanel_MainBackround"));
  // SetColors works through the palette, and a plain child widget paints its Window colour only
  // with auto-fill on. The strip below needs it for the same reason.
  scGPPanel_MainBackround->setAutoFillBackground(true);
  outer->addWidget(scGPPanel_MainBackround);
  auto* row = new QHBoxLayout(scGPPanel_MainBackround);
  row->setContentsMargins(0, 0, 8, 0);
  row->setSpacing(8);
  strip_ = new QWidget(scGPPanel_MainBackround);
  strip_->setObjectName(QStringLiteral("scGPPanel_Strip"));
  strip_->setFixedWidth(8);
  strip_->setAutoFillBackground(true);
  row->addWidget(strip_);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(2);
  auto* first = new QHBoxLayout();
  scGPLabel_Text = makeLabel(scGPPanel_MainBackround, "scGPLabel_Text", 10, true);
  scGPLabel_IDAndName = makeLabel(scGPPanel_MainBackround, "scGPLabel_IDAndName", 10, false);
  first->addWidget(scGPLabel_Text);
  first->addWidget(scGPLabel_IDAndName, 1);
  texts->addLayout(first);
  scGPLabel_Expire = makeLabel(scGPPanel_MainBackround, "scGPLabel_Expire", 9, false);
  texts->addWidget(scGPLabel_Expire);
  scGPLabel_Note = makeLabel(scGPPanel_MainBackround, "scGPLabel_Note", 9, false);
  texts->addWidget(scGPLabel_Note);
  row->addLayout(texts, 1);
  scGPCharGlyphButton_Connect = new QToolButton(scGPPanel_MainBackround);
  scGPCharGlyphButton_Connect->setObjectName(QStringLiteral("scGPCharGlyphButton_Connect"));
  scGPCharGlyphButton_Connect->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
  scGPCharGlyphButton_Connect->setIconSize(QSize(24, 24));
  scGPCharGlyphButton_Connect->setAutoRaise(true);
  row->addWidget(scGPCharGlyphButton_Connect);
  // With the row as context object, the connection ends together with the row.
  QObject::connect(scGPCharGlyphButton_Connect, &QToolButton::clicked, this, [this]() { Connect(); });

  menu_ = new QMenu(this);
  QAction* connectAction = menu_->addAction(LF_TradStr(QStringLiteral("Connect")));
  connectAction->setObjectName(QStringLiteral("Connect1"));
  QAction* deleteAction = menu_->addAction(LF_TradStr(QStringLiteral("Delete")));
  deleteAction->setObjectName(QStringLiteral("Delete1"));
  QObject::connect(connectAction, &QAction::triggered, this, [this]() { Connect(); });
  QObject::connect(deleteAction, &QAction::triggered, this, [this]() { Delete(); });

  // This text holds only until the first SetTexts, which UpdateRow calls right after making the
  // row.
  scGPLabel_Expire->setText(LF_TradStr(QStringLiteral("expires in")) + u' ' + timeLeftStr);
  // The whole note as its hint; the label itself cuts a long note off.
  scGPLabel_Note->setText(note);
  scGPLabel_Note->setToolTip(note);
  // SetTexts reads this maximum back as the width at which it cuts the note.
  scGPLabel_Note->setMaximumWidth(380);
  // Starting colours, grey strip on white; UpdateRow replaces them when it makes the row.
  SetColors(QColor(0x7F, 0x7F, 0x7F), Qt::white);
}

void TFrameSingleInvite::SetTexts(const QString& bold, const QString& sender, const QString& expiry,
                                  const QString& connectHint) {
  scGPLabel_Text->setText(bold);
  scGPLabel_IDAndName->setText(sender);
  scGPLabel_Expire->setText(expiry);
  scGPCharGlyphButton_Connect->setToolTip(connectHint);
  const QFontMetrics metrics(scGPLabel_Note->font());
  // The cut starts from the full note_ and not from the label's present text, so repeated calls do
  // not shorten the note further.
  scGPLabel_Note->setText(metrics.elidedText(note_, Qt::ElideRight, scGPLabel_Note->maximumWidth()));
}

void TFrameSingleInvite::SetColors(const QColor& strip, const QColor& fill) {
  // The palette is copied, changed in one role and set back, which leaves the other colours as
  // they were.
  QPalette s = strip_->palette();
  s.setColor(QPalette::Window, strip);
  strip_->setPalette(s);
  QPalette f = scGPPanel_MainBackround->palette();
  f.setColor(QPalette::Window, fill);
  scGPPanel_MainBackround->setPalette(f);
}

QColor TFrameSingleInvite::StripColor() const { return strip_->palette().color(QPalette::Window); }
QColor TFrameSingleInvite::FillColor() const { return scGPPanel_MainBackround->palette().color(QPalette::Window); }

// Sends the values the row was made with.
void TFrameSingleInvite::Connect() {
  if (_fmain)
    _fmain->SendConnectionCommand(id_, code_, AllowFileSharing_, AllowOnlyVieving_, ShareClipboard_, NeedApprovation_);
}

// The entry is marked even when the command could not be sent, so the row also goes away without a
// pipe. It is only marked because this runs from the row's own menu: destroying the row here would
// destroy the menu during its signal, so the next row pass does it.
void TFrameSingleInvite::Delete() {
  if (!_fmain) return;
  _fmain->SendSingleFrameDeleteCommand(id_);
  _fmain->MarkInviteToRemove(id_);
}

// popup() returns at once, so the menu has to outlive this call; it belongs to the row.
void TFrameSingleInvite::contextMenuEvent(QContextMenuEvent* event) { menu_->popup(event->globalPos()); }

// ---------------------------------------------------------------- list thread ---

TTHUpdateInvite::TTHUpdateInvite(TFmain* window, TCompanionFlags& flags)
    : TCompanionThread(window), window_(window), flags_(flags) {}

// The thread is joined here because execute() reads window_ and flags_, which belong to this
// class.
TTHUpdateInvite::~TTHUpdateInvite() {
  terminate();
  waitFor();
}

void TTHUpdateInvite::execute() {
  while (!terminated() && !flags_.close.load()) {
    // The 200 ms are cut into 40 slices of 5 ms, so a close is noticed quickly and the window's
    // destructor has little to wait for.
    for (int waited = 0; waited < 200 && !flags_.close.load(); waited += 5)
      if (!sleepSlices(5, 5)) return;
    // The wait above also ends early on a close, and then no further pass should start.
    if (flags_.close.load()) return;
    // The step captures the window and not this thread object: a step whose wait was given up may
    // run after the thread object is gone, while synchronize checks that the window still exists.
    TFmain* window = window_;
    synchronize([window]() { window->InviteRowPass(); });
  }
}

// ---------------------------------------------------------------- window ---

TFmain::TFmain(const TCompanionSettings& settings, QWidget* parent)
    : TCompanionWindow(settings, QSize(500, 263), parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  titleBar_ = new TTitleBar(this);
  titleBar_->MinButton()->hide();
  layout->addWidget(titleBar_);
  scScrollBox_Invites = new TRowList(QStringLiteral("scScrollBox_Invites"), this);
  layout->addWidget(scScrollBox_Invites, 1);
  auto* bottom = new QWidget(this);
  bottom->setObjectName(QStringLiteral("scGPPanel_Bottom"));
  bottom->setFixedHeight(34);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(6, 2, 6, 2);
  bottomLayout->addStretch(1);
  scGPButton_ClearList = new QPushButton(QStringLiteral("Clear list"), bottom);
  scGPButton_ClearList->setObjectName(QStringLiteral("scGPButton_ClearList"));
  scGPButton_ClearList->setToolTip(QStringLiteral("Clear list"));
  bottomLayout->addWidget(scGPButton_ClearList);
  layout->addWidget(bottom);
  connect(scGPButton_ClearList, &QPushButton::clicked, this, [this]() { ClearListClick(); });
  connect(titleBar_->CloseButton(), &QToolButton::clicked, this, [this]() { CloseButtonClick(); });

  // Kept as a replaceable member. The default box runs its own event loop, so row passes and pipe
  // lines go on while the question is open.
  AskYesNo = [this](const QString& title, const QString& text) {
    return QMessageBox::question(this, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  // The handlers are set before the first connection attempt below, because Connect calls
  // OnConnected itself and can deliver lines that have already arrived before it returns.
  PipeClientInbox_ = new TMasterPipeClient(this);
  PipeClientInbox_->setObjectName(QStringLiteral("PipeClientInbox"));
  PipeClientInbox_->OnConnected = [this]() {
    // The inbox ignores a failure to announce itself: the next sender tries again.
    Json whoIAm = MorvaneJson::command(QString::fromLatin1(P::kWhoIAm));
    whoIAm["clienttype"] = P::kClientInbox;
    PipeClientInbox_->Send(whoIAm);
  };
  PipeClientInbox_->OnLine = [this](const QByteArray& line) { PipeClientInboxDataIn(line); };

  // FormCreate.
  ApplyLanguage();
  const qint64 developmentFather = GF_DevelopmentFatherPid(settings_.dataFolder + QString::fromLatin1(kPidInboxIni),
                                                           QStringLiteral("remote"), QStringLiteral("pid"));
  // A pid from the development file wins over the command line. It has to be settled here, before
  // the pipe and the parent watch below use it.
  if (developmentFather > 0) settings_.fatherPid = developmentFather;
  GF_ConfigureCaptionBarIcon(titleBar_->Icon(), settings_.rebranded, settings_.customIcon);
  const QList<QScreen*> screens = QGuiApplication::screens();
  // Puts the window at the top with its right edge at the last screen's width: 1920 wide less 500
  // gives x = 1420. A screen narrower than the window gives 0.
  if (!screens.isEmpty()) move(qMax(0, screens.last()->geometry().width() - width()), 0);
  // A failure is only logged and the window lives on, since each sender tries the connection again
  // through ensurePipe.
  if (!ConnectToMasterPipe()) GF_Log(QStringLiteral("[TFmain.FormCreate] MasterPipe not connected"), true);
  // The threads come after the widgets and the first connection, because their steps work on the
  // finished window.
  _THUpdateInvite = std::make_unique<TTHUpdateInvite>(this, flags_);
  _THUpdateLanguage = std::make_unique<TTHUpdateLanguage>(this, flags_, [this]() { OnLanguageChange(); });
  _THCloseAPP = std::make_unique<TTHCloseAPP>(this, flags_, [this]() { OnTerminateEvent(); });
  _THUpdateInvite->start();
  _THUpdateLanguage->start();
  _THCloseAPP->start();
  // Takes the pid after the development file had its say. The callback ends the process directly,
  // without going through the message loop or this window's destructor.
  parentWatch_ = new TParentWatch(settings_.fatherPid, []() { GF_EndCompanionProcess(0); }, 500, this);
}

TFmain::~TFmain() {
  // Set before the joins, so that the loops of all three threads see it at their next slice while
  // the first is still being joined.
  flags_.close = true;
  // Stopped before the widgets go: a pass that is under way on this thread cannot be, and
  // a waiting thread gives up its wait when told to stop.
  _THUpdateInvite.reset();
  _THUpdateLanguage.reset();
  _THCloseAPP.reset();
}

QLabel* TFmain::TitleLabel() const { return titleBar_->Title(); }

// Already called during construction through ApplyLanguage, so the title bar has to exist by then.
void TFmain::translateTexts() {
  titleBar_->Title()->setText(LF_TradStr(QStringLiteral("Invitations")));
}

// Makes a single attempt and returns true at once when the pipe is already connected. Without a
// father it returns false and logs nothing.
bool TFmain::ConnectToMasterPipe() {
  if (settings_.fatherPid <= 0) return false;
  GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] try o connect masterpipe "));
  QString error;
  if (PipeClientInbox_->Connect(settings_.fatherPid, &error)) {
    GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] connected "));
    return true;
  }
  GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] Pipe ") + TMasterPipeClient::PipeName(settings_.fatherPid) +
             QStringLiteral(" connect EX: ") + error,
         true);
  return false;
}

// Lets the senders recover from a lost pipe: one new attempt, then the state itself decides. A
// fresh connection first sends the announcement from OnConnected, so the main program gets that
// before the caller's message. The routine's name is used only in the log.
bool TFmain::ensurePipe(const QString& routine) {
  if (!PipeClientInbox_->IsConnected()) ConnectToMasterPipe();
  if (PipeClientInbox_->IsConnected()) return true;
  GF_Log(QStringLiteral("[TFMain.") + routine + QStringLiteral("] MasterPipe not connected "), true);
  return false;
}

// Normally the button only hides the window, and the program waits for the next list. Under a
// debugger it really ends the program.
void TFmain::CloseButtonClick() {
  if (settings_.underDebugger) {
    FormClose();
    return;
  }
  hide();
}

void TFmain::FormClose() {
  // Nothing is closed here directly: the close thread sees the flag, leaves its loop and queues
  // OnTerminateEvent to this window.
  flags_.close = true;
  if (PipeClientInbox_->IsConnected()) PipeClientInbox_->Disconnect();
}

// The window is shown first and its handle is sent afterwards. A missing pipe does not keep the
// window from coming up, as the result of SendWakeUpMe is not used.
void TFmain::GF_BringAppToFront() {
  try {
    GF_ShowAndRaise(this);
    SendWakeUpMe();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[UN_GlobalFunctions.GF_BringAppToFront] error ") + QString::fromLocal8Bit(e.what()), true);
  }
}

bool TFmain::SendWakeUpMe() {
  if (!ensurePipe(QStringLiteral("SendWakeUpMe"))) return false;
  Json message = MorvaneJson::command(QString::fromLatin1(P::kWakeUpMe));
  message["handle"] = MorvaneJson::toStd(GF_WindowHandleText(this));
  return PipeClientInbox_->Send(message);
}

// The switches travel as texts, just as they came with the invite. Their keys begin with a capital
// letter here, while the incoming list spells them with a small one.
void TFmain::SendConnectionCommand(const QString& id, const QString& connectioncode, const QString& AllowFileSharing,
                                   const QString& AllowOnlyVieving, const QString& ShareClipboard,
                                   const QString& NeedApprovation) {
  if (!ensurePipe(QStringLiteral("SendConnectionCommand"))) return;
  bool sent = false;
  try {
    Json message = MorvaneJson::command(QString::fromLatin1(P::kOtpConn));
    message["id"] = MorvaneJson::toStd(id);
    message["code"] = MorvaneJson::toStd(connectioncode);
    message["AllowFileSharing"] = MorvaneJson::toStd(AllowFileSharing);
    message["AllowOnlyVieving"] = MorvaneJson::toStd(AllowOnlyVieving);
    message["ShareClipboard"] = MorvaneJson::toStd(ShareClipboard);
    message["NeedApprovation"] = MorvaneJson::toStd(NeedApprovation);
    sent = PipeClientInbox_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.SendConnectionCommand] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  // The window goes away only after a successful send; without a pipe, or after an exception, the
  // list stays open and the user can try again.
  if (sent) CloseButtonClick();
}

void TFmain::SendSingleFrameDeleteCommand(const QString& id) {
  if (!ensurePipe(QStringLiteral("SendSingleFrameDeleteCommand"))) return;
  try {
    Json message = MorvaneJson::command(QString::fromLatin1(P::kDeleteById));
    message["id"] = MorvaneJson::toStd(id);
    PipeClientInbox_->Send(message);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.SendSingleFrameDeleteCommand] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TFmain::SendDeleteAll() {
  if (!ensurePipe(QStringLiteral("SendDeleteAll"))) return;
  PipeClientInbox_->Send(MorvaneJson::command(QString::fromLatin1(P::kDeleteAll)));
}

void TFmain::MarkInviteToRemove(const QString& id) { InviteQueue_.MarkInviteToRemove(id); }

void TFmain::ClearListClick() {
  // Without a handler, or with any answer but yes, nothing is sent or marked.
  if (!AskYesNo || !AskYesNo(LF_TradStr(QStringLiteral("User action required")),
                             LF_TradStr(QStringLiteral("Remove items from list?"))))
    return;
  SendDeleteAll();
  // As with a single delete, the entries are marked whether or not the command got through, and
  // the rows disappear with the next pass.
  InviteQueue_.MarkAllToRemove();
}

QList<TFrameSingleInvite*> TFmain::Rows() const { return scScrollBox_Invites->Rows<TFrameSingleInvite>(); }

// Searches from the last row back and gives null when no row has the id, which UpdateRow takes as
// the sign to make one.
TFrameSingleInvite* TFmain::FindFileToSendInScrollBoxByID(const QString& id) const {
  try {
    const QList<TFrameSingleInvite*> rows = Rows();
    for (int i = int(rows.size()) - 1; i >= 0; --i)
      if (rows.at(i)->Id() == id) return rows.at(i);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.FindFileToSendInScrollBoxByID] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
  return nullptr;
}

// Runs for each unmarked entry in every pass, so a change of language reaches existing rows as
// well. The time left is taken from the entry, where handleInviteList puts it.
bool TFmain::UpdateRow(const TInviteInQueue& invite) {
  try {
    const QString bold = LF_TradStr(QStringLiteral("Connection invitation"));
    const QString sender = LF_TradStr(QStringLiteral("from")) + u' ' + FormatRemoteIdInThrees(invite.RemoteIdFrom());
    const QString expiry = LF_TradStr(QStringLiteral("Expiration")) + u' ' +
                           DateTimeToSystemLocaleStr(invite.DtScad()) + QStringLiteral(" (in ") + invite.timeLeft() +
                           u')';
    const QString hint = LF_TradStr(QStringLiteral("Open remote connection"));
    if (TFrameSingleInvite* row = FindFileToSendInScrollBoxByID(invite.Id())) {
      // An existing row gets new texts only; its colours were chosen when it was made.
      row->SetTexts(bold, sender, expiry, hint);
      return true;
    }
    // The list's host widget becomes the Qt parent and so owns the row, which is why the plain
    // pointer is not kept.
    auto* row = new TFrameSingleInvite(scScrollBox_Invites->Host(), this, invite.Id(), invite.Code(), invite.Note(),
                                       invite.RemoteIdFrom(), invite.ArrivalDate(), invite.timeLeft(),
                                       invite.AllowFileSharing(), invite.AllowOnlyVieving(), invite.ShareClipboard(),
                                       invite.NeedApprovation());
    // The name is built from the sender's id, so two invites from one sender share it. Rows must
    // be looked up by Id() instead.
    row->setObjectName(QStringLiteral("FR_InviteItem_") + invite.RemoteIdFrom());
    row->SetTexts(bold, sender, expiry, hint);
    row->SetColors(GF_InviteStripColor(invite.HoursLeft()), scScrollBox_Invites->NextRowFill());
    scScrollBox_Invites->InsertAtTop(row);
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.UpdateRow] error ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

// Removes at most one row. An entry marked before any pass has made its row finds no match here,
// and nothing happens.
void TFmain::RemoveFrame(const QString& id) {
  try {
    const QList<TFrameSingleInvite*> rows = Rows();
    for (int i = int(rows.size()) - 1; i >= 0; --i) {
      if (rows.at(i)->Id() != id) continue;
      scScrollBox_Invites->RemoveRow(rows.at(i));
      update();
      return;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.RemoveFrame] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

// Works in two steps: the walk removes the rows of marked entries and refreshes the others, then
// the loop below drops the finished entries from the queue.
void TFmain::InviteRowPass() {
  // A copy of the list of entries: a handler cannot change the list under the walk.
  const QList<TInviteRef> entries = InviteQueue_.Items();
  for (const TInviteRef& entry : entries) {
    if (entry->ToRemove()) {
      // Marks the entry as done with. An entry that gets its removal mark only after the walk has
      // passed it lacks this flag, stays queued and is handled by the next pass.
      entry->setDeleted(true);
      RemoveFrame(entry->Id());
    } else {
      UpdateRow(*entry);
    }
  }
  // Counts down so that a removal does not shift the indexes still to come: with entries 1 and 2
  // of 0 to 3 deleted, taking out 2 leaves 1 where it was.
  for (int i = InviteQueue_.Count() - 1; i >= 0; --i)
    if (InviteQueue_.At(i)->Deleted()) InviteQueue_.RemoveInviteFromQueue(i);
}

// Handles one line from the pipe by its command word; other words are ignored without a log line.
// Exceptions are caught here because they must not pass into the Qt event loop that delivered the
// data.
void TFmain::PipeClientInboxDataIn(const QByteArray& line) {
  try {
    const auto message = MorvaneJson::parseObject(line);
    if (!message) {
      GF_Log(kDataIn + QStringLiteral("general error not a JSON object"));
      return;
    }
    const QString command = MorvaneJson::commandWord(*message);
    if (command.isEmpty()) return;
    if (command == QLatin1String(P::kInviteList)) {
      handleInviteList(*message);
    } else if (command == QLatin1String(P::kChangeLang)) {
      if (const Json* language = MorvaneJson::path(*message, "$.language")) {
        // The name is set first, because ApplyLanguage loads the file of the current language.
        // This path also translates a hidden window, without waiting for the language flag.
        GV_SetCurrentLanguageName(MorvaneJson::text(language));
        ApplyLanguage();
      }
    }
  } catch (const std::exception& e) {
    GF_Log(kDataIn + QStringLiteral("general error ") + QString::fromLocal8Bit(e.what()));
  }
}

// Adds unknown invites and refreshes known ones. An entry that is absent from the list stays in
// the queue, since removal goes only by marks. Without "invites" the message is dropped and the
// window is not raised.
void TFmain::handleInviteList(const Json& message) {
  const Json* invites = MorvaneJson::path(message, "$.invites");
  if (!invites) return;
  int count = 0;
  if (invites->is_array()) {
    count = int(invites->size());
  } else {
    // With the count left at 0 the loop is skipped, but the window still comes to the front at the
    // end.
    GF_Log(kDataIn + QStringLiteral("invites  Except not a list"), true);
  }
  GF_Log(kDataIn + QStringLiteral("found ") + QString::number(count));
  // Read once, so that the times left in one list are measured from the same moment.
  const QDateTime now = MorvaneClock::now();
  for (int i = 0; i < count; ++i) {
    // For i = 2 this gives "$.invites[2].", and with the key "id" the path becomes
    // "$.invites[2].id".
    const std::string base = "$.invites[" + std::to_string(i) + "].";
    // Reads one field as text. A missing field gives the fallback and is logged only when a log
    // text was passed, so the optional switches below fall back silently.
    auto read = [&](const char* key, const QString& missingLog, const QString& fallback) {
      const Json* value = MorvaneJson::path(message, base + key);
      if (!value) {
        if (!missingLog.isEmpty()) GF_Log(missingLog);
        return fallback;
      }
      return MorvaneJson::text(value);
    };
    // A missing id does not skip the invite: it goes on with an empty id, and the queue is then
    // searched for that.
    const QString id = read("id", QStringLiteral(" [TFmain.PipeClientInboxDataIn] ID not found "), QString());
    const QString code = read("code", kDataIn + QStringLiteral("code not found "), QString());
    const QString note = read("note", kDataIn + QStringLiteral("note not found "), QString());
    const QString from = read("remoteIdFrom", kDataIn + QStringLiteral("remoteIdFrom not found "), QString());
    const QString arrival = read("arrivalDate", kDataIn + QStringLiteral("arrivalDate not found "), QString());
    // Missing switches mean file sharing and clipboard on ("1"), view only and approval off ("0").
    const QString allowFileSharing = read("allowFileSharing", QString(), QStringLiteral("1"));
    const QString allowOnlyVieving = read("allowOnlyVieving", QString(), QStringLiteral("0"));
    const QString shareClipboard = read("shareClipboard", QString(), QStringLiteral("1"));
    const QString needApprovation = read("needApprovation", QString(), QStringLiteral("0"));

    // The expiry is worked out from the code itself; the message has no field of its own for it
    // that is read here.
    const QDateTime dtScad = GF_InviteExpiry(code);
    GF_Log(kDataIn + QStringLiteral("sDtScad ") + DateTimeToCompactStr(LocalTimeToUTC(dtScad)));
    const TInviteTimeLeft left = GF_InviteTimeLeft(dtScad, now);

    // The id alone decides whether an invite is new. The same id twice in one list therefore adds
    // an entry the first time and refreshes it the second.
    const int index = InviteQueue_.FindInviteInQueue(id);
    if (index < 0) {
      GF_Log(kDataIn + QStringLiteral("add Invite "));
      auto invite = std::make_shared<TInviteInQueue>(id, code, note, from, arrival, dtScad, left.hoursLeft,
                                                     allowFileSharing, allowOnlyVieving, shareClipboard,
                                                     needApprovation);
      invite->setTimeLeft(left.text);
      InviteQueue_.AddInviteToQueue(invite);
    } else {
      GF_Log(kDataIn + QStringLiteral("invite found "));
      const TInviteRef invite = InviteQueue_.At(index);
      // Only the time values are renewed: code, note and switches keep what came first. A removal
      // mark is not lifted either, so an entry marked just before the list arrived still goes with
      // the next pass.
      invite->setTimeLeft(left.text);
      invite->setHoursLeft(left.hoursLeft);
    }
  }
  // The window comes up before new rows exist; they follow with the next row pass, about 200 ms
  // later at most when the thread is not held up. An empty list raises the window too.
  GF_BringAppToFront();
}

}  // namespace Inbox
