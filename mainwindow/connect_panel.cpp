// The "Control remote computer" panel of the home page and the other ways a user starts a
// session from the main window: the CONNECT button with its checks, the keys of the ID and
// password boxes, connecting a computer of the address book (with its lock), connection
// strings and invitation codes. Each entry point checks what the user gave and hands over
// to the connection controller, which owns the gateway checks, the host look-up and the
// session's start; nothing here talks to the network.

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>

#include "cloud/address_book_model.h"
#include "cloud/cloud_globals.h"
#include "foundation/connection_codes.h"
#include "foundation/console_url.h"
#include "foundation/crypto_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/gui_thread.h"
#include "foundation/identity.h"
#include "foundation/inbox_commands.h"
#include "foundation/language.h"
#include "foundation/notification_helpers.h"
#include "foundation/rebranding.h"
#include "foundation/remote_id_rules.h"
#include "foundation/startup_helpers.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/connect_password_dialog.h"
#include "mainwindow/dialogs/styled_dialog.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/invitation_dialog.h"
#include "mainwindow/primary_form.h"

namespace {

// A box's prompt in the default colour, or in the accent colour for a refusal.
void setPrompt(QLineEdit* edit, const QString& text, bool error) {
  edit->setPlaceholderText(text);
  QPalette p = edit->palette();
  p.setColor(QPalette::PlaceholderText, error ? MorvaneColours::kAccent
                                              : QApplication::palette(edit).color(QPalette::PlaceholderText));
  edit->setPalette(p);
}

// The glyph of the ID box's history button: a clock face.
QIcon historyGlyph() {
  QPixmap pixmap(18, 18);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1.6));
  p.drawEllipse(QRectF(2, 2, 14, 14));
  p.drawLine(QPointF(9, 9), QPointF(9, 4.5));
  p.drawLine(QPointF(9, 9), QPointF(12, 10.5));
  return QIcon(pixmap);
}

QString userSetting(const char* key) {
  return GV_UserDB ? GV_UserDB->GetConfigValueS(QString::fromLatin1(key)) : QString();
}

}  // namespace

void TPrimaryForm::WireConnectPanel() {
  // The ID box's right button opens the history.
  QAction* history = ed_IDTargetHost->addAction(historyGlyph(), QLineEdit::TrailingPosition);
  history->setObjectName(QStringLiteral("ed_IDTargetHost_RightButton"));
  history->setToolTip(LF_TradStr(QStringLiteral("History")));
  QObject::connect(history, &QAction::triggered, this, [this] { ed_IDTargetHostRightButtonClick(); });
  // Enter in the ID box hands over at once: the controller checks the ID and reads the
  // password box itself.
  QObject::connect(ed_IDTargetHost, &QLineEdit::returnPressed, this, [this] {
    ConnectToHost(QString(), QString(), QStringLiteral("0"), QString(), QString(), QString(), QString(), QString());
  });
  QObject::connect(scGPPasswordEdit_HomeConnect, &QLineEdit::returnPressed, this, [this] { BT_connettiClick(); });
  auto* invite = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), ed_IDTargetHost);
  invite->setContext(Qt::WidgetShortcut);
  QObject::connect(invite, &QShortcut::activated, this, [this] { InviteTypedId(); });
  QObject::connect(scGPCharGlyphButton_MakeInvite, &QPushButton::clicked, this,
                   [this] { scGPCharGlyphButton_MakeInviteClick(); });
  QObject::connect(scGPCharGlyphButton_BadgeInvite, &QPushButton::clicked, this,
                   [this] { scGPCharGlyphButton_BadgeInviteClick(); });
  QObject::connect(scGPCharGlyphButton_CopyId, &QPushButton::clicked, this, [this] { scGPCharGlyphButton_CopyIdClick(); });
  // The inbox's "connect with this invitation" arrives on the pipe's thread.
  QPointer<TPrimaryForm> self(this);
  GF_SetInboxConnectHook([self](const QString& code, const QString& hashed, const QString& files,
                                const QString& viewOnly, const QString& clipboard, const QString& approval) {
    if (!self) return;
    runOnGuiThreadQueued(self.data(), [self, code, hashed, files, viewOnly, clipboard, approval] {
      if (self) self->ConnectionWithInviteCODE(code, hashed, files, viewOnly, clipboard, approval);
    });
  });
}

void TPrimaryForm::BT_connettiClick() {
  try {
    setPrompt(ed_IDTargetHost, LF_TradStr(QStringLiteral("Destination ID")), false);
    setPrompt(scGPPasswordEdit_HomeConnect, LF_TradStr(QStringLiteral("Password")), false);
    scGPLabel_WrongIdFormat->clear();

    const QString typed = ed_IDTargetHost->text();
    if (GF_IsValidScrambledConnString(typed.trimmed())) {
      // The controller takes the string from the box.
      ConnectionWithConnectCODE(QString(), QStringLiteral("0"), QString());
      return;
    }
    if (!GF_IsValidRemoteID(typed)) {
      ed_IDTargetHost->clear();
      setPrompt(ed_IDTargetHost, LF_TradStr(QStringLiteral("Wrong ID")), true);
      return;
    }
    const QString id = RemoveSpaces(typed);
    if (IsControlledByHost(id)) {
      scGPLabel_WrongIdFormat->setText(
          LF_TradStr(QStringLiteral("Unable to connect due to the remote client is connected to you to control")));
      return;
    }

    QString remembered;
    if (!scGPPasswordEdit_HomeConnect->text().trimmed().isEmpty()) {
      if (!GF_CheckMinLength(scGPPasswordEdit_HomeConnect->text())) {
        scGPPasswordEdit_HomeConnect->clear();
        setPrompt(scGPPasswordEdit_HomeConnect, LF_TradStr(QStringLiteral("At least 4 chars long")), true);
        scGPPasswordEdit_HomeConnect->setFocus();
        return;
      }
    } else {
      // A console link or another instance left a password (already a digest) for this
      // connection: used once.
      const TPendingConnect pending = GF_PendingConnect();
      if (!pending.password.isEmpty()) {
        SetLastHostPwd(id, pending.password, QStringLiteral("1"));
        GF_SetPendingConnect(pending.id, QString());
        GF_Log(QStringLiteral("[TPrimaryForm.BT_connettiClick] im connectiog to HOST: ") + id);
      }
      remembered = GetLastHostPwd(id);
      if (remembered.isEmpty()) {
        setPrompt(scGPPasswordEdit_HomeConnect, LF_TradStr(QStringLiteral("Password not set")), true);
        scGPPasswordEdit_HomeConnect->setFocus();
        return;
      }
    }
    if (!remembered.isEmpty())
      ConnectToHost(id, remembered, QStringLiteral("1"), QString(), QString(), QString(), QString(), QString());
    else
      ConnectToHost(QString(), QString(), QStringLiteral("0"), QString(), QString(), QString(), QString(), QString());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.BT_connettiClick] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TPrimaryForm::ed_IDTargetHostRightButtonClick() { ShowPage(Page_Cronologia); }

void TPrimaryForm::scGPCharGlyphButton_ControlloRemotoClick() {
  // The login form lives on the home page, so "Remote control" is also the way back from it.
  ShowPage(Page_Home);
  // Staying on the options page (unsaved settings kept) keeps its width as well.
  if (PGV_Main->currentWidget() != Page_Home) return;
  scGPPageViewer_Login->setCurrentWidget(scGPPageViewerPage_Anonymous);
  scGPPageViewer_Connection->setCurrentWidget(scGPPageViewerPage_ConnectTo);
  scGPCharGlyphButton_ControlloRemoto->setChecked(true);
  if (width() < createdWidth_) return;
  GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_ControlloRemotoClick] width ") + QString::number(width()));
  if (!GF_State()->GV_bIsRebranded || !GF_RebrandingCompactWindow()) return;
  HalveWindowWidth();
  GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_ControlloRemotoClick] new width ") +
         QString::number(width()));
}

void TPrimaryForm::HalveWindowWidth() {
  const int narrow = width() / 2;
  // The full window's lower limit would keep the compact one from narrowing at all.
  if (minimumWidth() > narrow) setMinimumWidth(narrow);
  resize(narrow, height());
  // "Run as an administrator" ends 5 pixels from the narrow window's right edge (the top bar
  // spans the whole window; it is the bar's last button).
  if (QLayout* bar = scGPPanel_TopBar->layout()) {
    QMargins m = bar->contentsMargins();
    m.setRight(5);
    bar->setContentsMargins(m);
  }
}

bool TPrimaryForm::IsControlledByHost(const QString& id) {
  std::lock_guard<std::mutex> lock(_CS);
  return _ControlConnected.contains(RemoveSpaces(id));
}

void TPrimaryForm::SetLastHostPwd(const QString& hostid, const QString& password, const QString& hashed) {
  gateway_->SetLastHostPwd(RemoveSpaces(hostid), password, hashed);
}

void TPrimaryForm::ConnectFromCloudComputer(const QString& id) {
  try {
    TComputerRef computer;
    if (addressBook_) {
      for (const TComputerRef& c : addressBook_->computers2_0)
        if (c && c->Fid_computer == id) {
          computer = c;
          break;
        }
    }
    if (!computer) return;
    if (computer->Fis_host_connected != 1) {
      prompt().ShowWarning(LF_TradStr(QStringLiteral("Not connected")),
                           LF_TradStr(QStringLiteral("Selected computer is not connected")));
      return;
    }
    const QString remoteId = RemoveSpaces(computer->Fid_remote);
    ed_IDTargetHost->setText(FormatRemoteIdInThrees(remoteId));
    if (computer->Fis_protected == 1) {
      const QString typed = AskHostPassword(LF_TradStr(QStringLiteral("Computer is password protected")),
                                            LF_TradStr(QStringLiteral("Enter the password to unlock the computer")))
                                .trimmed();
      if (typed.isEmpty()) return;
      const QString& stored = computer->Fcustom_password;
      const QString digest = stored.size() > 32 ? SHA256Hex(typed) : MD5Hex(typed);
      if (digest.compare(stored, Qt::CaseInsensitive) != 0) {
        prompt().ShowWarning(LF_TradStr(QStringLiteral("Warning")), LF_TradStr(QStringLiteral("Wrong Password")));
        return;
      }
    }
    GV_NewConnectionParam.isOnBook = true;
    GV_NewConnectionParam.IdTHost = remoteId;
    ConnectToHost(remoteId, computer->Fpassword_remote, QStringLiteral("1"), QString(), QString(), QString(), QString(),
                  QString());
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.ConnectFromCloudComputer] EX ") + QString::fromLocal8Bit(e.what()), true);
  }
}

QString TPrimaryForm::AskHostPassword(const QString& title, const QString& label) {
  if (env_.prompt) {
    const TPasswordAnswer answer = prompt().AskPassword(title);
    return answer.accepted ? answer.text : QString();
  }
  TFRM_REQUEST_PASSWORD dialog(this);
  if (!title.isEmpty()) dialog.SetTitleText(title);
  if (!label.isEmpty()) dialog.MessageLabel->setText(label);
  dialog.exec();
  return dialog._pwd;
}

void TPrimaryForm::InviteTypedId() {
  const QString typed = ed_IDTargetHost->text().trimmed();
  if (!GF_IsValidRemoteID(typed)) return;
  gateway_->AskAndSendInviteToConnect(RemoveSpaces(typed));
}

void TPrimaryForm::ConnectionWithConnectCODE(const QString& code, const QString& hashed, const QString& sender) {
  gateway_->ConnectionWithConnectCODE(code, hashed, sender);
}

void TPrimaryForm::ConnectionWithInviteCODE(const QString& code, const QString& hashed_password,
                                            const QString& AllowFileSharing, const QString& AllowOnlyVieving,
                                            const QString& ShareClipboard, const QString& NeedApprovation) {
  gateway_->ConnectionWithInviteCODE(code, hashed_password, AllowFileSharing, AllowOnlyVieving, ShareClipboard,
                                     NeedApprovation);
}

void TPrimaryForm::scGPCharGlyphButton_MakeInviteClick() {
  try {
    delete inviteDialog_.data();
    auto* dialog = new TForm_InviteToSession(this, this, &prompt());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    inviteDialog_ = dialog;
    // The invited user gets what this computer grants an incoming connection.
    dialog->_allowFileSharing = userSetting("ShareFiles") != QLatin1String("0");
    dialog->_allowOnlyVieving = userSetting("AllowOnlyViewing") == QLatin1String("1");
    dialog->_shareClipboard = userSetting("NotShareClipboardd") == QLatin1String("0");
    dialog->_NeedApprovation = userSetting("NeedAuthToConn") == QLatin1String("1");
    if (onInviteDialog) onInviteDialog(dialog);
    dialog->exec();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_MakeInviteClick] EX ") + QString::fromLocal8Bit(e.what()),
           true);
  }
}

void TPrimaryForm::scGPCharGlyphButton_BadgeInviteClick() { gateway_->OpenInbox(); }

void TPrimaryForm::scGPCharGlyphButton_CopyIdClick() {
  try {
    GF_WriteTXTToClipoard(RemoveSpaces(GV_IDRemote()));
    GF_ShowTrayIconBalloon(GF_GetProductName() + QLatin1Char(' ') + GF_State()->GV_ProgramVersionText,
                           LF_TradStr(QStringLiteral("ID copied into clipboard")), 0, QStringLiteral("bi_none"));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.scGPCharGlyphButton_CopyIdClick] error ") + QString::fromLocal8Bit(e.what()),
           true);
  }
}
