#pragma once
// TWindowUpdateFlow: the update of the program from the main window. It asks the cloud for
// the published version and shows it on the about page, downloads, checks and unpacks the
// published package (with the page's progress, or silently when the gateway or a controller
// asked for the update), and starts the updater the package carries; when the updater does
// not start the program starts again, so that it rejoins the gateway.
//
// It keeps what one update needs from the version check to the updater's start: the
// published version's record, link and checksum, and the unpacked package's path.
//
// Threads: everything runs on the user-interface thread (the gateway's requests reach it
// through the window's connection port, one step after the other), so the state needs no
// lock; the version query runs on a thread of its own, waited for while events run. A second
// run while one is going is refused.
//
// The flow is a part of the window (TPrimaryForm owns it and forwards its update operations
// here); it draws on the about page's widgets through it.

#include <QString>

#include "foundation/process_helpers.h"

class TPrimaryForm;

class TWindowUpdateFlow {
 public:
  explicit TWindowUpdateFlow(TPrimaryForm& form) : form_(form) {}
  TWindowUpdateFlow(const TWindowUpdateFlow&) = delete;
  TWindowUpdateFlow& operator=(const TWindowUpdateFlow&) = delete;

  // The about page's version check: the published version asked for (unless its button
  // already shows), then compared with the running one.
  void CheckForUpdate();
  // The about page's update button: the download and unpacking, or, once unpacked, the relaunch.
  void scGPButton_UpdateClick();
  // "New version": the about page (a rebranded build opens the account site first, once a day).
  void scGPButton_DoUpdateClick();
  // Downloads, checks and unpacks the published package; true when the updater is ready. A
  // second run while one is going is refused (false).
  bool RunAutoUpdate(bool Silent);
  // True when the updater started.
  bool StartUpdaterProgram();
  // The updater, or, when it does not start, the program started again to rejoin.
  void StartUpdaterOrRejoin();
  // The published version asked again: its record, link and checksum become the flow's.
  void RefreshPublishedVersion();
  // The generated password kept for the new program, the gateway left, then the updater.
  void LeaveAndStartUpdater();
  void ShowUpdateStatus(const QString& Text);
  // The about page back to "up to date" (the beta channel switched off).
  void updateAboutPageResetAfterBeta();
  // "Version a.b.c.d (dd/mm/yyyy)" and the availability text of a published version.
  static QString VersionText(const CT_ProgramVersionInfo& info);
  static QString AvailabilityText(const CT_ProgramVersionInfo& info);

  QString _linkUpdate;  // the package's link
  QString _NewVersion;  // the published version number
  QString _sDestFile;   // the downloaded package (its folder holds the unpacked updater)
  bool _bUpdateError = false;

 private:
  TPrimaryForm& form_;
  CT_ProgramVersionInfo lastVersionInfo_;
  QString lastVersionSha256_;
  bool updateRunning_ = false;
  QString rememberedLoginDate_;  // "New version" of a rebranded build: once per 24 h
};
