/*
 * Keeps the chat's rooms and its tabs in step and moves text between them and the main program's
 * pipe. Rooms and tab pages are separate structures joined by the room key, so lookups run from
 * peer id to room to key to tab index. Pipe lines enter through cmdPipeClientDataIn, which opens,
 * closes, shows or fills rooms. Typed text leaves through SendMessageClick, which writes it into
 * the local log and then calls SendChatMSG once per receiver. Messages and join or leave notices
 * reach a log through PutMessageIntoChatRoom. Both sending methods try to reconnect when the link
 * is down.
 */
#include "companions/chat/chat_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "companions/common/companion_frame.h"
#include "companions/common/master_pipe_client.h"
#include "foundation/clock.h"
#include "foundation/language.h"
#include "foundation/pipe_protocol.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "platform/os/platform_os.h"
#include "viewer/common/common_routines.h"

using MorvaneJson::Json;
namespace P = PipeProtocol;

namespace Chat {

namespace {

// Dynamic property that holds the room key on a tab page. Tab indexes shift when a tab is removed
// while the key stays fixed, so the key is what links a page to its entry in _rooms.
const char* const kRoomKeyProperty = "roomKey";
const QColor kAccent(0xF4, 0x43, 0x0C);
const QColor kGrey(0x80, 0x80, 0x80);
const QColor kLoginColor(107, 168, 0);
const QColor kLogoutColor(250, 54, 33);

QString shortTime(const QDateTime& when) { return GF_ChatTimeText(when); }

// Gives -1 for a null widget or one without the property. Room keys start at 0, so -1 matches no
// room and a GetRoomByKey on the result simply finds nothing.
int keyOf(const QWidget* widget) {
  const QVariant v = widget ? widget->property(kRoomKeyProperty) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

// Appends one paragraph with its own alignment and character format.
void appendBlock(QTextCursor& cursor, const QString& text, Qt::Alignment alignment, int pointSize, const QColor& color,
                 bool bold) {
  cursor.movePosition(QTextCursor::End);
  QTextBlockFormat block;
  block.setAlignment(alignment);
  block.setTextIndent(0);
  QTextCharFormat chars;
  chars.setFontPointSize(pointSize);
  chars.setForeground(color);
  chars.setFontWeight(bold ? QFont::Bold : QFont::Normal);
  // An empty document already holds one empty block, so the first paragraph takes that block over;
  // inserting another would leave a blank line at the top. Appending an empty string keeps the
  // document empty, so the next call lands in the same block again.
  if (cursor.document()->isEmpty()) {
    cursor.setBlockFormat(block);
  } else {
    cursor.insertBlock(block);
  }
  // The text goes in as text: a peer's message never becomes markup.
  cursor.insertText(text, chars);
}

}  // namespace

TFmain::TFmain(const TCompanionSettings& settings, QWidget* parent)
    : TCompanionWindow(settings, QSize(311, 428), parent) {

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  titleBar_ = new TTitleBar(this, QStringLiteral("CloseButton_CF"));
  titleBar_->Icon()->hide();  // the chat shows no caption-bar icon
  titleBar_->Title()->setText(QStringLiteral("Chat"));
  saveButton_ = new QPushButton(QStringLiteral("Save to file"), titleBar_);
  saveButton_->setObjectName(QStringLiteral("scGPButton_SaveChat"));
  saveButton_->setFlat(true);
  // The title bar's layout starts as icon (0), title (1), minimise (2), so index 2 puts the save
  // button between the title and the window buttons. The cast relies on TTitleBar using a
  // QHBoxLayout.
  static_cast<QHBoxLayout*>(titleBar_->layout())->insertWidget(2, saveButton_);
  layout->addWidget(titleBar_);
  scGPPageControl_Chats = new QTabWidget(this);
  scGPPageControl_Chats->setObjectName(QStringLiteral("scGPPageControl_Chats"));
  scGPPageControl_Chats->setTabsClosable(false);
  layout->addWidget(scGPPageControl_Chats, 1);
  auto* bottom = new QWidget(this);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(6, 4, 6, 6);
  scGPEdit_InputTyping = new QLineEdit(bottom);
  scGPEdit_InputTyping->setObjectName(QStringLiteral("scGPEdit_InputTyping"));
  scGPEdit_InputTyping->setMaxLength(255);
  scGPButton_SendMessage = new QPushButton(QStringLiteral("Send"), bottom);
  scGPButton_SendMessage->setObjectName(QStringLiteral("scGPButton_SendMessage"));
  bottomLayout->addWidget(scGPEdit_InputTyping, 1);
  bottomLayout->addWidget(scGPButton_SendMessage);
  layout->addWidget(bottom);

  connect(scGPButton_SendMessage, &QPushButton::clicked, this, [this]() { SendMessageClick(); });
  connect(scGPEdit_InputTyping, &QLineEdit::returnPressed, this, [this]() { SendMessageClick(); });
  connect(saveButton_, &QPushButton::clicked, this, [this]() { SaveChatInToTXT(); });
  connect(titleBar_->CloseButton(), &QToolButton::clicked, this, [this]() { CloseButton_CFClick(); });
  connect(titleBar_->MinButton(), &QToolButton::clicked, this, [this]() { showMinimized(); });

  // Kept as a replaceable function, so saving can run without a dialog on screen. The rich-text
  // filter is preselected although it is listed second; the format written follows the ending of
  // the returned name, not the filter.
  ChooseSaveFile = [this](const QString& proposed) {
    QString selected = QStringLiteral("Rich Text File (*.rtf)");
    return QFileDialog::getSaveFileName(this, QString(), proposed,
                                        QStringLiteral("Text files (*.txt);;Rich Text File (*.rtf)"), &selected);
  };

  cmdPipeClient_ = new TMasterPipeClient(this);
  cmdPipeClient_->setObjectName(QStringLiteral("cmdPipeClient"));
  // On each new connection the chat first tells the main program which kind of client it is. A
  // refused line is thrown as an exception so that it ends in the same log entry as a failure to
  // build the message.
  cmdPipeClient_->OnConnected = [this]() {
    masterConnected_ = true;
    try {
      Json whoIAm = MorvaneJson::command(QString::fromLatin1(P::kWhoIAm));
      whoIAm["clienttype"] = P::kClientChat;
      if (!cmdPipeClient_->Send(whoIAm)) throw std::runtime_error("the pipe took no line");
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TFmain.cmdPipeClientConnected] EX ") + QString::fromLocal8Bit(e.what()), true);
    }
  };
  // Only the flag changes here; there is no retry timer. The next SendChatMSG or
  // SendMakeMeForeground sees the flag and connects again.
  cmdPipeClient_->OnDisconnected = [this]() { masterConnected_ = false; };
  cmdPipeClient_->OnLine = [this](const QByteArray& line) { cmdPipeClientDataIn(line); };

  // FormCreate: the frame's share, then the chat's own.
  ApplyLanguage();
  // Starts near the bottom right corner, 80 pixels from the right edge and 50 from the bottom. On
  // a 1920 x 1080 screen a 311 x 428 window goes to x = 1920 - 311 - 80 = 1529 and y = 1080 - 428
  // - 50 = 602. On a screen too small for that, the position stops at 0.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(qMax(0, area.width() - width() - 80), qMax(0, area.height() - height() - 50));
  }
  // The callbacks above and the tab widget must exist by now, because a connection may report
  // itself or deliver lines that use them. A failed connection is only logged: the window stays
  // usable and sending tries again.
  if (!ConnectToMasterPipe()) GF_Log(QStringLiteral("[TFmain.FormCreate] MasterPipe not connected"));
  GF_Log(QStringLiteral("[TFmain.FormCreate]"));
  // Polls every 500 ms and ends this process with code 0 once the main program is gone. With a pid
  // of 0 or less the watch never starts its timer.
  parentWatch_ = new TParentWatch(settings_.fatherPid, []() { GF_EndCompanionProcess(0); }, 500, this);
}

TFmain::~TFmain() = default;

// Ids may be written with or without spaces, so "123 456 789" and "123456789" have to compare
// equal when a message is tested for being our own.
QString TFmain::ownIdCompact() const { return RemoveSpaces(settings_.ownId); }

// The pipe is addressed by the main program's pid, so without a positive pid there is nothing to
// connect to and no attempt is made. Returns true only when Connect succeeded; a failure is logged
// with the pipe name.
bool TFmain::ConnectToMasterPipe() {
  if (settings_.fatherPid <= 0) return false;
  QString error;
  if (cmdPipeClient_->Connect(settings_.fatherPid, &error)) {
    GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] Connected "));
    return true;
  }
  GF_Log(QStringLiteral("[TFMain.ConnectToMasterPipe] Pipe ") + TMasterPipeClient::PipeName(settings_.fatherPid) +
         QStringLiteral(" connect EX: ") + error);
  return false;
}

// ---- rooms ----

std::pair<int, TRoomChat*> TFmain::GetRoomByKey(int key) const {
  // The returned pointer is borrowed from _rooms and dies when the room is erased.
  const auto it = _rooms.find(key);
  if (it == _rooms.end()) return {-1, nullptr};
  return {it->first, it->second.get()};
}

// Walks the rooms in ascending key order and returns the first match, so the shared room 0 wins
// over a host room that lists the same peer.
std::pair<int, TRoomChat*> TFmain::GetRoomByPeer(const QString& idPeer) const {
  for (const auto& [key, room] : _rooms)
    if (room->HasThisPartecipant(idPeer)) return {key, room.get()};
  return {-1, nullptr};
}

// Compares the key stored on each page, because a tab's position says nothing about its room. The
// index returned holds only until a tab is added or removed.
int TFmain::GetPageIndexByTag(int key) const {
  for (int i = 0; i < scGPPageControl_Chats->count(); ++i)
    if (keyOf(scGPPageControl_Chats->widget(i)) == key) return i;
  return -1;
}

int TFmain::GetPageIDFromPeer(const QString& idPeer) const {
  int found = -1;
  try {
    // The loop does not stop at the first hit, so with a peer in several rooms the tab of the
    // highest key is returned. A room that has no tab is passed over, and -1 means that no tab was
    // found.
    for (const auto& [key, room] : _rooms) {
      if (!room->HasThisPartecipant(idPeer)) continue;
      const int index = GetPageIndexByTag(key);
      if (index >= 0) found = index;
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TChatForm.GetPageIDFromPeer] : EX ") + QString::fromLocal8Bit(e.what()), true);
    return -1;
  }
  return found;
}

// An index outside the tab range gives a null page and so a null log, which callers must check
// for.
QTextEdit* TFmain::ChatLog(int tab) const {
  QWidget* page = scGPPageControl_Chats->widget(tab);
  if (!page) return nullptr;
  const QList<QTextEdit*> logs = page->findChildren<QTextEdit*>();
  return logs.isEmpty() ? nullptr : logs.last();
}

void TFmain::styleTabs() {
  QTabBar* bar = scGPPageControl_Chats->tabBar();
  // A single room needs no tab to choose from, so the bar is hidden until a second one is added.
  if (scGPPageControl_Chats->count() == 1) {
    bar->hide();
  } else {
    bar->show();
    bar->setStyleSheet(QStringLiteral("QTabBar { background: #F4430C; } QTabBar::tab { height: 30px; "
                                      "margin: 1px; padding-left: 15px; padding-right: 15px; background: white; }"));
  }
}

// Finds or creates the room, adds a tab if the room is new, then announces the peer. The room must
// be in _rooms and its page in the tab widget before the notice, since NotifyPeerJoinInRoom looks
// the tab up through both.
void TFmain::CreateNewChatRoom(const QString& idPeer, bool isHostRoom) {
  try {
    bool added = false;
    int key = -1;
    bool newTab = false;
    if (isHostRoom) {
      auto [found, room] = GetRoomByPeer(idPeer);
      if (!room) {
        // Counting up before use makes host keys start at 1 and leaves 0 to the shared room. The
        // counter is not lowered when a room closes, so a key is not handed out twice: after rooms
        // 1 and 2, closing 2 makes the next one 3.
        key = ++_counters;
        auto created = std::make_unique<TRoomChat>(TRoomType::RT_Host);
        added = created->InsertParticipant(idPeer);
        _rooms[key] = std::move(created);
        newTab = true;
      } else {
        key = found;
        added = room->InsertParticipant(idPeer);
      }
    } else {
      // All controllers share key 0. The first one creates the room and its tab, and later ones
      // only join the participants.
      key = 0;
      auto [found, room] = GetRoomByKey(0);
      if (!room) {
        auto created = std::make_unique<TRoomChat>(TRoomType::RT_Control);
        added = created->InsertParticipant(idPeer);
        _rooms[0] = std::move(created);
        newTab = true;
      } else {
        added = room->InsertParticipant(idPeer);
      }
    }
    if (newTab) {
      auto* page = new QWidget();
      page->setObjectName(isHostRoom ? QStringLiteral("P") + idPeer : QStringLiteral("P") + settings_.ownId);
      page->setProperty(kRoomKeyProperty, key);
      page->setAutoFillBackground(true);
      QPalette white = page->palette();
      white.setColor(QPalette::Window, Qt::white);
      page->setPalette(white);
      auto* pageLayout = new QVBoxLayout(page);
      pageLayout->setContentsMargins(10, 10, 10, 0);
      auto* log = new QTextEdit(page);
      log->setReadOnly(true);
      log->setFrameShape(QFrame::NoFrame);
      log->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      log->setProperty(kRoomKeyProperty, key);
      QFont f = log->font();
      f.setFamily(QStringLiteral("Roboto"));
      log->setFont(f);
      pageLayout->addWidget(log);
      const QString caption =
          isHostRoom ? FormatRemoteIdInThrees(idPeer) : LF_TradStr(QStringLiteral("Controls"));
      scGPPageControl_Chats->addTab(page, caption);
      styleTabs();
      GF_Log(QStringLiteral("[TChatForm.CreateNewChatRoom]: End Create Room"));
    }
    // Announced only when InsertParticipant reported an addition, so opening a room again for a
    // peer it already holds writes no second notice.
    if (added && PlatformOS().hasGraphicalSession()) NotifyPeerJoinInRoom(key, idPeer);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TChatForm.CreateNewChatRoom]: EX ") + QString::fromLocal8Bit(e.what()));
  }
}

void TFmain::RemovePeerFromChatRoom(const QString& idPeer) {
  try {
    auto [key, room] = GetRoomByPeer(idPeer);
    if (room) {
      room->RemoveParticipiant(idPeer);
      // The peer is already out of the room here, so the notice has to find its tab by key; a
      // lookup by peer would no longer lead to this room.
      if (!room->Participants().isEmpty()) {
        NotifyPeerLeftRoom(key, idPeer);
      } else {
        // Erasing destroys the room, so the room pointer must not be used after this. The key is a
        // copy and still serves to find the page.
        _rooms.erase(key);
        DeletePageWithTag(key);
      }
    }
    // Also reached when the peer was in no room, so a close request with no tabs left hides the
    // window in either case.
    if (scGPPageControl_Chats->count() == 0) hide();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TChatForm.RemovePeerFromChatRoom] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TFmain::DeletePageWithTag(int key) {
  for (int i = scGPPageControl_Chats->count() - 1; i >= 0; --i) {
    QWidget* page = scGPPageControl_Chats->widget(i);
    if (keyOf(page) != key) continue;
    GF_Log(QStringLiteral("[TChatForm.DeletePageWithTag] delete tab ") + QString::number(i));
    scGPPageControl_Chats->setCurrentIndex(i);
    scGPPageControl_Chats->removeTab(i);
    // removeTab only detaches the page and leaves it alive, so it is freed here together with its
    // log. The loop ends at once because the tab indexes have changed.
    delete page;
    return;
  }
}

void TFmain::NotifyPeerJoinInRoom(int key, const QString& idPeer) {
  Q_UNUSED(key);
  try {
    const int tab = GetPageIDFromPeer(idPeer);
    if (tab < 0) return;
    TChatMessage notice;
    notice.FTime = MorvaneClock::now();
    notice.FText = LF_TradStrParams(QStringLiteral("@1 has joined in chat"), {FormatRemoteIdInThrees(idPeer)});
    PutMessageIntoChatRoom(tab, notice, TChatMsgType::RTC_MSG_LOGIN);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TChatForm.NotifyPeerJoinInRoom] EX: ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TFmain::NotifyPeerLeftRoom(int key, const QString& idPeer) {
  const int tab = GetPageIndexByTag(key);
  if (tab < 0) {
    GF_Log(QStringLiteral("[TChatForm.NotifyPeerLeftRoom] no tab for room ") + QString::number(key));
    return;
  }
  TChatMessage notice;
  notice.FTime = MorvaneClock::now();
  notice.FText = LF_TradStrParams(QStringLiteral("@1 has left chat"), {FormatRemoteIdInThrees(idPeer)});
  PutMessageIntoChatRoom(tab, notice, TChatMsgType::RTC_MSG_LOGOUT);
}

// Writes one message at the end of a tab's log: a day separator if needed, a header if sender or
// minute text changed, then the text in the style of its type. The sender and time are remembered
// at the end, because the next header is decided against them.
void TFmain::PutMessageIntoChatRoom(int tab, const TChatMessage& message, TChatMsgType type) {
  QTextEdit* log = ChatLog(tab);
  if (!log) {
    GF_Log(QStringLiteral("[TFmain.PutMessageIntoChatRoom] cannot fiund chatLog "), true);
    return;
  }
  QTextCursor cursor(log->document());
  // Groups the paragraphs below into one edit, so the log is laid out once for the whole message.
  // It must be closed by endEditBlock.
  cursor.beginEditBlock();
  const QDateTime today = MorvaneClock::now();
  const QString dayFormat = QStringLiteral("dd/MM/yy");
  // Messages of today get no separator. One from another day gets a line with its weekday, day and
  // month, unless the log already contains that same line, so two messages from yesterday share
  // one separator.
  if (message.FTime.toString(dayFormat) != today.toString(dayFormat)) {
    const QString separator = QStringLiteral("_________  ") +
                              QLocale().toString(message.FTime, QStringLiteral("ddd d MMMM")) +
                              QStringLiteral("  _________");
    if (!log->toPlainText().contains(separator)) {
      appendBlock(cursor, separator, Qt::AlignHCenter, 11, Qt::black, false);
      appendBlock(cursor, QStringLiteral(" "), Qt::AlignHCenter, 11, Qt::black, false);
    }
  }
  const QString time = shortTime(message.FTime);
  // A new sender gets a full header, the same sender at another time gets the time alone, and the
  // same sender at the same time gets none. Our own messages at T1, T1 and T2 produce "me - T1 -
  // ", nothing, and " - T2 - ".
  auto header = [&](Qt::Alignment alignment) {
    if (message.FSenderPeer != _LastUser) {
      const bool mine = RemoveSpaces(message.FSenderPeer) == ownIdCompact();
      const QString text = mine ? QStringLiteral("me - ") + time + QStringLiteral(" - ")
                                : FormatRemoteIdInThrees(message.FSenderPeer) + QStringLiteral(" - ") + time +
                                      QStringLiteral(" -");
      appendBlock(cursor, text, alignment, 10, kGrey, false);
    } else if (time != _LastMSGTime) {
      appendBlock(cursor, QStringLiteral(" - ") + time + QStringLiteral(" - "), alignment, 10, kGrey, false);
    }
  };
  switch (type) {
    case TChatMsgType::RTC_MSG_SELF:
      header(Qt::AlignRight);
      appendBlock(cursor, message.FText, Qt::AlignRight, 13, Qt::black, false);
      break;
    case TChatMsgType::RTC_MSG_FRIEND:
      header(Qt::AlignLeft);
      appendBlock(cursor, message.FText, Qt::AlignLeft, 13, kAccent, true);
      break;
    case TChatMsgType::RTC_MSG_LOGIN:
    case TChatMsgType::RTC_MSG_LOGOUT: {
      const QColor color = type == TChatMsgType::RTC_MSG_LOGIN ? kLoginColor : kLogoutColor;
      // The empty paragraphs set the notice apart from the messages around it. In an empty log the
      // leading one vanishes, as appendBlock reuses the still empty first block for the text.
      appendBlock(cursor, QString(), Qt::AlignLeft, 11, color, false);
      appendBlock(cursor, time + QStringLiteral("   ") + message.FText, Qt::AlignLeft, 11, color, false);
      appendBlock(cursor, QString(), Qt::AlignLeft, 11, color, false);
      break;
    }
    default:
      break;
  }
  _LastMsgType = type;
  _LastUser = message.FSenderPeer;
  _LastMSGTime = time;
  cursor.endEditBlock();
  log->moveCursor(QTextCursor::End);
  log->ensureCursorVisible();
  // Only a peer's message asks for attention; our own text and the notices do not.
  if (type == TChatMsgType::RTC_MSG_FRIEND) FlashForm();
}

// ---- pipe ----

void TFmain::cmdPipeClientDataIn(const QByteArray& line) {
  // Handles one JSON line. A line that does not parse or has no command word is dropped silently,
  // and an unknown command matches none of the tests below. Exceptions are logged here so that a
  // bad message does not travel back into the pipe client.
  try {
    const auto message = MorvaneJson::parseObject(line);
    if (!message) return;
    const QString command = MorvaneJson::commandWord(*message);
    if (command.isEmpty()) return;
    auto is = [&command](const char* w) { return command == QLatin1String(w); };
    auto value = [&message](const char* key) { return MorvaneJson::text(*message, key); };
    if (is(P::kOpenChatRoom)) {
      const QString peer = value("peer");
      // A peer that already has a tab is left alone, so a repeated open request changes nothing.
      if (!peer.isEmpty() && GetPageIDFromPeer(peer) < 0)
        CreateNewChatRoom(peer, value("Ctype") == QLatin1String(P::kRoomHost));
    }
    if (is(P::kCloseChatRoom)) {
      const QString peer = value("peer");
      if (!peer.isEmpty()) RemovePeerFromChatRoom(peer);
    }
    if (is(P::kReceiveChatMsg)) {
      const Json* msgtopeer = MorvaneJson::member(*message, "msgtopeer");
      if (msgtopeer && msgtopeer->is_object()) {
        const TChatMessage received = GF_ChatMessageFromJson(*msgtopeer);
        int tab = GetPageIDFromPeer(received.FSenderPeer);
        // A message can arrive before any room was opened for its sender. The sender is then put
        // into the shared room 0, not a host room, and the tab is looked up again because it may
        // have just been created.
        if (tab < 0) {
          GF_Log(QStringLiteral("[TFmain.cmdPipeClientDataIn]GC_RECEIVECHATMSG SenderPeer CreateNewChatRoom ") +
                 received.FSenderPeer);
          CreateNewChatRoom(received.FSenderPeer, false);
          tab = GetPageIDFromPeer(received.FSenderPeer);
        }
        if (tab >= 0) {
          PutMessageIntoChatRoom(tab, received, TChatMsgType::RTC_MSG_FRIEND);
          BringAppToFront();
        }
      }
    }
    if (is(P::kViewChatRoom)) {
      const QString peer = value("idclient");
      const int tab = peer.isEmpty() ? -1 : GetPageIDFromPeer(peer);
      // Viewing never creates a room: an empty or unknown peer leaves the window as it is.
      if (tab >= 0) {
        scGPPageControl_Chats->setCurrentIndex(tab);
        BringAppToFront();
      }
    }
    if (is(P::kChangeLang)) {
      if (const Json* language = MorvaneJson::path(*message, "$.language")) {
        GV_SetCurrentLanguageName(MorvaneJson::text(language));
        ApplyLanguage();
      }
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.cmdPipeClientDataIn] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

bool TFmain::SendChatMSG(const TChatMessage& message) {
  // Connects on demand, and the state is then read again because the attempt may fail. False means
  // that the message was not handed to the pipe.
  if (!masterConnected_ || !cmdPipeClient_->IsConnected()) ConnectToMasterPipe();
  if (!cmdPipeClient_->IsConnected()) {
    GF_Log(QStringLiteral("[TFmain.SendChatMSG] MasterPipe not connected "), true);
    return false;
  }
  // The room is found through FReceiverPeer, so the caller must set it before each call. The
  // room's type goes into the message.
  auto [key, room] = GetRoomByPeer(message.FReceiverPeer);
  if (!room) {
    GF_Log(QStringLiteral("[TFmain.SendChatMSG] room not found ") + message.FReceiverPeer, true);
    return false;
  }
  try {
    Json out = MorvaneJson::command(QString::fromLatin1(P::kSendChatMsg));
    out["msgtopeer"] = GF_ChatMessageToJson(message, room->RoomType());
    return cmdPipeClient_->Send(out);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SendChatMSG] EX ") + QString::fromLocal8Bit(e.what()), true);
    return false;
  }
}

bool TFmain::SendMakeMeForeground() {
  if (!masterConnected_ || !cmdPipeClient_->IsConnected()) ConnectToMasterPipe();
  if (!cmdPipeClient_->IsConnected()) {
    GF_Log(QStringLiteral("[TFmain.SendMakeMeForeground] MasterPipe not connected "), true);
    return false;
  }
  Json message = MorvaneJson::command(QString::fromLatin1(P::kWakeUpMe));
  message["handle"] = MorvaneJson::toStd(GF_WindowHandleText(this));
  return cmdPipeClient_->Send(message);
}

void TFmain::SendMessageClick() {
  try {
    // Trimming is only for the test: a line of blanks is not sent, while other text keeps its
    // leading and trailing spaces.
    if (scGPPageControl_Chats->count() == 0 || scGPEdit_InputTyping->text().trimmed().isEmpty()) return;
    const int tab = scGPPageControl_Chats->currentIndex();
    auto [key, room] = GetRoomByKey(keyOf(scGPPageControl_Chats->widget(tab)));
    if (!room) return;
    TChatMessage message;
    message.FTime = MorvaneClock::now();
    message.FText = scGPEdit_InputTyping->text();
    message.FSenderPeer = settings_.ownId;
    message.FChatRoomInfo.FOwnerAdmin = settings_.ownId;
    message.FChatRoomInfo.FStartTime = MorvaneClock::now();
    message.FChatRoomInfo.setPeers(room->Participants());
    message.FDirection = QStringLiteral("outbound");
    // The local log is written once, before the loop, whatever the number of receivers. With our
    // own id and two peers in the room this gives one paragraph and two sends.
    PutMessageIntoChatRoom(tab, message, TChatMsgType::RTC_MSG_SELF);
    for (const QString& participant : room->Participants()) {
      if (participant == settings_.ownId) continue;
      message.FReceiverPeer = participant;
      SendChatMSG(message);
    }
    scGPEdit_InputTyping->clear();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TChatForm.scGPButton_SendMessageClick] errore: ") + QString::fromLocal8Bit(e.what()),
           true);
  }
}

// ---- window ----

void TFmain::BringAppToFront() {
  // Shows and restores the window locally first, then gives the main program its handle through
  // SendMakeMeForeground. minimized_ is maintained by changeEvent and covers a window still marked
  // as minimised after the first call.
  GF_ShowAndRaise(this);
  if (minimized_) showNormal();
  SendMakeMeForeground();
}

// Does nothing visible while the window is active; otherwise the alert lasts until the user
// activates it.
void TFmain::FlashForm() { QApplication::alert(this); }

// Closing only hides the window. Rooms, tabs and logs stay, and a later message or view request
// shows them again.
void TFmain::CloseButton_CFClick() { hide(); }

void TFmain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!scGPEdit_InputTyping->hasFocus()) scGPEdit_InputTyping->setFocus();
}

void TFmain::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::WindowStateChange) return;
  if (windowState() & Qt::WindowMinimized) {
    minimized_ = true;
    GF_Log(QStringLiteral("[TFmain.WMSize] SIZE_MINIMIZED"));
  } else {
    minimized_ = false;
    GF_Log(QStringLiteral("[TFmain.WMSize] SIZE_RESTORED"));
  }
}

void TFmain::SaveChatInToTXT() {
  try {
    const int tab = scGPPageControl_Chats->currentIndex();
    if (tab < 0) return;
    auto [key, room] = GetRoomByKey(keyOf(scGPPageControl_Chats->widget(tab)));
    if (!room) return;
    // Proposes CHAT_, the first participant's id and the date, without an extension. value(0)
    // gives an empty string for a room without participants, where indexing would be out of range.
    const QString proposed = QStringLiteral("CHAT_") + room->Participants().value(0) + u'_' +
                             MorvaneClock::now().toString(QStringLiteral("yyyy-MM-dd"));
    QTextEdit* log = ChatLog(tab);
    if (!log || !ChooseSaveFile) return;
    const QString fileName = ChooseSaveFile(proposed);
    // Cancelling has to return before the file is opened, because opening truncates it.
    if (fileName.isEmpty()) return;
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error(file.errorString().toStdString());
    const bool rich = fileName.endsWith(QStringLiteral(".rtf"), Qt::CaseInsensitive);
    const QByteArray bytes = GF_ChatFileBytes(log->toPlainText(), rich);
    // A short write counts as a failure too, and both this and a failed open end in the log entry
    // below.
    if (file.write(bytes) != bytes.size()) throw std::runtime_error(file.errorString().toStdString());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFmain.SaveChatInToTXT] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

QByteArray GF_ChatFileBytes(const QString& plainText, bool richText) {
  QString text = plainText;
  // Reduces Qt's own line and paragraph separators to a newline, the one break the loop below
  // turns into a paragraph.
  text.replace(QChar::LineSeparator, u'\n').replace(QChar::ParagraphSeparator, u'\n');
  if (!richText) return text.toUtf8();
  // A minimal document: each line a paragraph, every character outside ASCII as \uN?.
  QByteArray out = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Roboto;}}\\f0\\fs22 ";
  // Backslash and braces are RTF syntax and need a backslash in front. Control characters below 32
  // other than the newline are dropped.
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if (u == '\n') out += "\\par\r\n";
    else if (u == '\\' || u == '{' || u == '}') out += '\\' + QByteArray(1, char(u));
    else if (u >= 32 && u < 128) out += char(u);
    else if (u >= 128) out += "\\u" + QByteArray::number(qint16(u)) + '?';
  }
  // Ends the last paragraph and closes the group opened by the header string.
  out += "\\par\r\n}";
  return out;
}

}  // namespace Chat
