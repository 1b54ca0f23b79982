#pragma once
// TForm_InviteToSession: inviting other computers to connect to this one. The user types one
// or more IDs (separated by commas), a note, how long the invitation stays valid and the
// rights the invited user gets; Send hands it to the connection controller, which enciphers
// the code and sends it to each ID.

#include <QString>
#include <QStringList>

#include "mainwindow/dialogs/styled_dialog.h"

class IRemoteMainForm;
class IUserPrompt;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

inline constexpr int kInviteIdsMaxLength = 49;
inline constexpr int kInviteNoteMaxLength = 250;

// One entry of the validity list: the number and its English unit, which the receiver reads.
struct TInviteValidity {
  int number;
  const char* unit;  // "minutes", "hours", "days"
  // "10 minutes": what goes to the controller, whatever the language shown.
  QString Untranslated() const;
};
// The ten entries, in the order shown (the first is chosen at start).
const QList<TInviteValidity>& MW_InviteValidities();

class TForm_InviteToSession : public TStyledDialog {
 public:
  // fmain: the window that sends (weak: the window outlives the dialog). prompt: where the
  // warning goes (the real boxes when null).
  TForm_InviteToSession(QWidget* owner, IRemoteMainForm* fmain, IUserPrompt* prompt = nullptr);

  // In: the defaults from the incoming-connection settings; out: what the user chose.
  bool _allowFileSharing = true;
  bool _allowOnlyVieving = false;
  bool _shareClipboard = true;
  bool _NeedApprovation = false;

  QLineEdit* scGPEdit_ToClientID = nullptr;
  QPlainTextEdit* scGPMemo_InvitationNote = nullptr;
  QComboBox* scGPComboBox_Validity = nullptr;
  QCheckBox* scCheckBox_AllowRemoteControl = nullptr;
  QCheckBox* scGPToggleSwitch_ShareClipboard = nullptr;
  QCheckBox* scGPToggleSwitch_allowFileSharing = nullptr;
  QCheckBox* scGPToggleSwitch_requireConfirmInConn = nullptr;
  QPushButton* btnSendInvite = nullptr;
  QPushButton* btnAnnulla = nullptr;

  void FormShow();
  void scGPEdit_ToClientIDExit();
  void CheckSendEnabled();
  void btnSendInviteClick();

  // The IDs of the box, blanks removed (empty parts kept, so a trailing comma fails the check).
  static QStringList SplitIds(const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  IRemoteMainForm* _fmain;
  IUserPrompt* prompt_;
};
