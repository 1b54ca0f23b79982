#pragma once
// Facts of this computer: special folders, computer and user names, machine id,
// OS version and product name, memory, local IPv4 address, idle time, and one
// window helper. Stateless; folder texts end with "/" and are empty when unknown.

#include <QString>
#include <cstdint>

class QWidget;

// The folder ids callers pass to GetSpecialFolder.
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_LOCAL_APPDATA = 28;
constexpr int CSIDL_APPDATA = 26;
constexpr int CSIDL_COMMON_APPDATA = 35;
constexpr int CSIDL_PROGRAM_FILES = 38;
constexpr int CSIDL_PROFILE = 40;
constexpr int CSIDL_WINDOWS = 36;

QString GetSpecialFolder(int Csidl);
QString GetDesktopFolder();
QString GetProgramFilesFolder();
QString GetLocalAppDataFolder();
QString GetCommonAppDataFolder();
QString GetWindowsFolder();               // the system root, "/"
QString GetWindowsDriveRoot(int N);       // the first N characters of it, upper-cased
QString GetTempFolder();

QString GetComputerNetBiosName();
QString GetCurrentUserName();
// The machine's stable id (8-4-4-4-12 lower-case hexadecimal); empty when missing.
QString ReadMachineGuid();
// The last of the computer's running non-loopback IPv4 addresses; empty when none.
QString GetLocalIPv4Address();

int GetTrueWindowsMajorVersion(bool UseWMI, bool UseRegistry);
int GetWMIWindowsMajorVersion();
int GetRegistryWindowsMajorVersion();
// The OS product name; with WithBuild followed by " Build( " + build + ")".
QString GetWindowsProductName(bool WithBuild);
// The product name a version gives when the OS does not name itself.
QString WindowsProductNameForVersion(int major, int minor, int build, bool workstation);

uint64_t GetMemorySize(bool Available);
int GetIdleSeconds();
bool ForceForegroundWindow(QWidget* Window);
