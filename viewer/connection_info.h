#pragma once
// The viewer window's connection-information line: who the host is (description,
// organisation, addresses, system), how long the session has run at what frame rate, and how
// long the recording has run. The texts are built here; TConnectionInfoBar shows them.
//
// Thread: the bar is a widget of the user-interface thread; the text builders are pure.

#include <QString>
#include <QWidget>

class QLabel;
class THostPC;

// "01h 02' 05'' (25 fps)": hours only when there are any, two digits each; without the frame
// rate when withFps is false (the recording duration).
QString GF_ConnectionDurationText(int seconds, int fps, bool withFps);
// The host description line: description " / " organisation, " - " when the system's version
// number is known, the addresses in parentheses, the full system name.
QString GF_CreateConnectionInfo(const THostPC& host);
// label + ": " + info; empty when info is empty.
QString GF_CreateSessionDurationInfo(const QString& label, const QString& info);

class TConnectionInfoBar : public QWidget {
 public:
  explicit TConnectionInfoBar(QWidget* parent);
  // The recording label takes no room while its text is empty.
  void Show(const QString& connectionInfo, const QString& sessionInfo, const QString& recordingInfo);
  QLabel* InfoConnection() const { return info_; }
  QLabel* SessionCount() const { return session_; }
  QLabel* RegInfo() const { return recording_; }

 private:
  QLabel* info_;
  QLabel* session_;
  QLabel* recording_;
};
