#pragma once
// TFMessageConnectionInProgress: the "connection in progress" window an outgoing attempt
// shows while it waits for the host. The attempt (the connection controller) gives it its
// title and text once a second (the elapsed time and the host) and closes it when it ends;
// the user ends the attempt here with "Abort" (or by closing the window, or Escape).
//
// It is modal on the main window only: the main window takes no input while it is up, but
// prompts of the host side (an incoming connection) stay usable.
//
// User-interface thread only.

#include <QString>
#include <functional>

#include "mainwindow/dialogs/styled_dialog.h"

class QLabel;
class QPushButton;

class TFMessageConnectionInProgress : public TStyledDialog {
 public:
  explicit TFMessageConnectionInProgress(QWidget* parent);

  // The host the attempt waits for (the ID without blanks).
  QString _HostID;
  QLabel* IncomingMessageLabel = nullptr;
  QPushButton* btnAnnulla = nullptr;
  // Raised once, when the user ends the attempt from this window; never when the attempt
  // closes the window itself.
  std::function<void()> OnAbort;

  // The texts of the current second.
  void UpdateMSG(const QString& title, const QString& text);
  // The attempt ended (answered, failed or aborted): the window goes without raising OnAbort.
  void CloseByAttempt();
  void btnAnnullaClick();

 protected:
  // Escape and the window's close button end the attempt as "Abort" does: a window that went
  // away while its attempt ran on would leave the user nothing to stop it with.
  void reject() override;

 private:
  bool ended_ = false;
};
