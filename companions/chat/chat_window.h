#pragma once
// The chat program's window (mrchat): one tab per chat room. On a controlled computer the
// controllers share one room (key 0, "Controls"); on a controlling computer each host reached
// through a desktop viewer has a room of its own (keys 1, 2, ...). The main program opens and
// closes rooms and hands over received messages; the window writes them with sender and time
// headers and day separators, and sends what the user types to every other participant.
//
// Everything runs on the user-interface thread; the chat has no threads of its own.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>

#include "companions/chat/chat_message.h"
#include "companions/common/companion_program.h"
#include "companions/common/companion_window.h"

class QLineEdit;
class QPushButton;
class QTabWidget;
class QTextEdit;
class TMasterPipeClient;
class TParentWatch;
class TTitleBar;

namespace Chat {

class TFmain : public TCompanionWindow {
 public:
  explicit TFmain(const TCompanionSettings& settings, QWidget* parent = nullptr);
  ~TFmain() override;

  bool ConnectToMasterPipe();
  void CreateNewChatRoom(const QString& idPeer, bool isHostRoom);
  void RemovePeerFromChatRoom(const QString& idPeer);
  void PutMessageIntoChatRoom(int tab, const TChatMessage& message, TChatMsgType type);
  void NotifyPeerJoinInRoom(int key, const QString& idPeer);
  void NotifyPeerLeftRoom(int key, const QString& idPeer);
  // (key, room); key -1 and no room when none.
  std::pair<int, TRoomChat*> GetRoomByKey(int key) const;
  std::pair<int, TRoomChat*> GetRoomByPeer(const QString& idPeer) const;
  int GetPageIDFromPeer(const QString& idPeer) const;
  int GetPageIndexByTag(int key) const;
  void DeletePageWithTag(int key);
  bool SendChatMSG(const TChatMessage& message);
  bool SendMakeMeForeground();
  void BringAppToFront();
  void FlashForm();
  void SaveChatInToTXT();
  void CloseButton_CFClick();
  // The send button (and Enter in the input field).
  void SendMessageClick();

  // One received line of the main program.
  void cmdPipeClientDataIn(const QByteArray& line);

  // Tests and the program.
  QTabWidget* PageControl() const { return scGPPageControl_Chats; }
  QLineEdit* InputField() const { return scGPEdit_InputTyping; }
  QTextEdit* ChatLog(int tab) const;
  TMasterPipeClient* PipeClient() const { return cmdPipeClient_; }
  bool Minimized() const { return minimized_; }
  int Counters() const { return _counters; }

  // The save dialog: the chosen file name, empty when cancelled. A name ending in ".rtf" is
  // written as rich text, any other as plain text.
  std::function<QString(const QString& proposedName)> ChooseSaveFile;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void styleTabs();
  QString ownIdCompact() const;

  int _counters = 0;
  QString _LastUser;
  QString _LastMSGTime;
  TChatMsgType _LastMsgType = TChatMsgType::RTC_MSG_NONE;
  std::map<int, std::unique_ptr<TRoomChat>> _rooms;
  bool minimized_ = false;
  bool masterConnected_ = false;

  TTitleBar* titleBar_ = nullptr;
  QPushButton* saveButton_ = nullptr;
  QTabWidget* scGPPageControl_Chats = nullptr;
  QLineEdit* scGPEdit_InputTyping = nullptr;
  QPushButton* scGPButton_SendMessage = nullptr;
  TMasterPipeClient* cmdPipeClient_ = nullptr;
  TParentWatch* parentWatch_ = nullptr;
};

// The text of a saved chat: the log's lines as plain text, or as a minimal rich-text document
// when the file is an ".rtf".
QByteArray GF_ChatFileBytes(const QString& plainText, bool richText);

}  // namespace Chat
