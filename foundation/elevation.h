#pragma once
// Elevation and the installation of the background service.
//
// Elevation starts the system helper (MorvaneRemoteSystem32, beside the main program), which
// ends the old copy when asked and starts the main program again in the user's session, with
// "-SYSNAE" in front of the first copy's switches. The service installation stores the host
// password chosen in the installer and installs and starts the background service; it checks
// every input before it touches an installed service.
//
// The host password never travels on the command line (other users can read command lines):
// the installer passes, as the second argument, either "-" (the password is the first line of
// standard input) or the path of a file that only its owner can read, holding the password on
// its first line; that file is deleted once read.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

struct TGlobalState;

// The error of an elevation the user refused.
inline constexpr uint32_t kElevationCancelledError = 1223;
inline constexpr const char* kSystemHelperExeName = "MorvaneRemoteSystem32";
inline constexpr const char* kServiceDisplayName = "MorvaneRemoteService";
inline constexpr const char* kKillBillFileName = "killbill.ini";
inline constexpr const char* kRebrandNameFileName = "rebrname.ini";
// Second argument meaning "read the host password from standard input".
inline constexpr const char* kPasswordFromStdin = "-";

// UAC (or its equivalent) on, an administrator, and no opt-out.
bool GF_MustElevate();
bool GF_MustElevateFor(const TGlobalState& state);

// The system helper's argument list (one text) for this state; `arguments` are the
// process's arguments, argument 0 first.
QString GF_BuildSystemHelperArguments(const TGlobalState& state, bool debugMode, const QStringList& arguments);

bool GF_EelevateApplication(uint32_t& ErrorCode);
bool GF_IstallMorvaneService();

// Hands the start over to an instance in the user's session through the inter-process link's
// hook (as the system account: the instance of this session; as the user: the instance the
// session's pipe bridge belongs to). True when this process must end: an instance took over,
// or the search for one failed.
bool GF_HandOverToInstance(bool asSystem);

// The control value the installer passes as the third (index 3) or fourth (index 4) argument
// for an installation folder. Never logged.
QString GF_InstallerControlValue(const QString& installFolder, int argumentIndex);

// Reads the host password as described above from the second argument; empty when it cannot
// be read safely (a file others can read, a link, a missing file).
QString GF_ReadInstallerPassword(const QString& secondArgument);

// Hooks owned by other parts of the program.
struct TElevationHooks {
  // Stores the host password, enciphered; false on failure.
  std::function<bool(const QString&)> saveHostPassword;
  // The host password preset by the rebranding, empty when none.
  std::function<QString()> rebrandingCustomPassword;
  // Waits the given milliseconds (the service manager's settle times); tests shorten it.
  std::function<void(int)> sleepMs;
  // Reads one line from standard input (tests give their own).
  std::function<QString()> readStdinLine;
  // Wakes the running instance (as the system account?); true when it took over, error when
  // the search for it failed.
  std::function<bool(bool asSystem, bool& error)> handOverToInstance;
};
void GF_SetElevationHooks(const TElevationHooks& hooks);
