#pragma once
// The viewer window's connection-information line: who the host is (description,
// organisation, addresses, system), how long the session has run at what frame rate, and how
// long the recording has run. The texts are built here; TConnectionInfoBar shows them.
//
// Thread: the bar is a widget of the user-interface thread; the text builders are pure.

#include <QLabel>
#include <QString>
#include <QWidget>
#include <functional>

#include "engine/core/viewer_status.h"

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

// The state of the link to the host, as the status image shows it: grey before any session,
// amber while the link is being made (or made again), green once the host has answered over
// it, red when it is broken.
enum class TLinkState { Idle, Connecting, Answered, Broken };
// The state for a status of the viewer control; hostAnswered: the host answered since the
// viewer last reached Connected.
TLinkState GF_LinkStateFor(ViewerStatus status, bool hostAnswered);

// The connection-status image: a coloured dot; a double click asks for the statistics.
class TConnectionStatusImage : public QLabel {
 public:
  explicit TConnectionStatusImage(QWidget* parent);
  void SetState(TLinkState state);
  TLinkState State() const { return state_; }
  static QColor ColourOf(TLinkState state);
  std::function<void()> OnDoubleClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TLinkState state_ = TLinkState::Idle;
};

class TConnectionInfoBar : public QWidget {
 public:
  explicit TConnectionInfoBar(QWidget* parent);
  // The recording label takes no room while its text is empty.
  void Show(const QString& connectionInfo, const QString& sessionInfo, const QString& recordingInfo);
  QLabel* InfoConnection() const { return info_; }
  QLabel* SessionCount() const { return session_; }
  QLabel* RegInfo() const { return recording_; }
  TConnectionStatusImage* StatusImage() const { return status_; }

 private:
  QLabel* info_;
  QLabel* session_;
  QLabel* recording_;
  TConnectionStatusImage* status_;
};
