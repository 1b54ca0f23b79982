#pragma once
// The start-up decision of the main program's entry: from the switches of the command line and
// the facts of the process, whether this process becomes the running instance with the main
// window, or only hands the start over to another instance, restarts itself elevated,
// installs the background service or runs the console update, and then ends.
//
// A pure decision over the facts and the actions it may take (the real routines of the
// foundation and the inter-process link, or a recording fake in tests). Every log line of the
// decision goes through the actions, so the order of calls and lines is one record.

#include <QString>
#include <cstdint>

struct TGlobalState;

struct TMainBlockFacts {
  bool installService = false;    // "-INSTALLSERVICE"
  bool startedByService = false;  // "-SERVICE"
  bool toElevate = false;         // "-TOELEVATE"
  bool systemCopy = false;        // "-SYSNAE": the copy the system helper started
  bool autoUpdate = false;        // "-AUTOUPDATE"
  bool reboot = false;            // "-REBOOT"
  bool consoleUpdate = false;     // "-RUNAUTOUPDATE"
  bool sessionUserPresent = false;
  bool runsAsSystem = false;
  bool elevatedAsSystem = false;
  bool underDebugger = false;
};
TMainBlockFacts MB_FactsFromState(const TGlobalState& state);

class IMainBlockActions {
 public:
  virtual ~IMainBlockActions() = default;
  // Restarts the program elevated through the system helper; false with the system error
  // (1223: the user refused).
  virtual bool ElevateApplication(uint32_t& errorCode) = 0;
  // Hand the start over to an instance of the session's user: true when it took over; error
  // when the attempt failed in a way that also ends this process.
  virtual bool WakeUpAsSystem(bool& error) = 0;
  virtual bool WakeUpAsUser(bool& error) = 0;
  // The console update; true when this process must end.
  virtual bool AutoUpdateFromConsole() = 0;
  // Installs and starts the background service; true on success.
  virtual bool InstallService() = 0;
  virtual bool MustElevate() = 0;
  virtual void Log(const QString& text, bool force) = 0;
};

// True when the process goes on to create the main window.
bool MB_DecideGoOn(const TMainBlockFacts& facts, IMainBlockActions& actions);

// The real actions.
class TMainBlockActions : public IMainBlockActions {
 public:
  bool ElevateApplication(uint32_t& errorCode) override;
  bool WakeUpAsSystem(bool& error) override;
  bool WakeUpAsUser(bool& error) override;
  bool AutoUpdateFromConsole() override;
  bool InstallService() override;
  bool MustElevate() override;
  void Log(const QString& text, bool force) override;
};
