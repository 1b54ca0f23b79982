#pragma once
// The host's local input lock on an X server through XInput2: every physical slave keyboard
// and slave pointer gets its "Device Enabled" property set to 0, so the server drops what
// the local user types and moves; the XTest devices the input sink injects through stay on,
// so the controller's input still arrives. A device that was already off is left alone and
// not switched on by the unlock.
//
// While the lock holds, the devices it switched off are recorded in a small state file, so a
// run that ends without unlocking (a crash, a kill) does not leave the machine without
// keyboard and mouse: the next start calls RestoreAfterCrash on the same file.
// Thread-safe: one display connection of its own, used under a lock.

#include "platform/os/local_input_lock.h"

#include <QString>
#include <memory>
#include <mutex>
#include <vector>

class TX11LocalInputLock : public ILocalInputLock {
 public:
  // displayName: the X display (empty: $DISPLAY). stateFile: where the switched-off devices
  // are recorded while locked; empty keeps no record.
  explicit TX11LocalInputLock(const QString& displayName = QString(), const QString& stateFile = QString());
  // Gives the devices back when still locked.
  ~TX11LocalInputLock() override;
  TX11LocalInputLock(const TX11LocalInputLock&) = delete;
  TX11LocalInputLock& operator=(const TX11LocalInputLock&) = delete;

  bool lock() override;
  bool unlock() override;
  bool locked() const override;

  // Switches back on the devices recorded in stateFile by a run that did not unlock, on the
  // display recorded there, and removes the file once they are on (or gone). True when there
  // was nothing to do or everything was restored; false keeps the file for a later start.
  static bool RestoreAfterCrash(const QString& stateFile, QString* error = nullptr);

  // The name of the state file below the program-data folder.
  static QString StateFileName() { return QStringLiteral("LocalInputLock.state"); }

 private:
  struct TDevice {
    int id = 0;
    QString name;
  };
  struct TDisplay;
  bool unlockLocked();
  bool writeState(const QString& display, const std::vector<TDevice>& devices) const;

  const QString displayName_;
  const QString stateFile_;
  mutable std::mutex lock_;
  std::unique_ptr<TDisplay> display_;  // opened by the first lock
  std::vector<TDevice> disabled_;      // switched off by this lock, to be switched on again
  bool locked_ = false;
};
