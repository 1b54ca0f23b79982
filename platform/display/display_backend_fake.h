#pragma once
// A display for tests: monitors and modes as the test sets them, a set of modes that
// fail the test, and a record of what was applied and of power changes.

#include "platform/display/display_backend.h"

#include <QMap>
#include <QStringList>
#include <mutex>

class TFakeDisplayBackend : public IDisplayBackend {
 public:
  QList<TDisplayMonitor> monitors() override;
  QList<TDisplayMode> modes(const QString& monitorName) override;
  bool testMode(const QString& monitorName, const TDisplayMode& mode) override;
  bool applyMode(const QString& monitorName, const TDisplayMode& mode) override;
  bool setMonitorPower(bool on) override;
  bool keyboardLayout(QString& layout, QString& variant) override;

  // Set up by the test.
  void setMonitors(const QList<TDisplayMonitor>& list);
  void setModes(const QString& monitorName, const QList<TDisplayMode>& list);
  void setFailingTest(const QString& monitorName, int width, int height);
  void setKeyboardLayout(const QString& layout, const QString& variant = QString());
  void setHasPowerControl(bool has);

  // Recorded: "name WxH" per applied mode, "off"/"on" per power change.
  QStringList applied();
  QStringList powerChanges();
  int monitorQueries();

 private:
  std::mutex lock_;  // everything below
  QList<TDisplayMonitor> monitors_;
  QMap<QString, QList<TDisplayMode>> modes_;
  QStringList failing_;
  QString layout_ = QStringLiteral("us");
  QString variant_;
  bool power_ = true;
  QStringList applied_;
  QStringList powerChanges_;
  int monitorQueries_ = 0;
};
