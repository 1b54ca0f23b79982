/*
 * Answers questions about the computer by asking PlatformOS() on each call; nothing is cached
 * here. The folder getters mostly go through GetSpecialFolder, which maps a numeric id to a
 * platform folder and normalises the ending. Version and product name both come from osFacts(),
 * with a version table as fallback for the name. Folder lookup, memory size and idle time catch
 * exceptions, log them and return an empty or zero value.
 */
#include "foundation/system_info.h"

#include "foundation/txt_file_log.h"

#include "platform/os/platform_os.h"


QString GetSpecialFolder(int Csidl) {
  try {
    PlatformFolder which = PlatformFolder::None;
    switch (Csidl) {
      case CSIDL_DESKTOPDIRECTORY: which = PlatformFolder::Desktop; break;
      case CSIDL_LOCAL_APPDATA: which = PlatformFolder::LocalAppData; break;
      case CSIDL_APPDATA: which = PlatformFolder::RoamingAppData; break;
      case CSIDL_COMMON_APPDATA: which = PlatformFolder::CommonAppData; break;
      case CSIDL_PROGRAM_FILES: which = PlatformFolder::ProgramFiles; break;
      case CSIDL_PROFILE: which = PlatformFolder::Profile; break;
      case CSIDL_WINDOWS: which = PlatformFolder::System; break;
      default: return {};
    }
    const QString path = PlatformOS().folder(which);
    // Must come before the slash is added: an unknown folder would otherwise turn into "/", the
    // root.
    if (path.trimmed().isEmpty()) return {};
    return path.endsWith('/') ? path : path + '/';
  } catch (...) {
    GF_LogCurrentException("[GetSpecialFolder]");
    return {};
  }
}

QString GetDesktopFolder() { return GetSpecialFolder(CSIDL_DESKTOPDIRECTORY); }
QString GetProgramFilesFolder() { return GetSpecialFolder(CSIDL_PROGRAM_FILES); }
QString GetLocalAppDataFolder() { return GetSpecialFolder(CSIDL_LOCAL_APPDATA); }
QString GetCommonAppDataFolder() { return GetSpecialFolder(CSIDL_COMMON_APPDATA); }
// Takes the platform's text as it is, without the slash handling and the catch of
// GetSpecialFolder.
QString GetWindowsFolder() { return PlatformOS().folder(PlatformFolder::System); }
// left() returns the whole text for a negative count, so N is raised to 0 and gives an empty text.
QString GetWindowsDriveRoot(int N) { return GetWindowsFolder().left(qMax(0, N)).toUpper(); }
QString GetTempFolder() { return PlatformOS().folder(PlatformFolder::Temp); }

QString GetComputerNetBiosName() { return PlatformOS().hostName().left(256); }
QString GetCurrentUserName() { return PlatformOS().currentUserName(); }
QString ReadMachineGuid() { return PlatformOS().machineId(); }

QString GetLocalIPv4Address() {
  const QStringList addresses = PlatformOS().localIPv4Addresses();
  return addresses.isEmpty() ? QString() : addresses.last();
}

// This getter and the next read the same field of osFacts().
int GetWMIWindowsMajorVersion() { return PlatformOS().osFacts().majorVersion; }
int GetRegistryWindowsMajorVersion() { return PlatformOS().osFacts().majorVersion; }

// The further checks can only raise the version, and they run only above 6.1. UseRegistry has no
// effect unless UseWMI is set too.
int GetTrueWindowsMajorVersion(bool UseWMI, bool UseRegistry) {
  const PlatformOSFacts facts = PlatformOS().osFacts();
  int result = facts.majorVersion;
  const bool above61 = facts.majorVersion > 6 || (facts.majorVersion == 6 && facts.minorVersion > 1);
  if (UseWMI && above61) {
    const int wmi = GetWMIWindowsMajorVersion();
    if (wmi > result) return wmi;
    if (UseRegistry) {
      const int registry = GetRegistryWindowsMajorVersion();
      if (registry > result) return registry;
    }
  }
  return result;
}

// Versions not in the table, such as 6.4 or a major of 11, end at the plain name.
QString WindowsProductNameForVersion(int major, int minor, int build, bool workstation) {
  if (major == 6) {
    switch (minor) {
      case 0: return workstation ? "Windows Vista" : "Windows Server 2008";
      case 1: return workstation ? "Windows 7" : "Windows Server 2008 R2";
      case 2: return workstation ? "Windows 8" : "Windows Server 2012";
      case 3: return workstation ? "Windows 8.1" : "Windows Server 2012 R2";
      default: break;
    }
  }
  if (major == 10) {
    // Windows 11 still reports major version 10, so the build number decides: 19045 gives "Windows
    // 10", 22631 gives "Windows 11".
    if (workstation) return build >= 22000 ? "Windows 11" : "Windows 10";
    // The limits are tested in rising order; build 17763 fails the first and meets the second,
    // giving "Windows Server 2019".
    if (build < 17134) return "Windows Server 2016";
    if (build < 20348) return "Windows Server 2019";
    return "Windows Server 2022";
  }
  return workstation ? "Windows" : "Windows Server";
}

QString GetWindowsProductName(bool WithBuild) {
  const PlatformOSFacts facts = PlatformOS().osFacts();
  QString name = facts.productName;
  // The table is used only when the system gives no name of its own. With build 19045 the suffix
  // reads " Build( 19045)".
  if (name.isEmpty())
    name = WindowsProductNameForVersion(facts.majorVersion, facts.minorVersion, facts.buildNumber, facts.workstation);
  if (WithBuild) name += " Build( " + QString::number(facts.buildNumber) + ")";
  return name;
}

// 0 also stands for a failed query, so callers should not read it as a measured size.
uint64_t GetMemorySize(bool Available) {
  try {
    return PlatformOS().memoryBytes(Available);
  } catch (...) {
    GF_LogCurrentException("[GetMemorySize]");
    return 0;
  }
}

int GetIdleSeconds() {
  try {
    // Negative values are raised to 0, so a caller can't tell an unknown idle time from recent
    // input.
    return qMax(0, PlatformOS().idleSeconds());
  } catch (...) {
    GF_LogCurrentException("[GetIdleSeconds]");
    return 0;
  }
}
