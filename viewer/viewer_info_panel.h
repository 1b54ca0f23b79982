#pragma once
// The viewer window's information panel: one button per monitor of the host (switching the
// streamed monitor), the host's screen resolutions, the video quality of the stream, the
// host's program version, the connection line and the advice to update an old host.
// Monitor and resolution lists come from the host through the viewer control's events; every
// choice the user makes goes back through the control's senders. Lists filled or selected by
// code send nothing.
//
// The controls carry the form's names and English texts, so the language files translate
// them by name. Thread: the user-interface thread only (the window queues the control's
// events here).

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "engine/session/mrtc_interfaces.h"

class QComboBox;
class QFrame;
class QLabel;
class QToolButton;
class QWidget;
class TMRTCWinViewer;

class TViewerInfoPanel : public QObject {
 public:
  // Hosts newer than this choose among the three qualities; older ones only show theirs.
  static constexpr int kQualityChoiceVersion = 40701001;
  static constexpr int kOldHostVersion = 40301001;
  static constexpr int kSingleMonitorPanelWidth = 10;
  static constexpr int kMonitorButtonWidth = 31;
  static constexpr int kMonitorButtonHeight = 32;
  static constexpr int kMonitorButtonGap = 12;
  // The panel is (button width + gap) per monitor in one row, and an X window is at most
  // 32767 pixels wide: more buttons than that row holds could not be shown or pressed. A host
  // may announce any count; the buttons stop here.
  static constexpr int kMaxWindowWidth = 32767;
  static constexpr int kMaxMonitorButtons = kMaxWindowWidth / (kMonitorButtonWidth + kMonitorButtonGap);

  struct THooks {
    std::function<TMRTCWinViewer*()> viewer;
    std::function<QString()> deviceType;     // the remote device type ("PC", "MAC", "ADR", "IOS")
    std::function<int()> sessionQuality;     // 1, 2 or 3; 0 when none was given
    std::function<QString()> remoteId;
    std::function<QWidget*(const QString& name)> control;  // the toolbar's buttons, by name
    std::function<QString()> connectionInfo;  // the connection line
    // A question box: true on Yes.
    std::function<bool(const QString& title, const QString& text)> ask;
  };

  TViewerInfoPanel(QWidget* form, THooks hooks);

  QFrame* Container() const { return container_; }
  QFrame* MonitorPanel() const { return monitorPanel_; }
  QComboBox* Resolutions() const { return resolutions_; }
  QComboBox* Quality() const { return quality_; }
  QLabel* SpeedType() const { return speedType_; }
  QLabel* VersionLabel() const { return versionLabel_; }
  QLabel* InfoLabel() const { return infoLabel_; }
  QLabel* AdviceLabel() const { return adviceLabel_; }
  bool ReceivingResolutions() const { return ReceivingResolutions_; }

  // Monitors.
  void RTCViewerReceiveMonitorsInfo(int NumMonitors, int ActiveMonitor);
  void ActivateMultimonitorButtons(int NumMonitors, int ActiveMonitor);
  QToolButton* CreateMonitorButton(int Number);
  void ChangMonitorWithButton(QToolButton* Sender);
  // Resolutions.
  void RTCViewerReceiveMonitorResolution(const TMRTCScreenResolutions& ScreenSettings);
  void RTCViewerChangeMonitorResolution(int Width, int Height);
  void scGPComboBox_ChangeResolutionsChange(int index);
  static QString ResolutionCaption(const QString& width, const QString& height);
  // Video quality.
  void SetupQualityChoice();
  void scGPComboBox_connectionQualityChange(int index);
  // The host's description is known (or known again).
  void UpdateHostInterface();
  // Whether the viewer advises updating the host: a "PC" host of an old or unknown version.
  static bool AdviceToUpdateHost(const QString& deviceType, int VersionRemote);

 private:
  TMRTCWinViewer* viewer() const { return hooks_.viewer ? hooks_.viewer() : nullptr; }
  QString device() const { return hooks_.deviceType ? hooks_.deviceType() : QString(); }
  void setHint(const char* name, const QString& hint);

  QWidget* form_;
  THooks hooks_;
  QFrame* container_ = nullptr;
  QFrame* monitorPanel_ = nullptr;
  QFrame* resolutionPanel_ = nullptr;
  QComboBox* resolutions_ = nullptr;
  QComboBox* quality_ = nullptr;
  QLabel* speedType_ = nullptr;
  QLabel* versionLabel_ = nullptr;
  QLabel* infoLabel_ = nullptr;
  QLabel* adviceLabel_ = nullptr;
  bool ReceivingResolutions_ = false;
  bool fillingQuality_ = false;
  // The monitor buttons made so far, in number order (they are never removed), so a button
  // is found and placed by bisection instead of a walk over all the others.
  struct TMonitorButton {
    int number = 0;
    QToolButton* button = nullptr;
  };
  std::vector<TMonitorButton> monitorButtons_;
};
