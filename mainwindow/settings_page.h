#pragma once
// TSettingsPage: the options page of the main window as a whole. It fills the page from the
// stores (and the process-wide copies of the settings from the page), saves it with "Save
// all", keeps the bookkeeping of what the user changed since (whether anything changed,
// whether the gateway must hear of it, whether the link must be made again), stores at once
// the switches that need no save, hands the stored proxy to the gateway link, and fills the
// language, video-quality and server lists.
//
// It keeps whether program code is filling the page: the switches that store at once, and
// those that start something (the service, two-factor, the saved accounts), do nothing while
// it does. A change handler of a plain control still marks the page, so a fill that must not
// count as the user's change keeps the pending marks as they were (TFillQuietly).
//
// Threads: everything runs on the user-interface thread (the connection controller reaches
// the page through the window's connection port, which lives there too), so the state needs
// no lock.
//
// The page is a part of the window (TPrimaryForm owns it and forwards its settings
// operations here); the widgets of the page, the password pairs among them, stay the
// window's.

#include <QString>
#include <QStringList>

#include "mainwindow/main_window_ports.h"

class QWidget;
class TPrimaryForm;

class TSettingsPage {
 public:
  explicit TSettingsPage(TPrimaryForm& form) : form_(form) {}
  TSettingsPage(const TSettingsPage&) = delete;
  TSettingsPage& operator=(const TSettingsPage&) = delete;

  // Wires the page's controls: the change bookkeeping, the password pairs, the switches that
  // enable their panel or store at once, the lists and "Save all".
  void connectHandlers();

  // The page from the stores (the pending marks cleared).
  void SetAllSettingsFields(const QString& Caller);
  // The stored proxy given to the gateway link before its first connection.
  void ApplyStoredProxy();
  // The process-wide copies of the settings, from the stores.
  void LoadCustomProgramSettings();
  void LoadOperatorRecordingSettings();
  // Writes the page to the stores.
  void SalvaOpzioni();
  // "Save all": the save, then the gateway told or joined again as the changes require.
  void scGPCharGlyphButton_SaveAllSettingsClick();
  // This computer's ID and guid into the store of its installation mode.
  void SaveIDAndGuidRemote();
  // Leaving the page with changes not saved: asked once per run; true when the page may be
  // left (the page then shows the stored settings again).
  bool ConfirmLeave();

  void SetSettingsModified() { _modified = true; }
  void SetShouldSendModify() { _SouldSendModify = true; }
  void SetShouldChangeServer() { _ShouldChangeServer = true; }

  void CreateLangMenu();
  void CreateSpeedMenu();
  void scGPComboBox_LanguageChange();
  void scGPComboBox_SpeedSetTuningChange();
  void scGPComboBox_ConnectionServerChange();
  // The server entries: "Automatic" and one per regional gateway (caption = host + region).
  static QStringList ServerEntryCaptions();

  // Program code is filling the page.
  bool Loading() const { return loadingSettings_; }
  void SetLoading(bool on) { loadingSettings_ = on; }

  // Program code sets controls of the page for as long as it lives; the loading state before
  // it comes back at its end, and with keepPending the pending marks too.
  class TFillQuietly {
   public:
    explicit TFillQuietly(TSettingsPage& page, bool keepPending = false);
    ~TFillQuietly();
    TFillQuietly(const TFillQuietly&) = delete;
    TFillQuietly& operator=(const TFillQuietly&) = delete;

   private:
    TSettingsPage& page_;
    const bool wasLoading_;
    const bool keepPending_;
    const bool modified_;
    const bool sendModify_;
    const bool changeServer_;
  };

  // Changed since the page was filled or saved; the gateway must hear of it; the link must be
  // made again.
  bool _modified = false;
  bool _SouldSendModify = false;
  bool _ShouldChangeServer = false;
  // The user chose to stay on the page with changes not saved: not asked again this run.
  bool _donotcheckagain = false;

 private:
  void setGroupEnabled(QWidget* panel, bool enabled, const QString& skipName);
  void updateSaveAllEnabled();
  void applyProxyToGateway(const TGatewayProxy& proxy);
  // The proxy the stores name (automatic: the pipe bridge's, else the last one it found);
  // logs "[caller] Proxy auto|manual host port". Disabled when it names no host.
  TGatewayProxy readStoredProxy(const char* caller, bool* autoDetect = nullptr);
  void fillRestrictedList(const QStringList& list);
  QStringList restrictedList() const;
  // The steps of the save that touch the secrets, the impersonation account and the list of
  // IDs and addresses that may connect.
  void saveSecuritySteps();
  void saveImpersonationStep();
  void saveRestrictedListStep();

  TPrimaryForm& form_;
  bool loadingSettings_ = false;
};
