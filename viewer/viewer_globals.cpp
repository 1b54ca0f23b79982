/*
 * Gathers the start-up values of the viewer process and puts them into effect.
 * GF_LoadCommandLineParams is the entry: it has GF_ReadViewerCommandLine build a fresh set of
 * values, stores that in the shared GV_Viewer() object, then creates the logs folder, sets the
 * process identity and language, opens the log and lastly opens the temporary folder. The session
 * values live in a separate object that starts with its defaults.
 */
#include "viewer/viewer_globals.h"

#include <memory>

#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/private_temp_folder.h"
#include "foundation/program_version.h"
#include "foundation/txt_file_log.h"
#include "engine/core/videorec_binding.h"
#include "platform/os/platform_os.h"
#include "viewer/common/common_routines.h"
#include "platform/os/folder_path.h"

std::atomic<bool> GV_HelloReceived{false};

namespace {

// The viewer's temporary folder; the account's uid is added to it.
const QString kTempFolderName = QStringLiteral("MorvaneRemoteTemp");

using MorvanePath::withSlash;

}  // namespace

// Built on the first call, which C++ makes safe between threads. Callers get a reference, so a
// change made through it is seen by the others.
TViewerGlobals& GV_Viewer() {
  static TViewerGlobals globals;
  return globals;
}

TViewerSessionValues& GV_ViewerSession() {
  static TViewerSessionValues values;
  return values;
}

// Works on a local copy and leaves GV_Viewer() alone; the caller decides where the result goes.
TViewerGlobals GF_ReadViewerCommandLine(const QStringList& arguments) {
  TViewerGlobals g;
  g.GV_IdHost = GF_ArgumentValue(arguments, "idhost");
  g.GV_FatherPID = GF_GetCommandLineParamInt(arguments, QStringLiteral("pid"), 0, false, u'-', u'=', u'"');
  if (g.GV_FatherPID < 0) g.GV_FatherPID = 0;
  g.GV_Language = GF_ArgumentValue(arguments, "language");
  g.GV_MyID = GF_ArgumentValue(arguments, "id");
  g.GV_MultiUser = GF_ArgumentFlagOn(arguments, "multiuser");
  g.GV_DebugMode = GF_ArgumentFlagOn(arguments, "debug");
  g.customIcon = GF_ArgumentFlagOn(arguments, "CustomIcon");
  g.name = GF_ArgumentValue(arguments, "name");
  g.shareClipboard = GF_ArgumentFlagOn(arguments, "shareclipboard");
  g.GV_Device = GF_ArgumentValue(arguments, "device");

  IPlatformOS& os = PlatformOS();
  const CT_FileVersion version = GF_ProgramFileVersion();
  g.versionText =
      QStringLiteral("%1.%2.%3.%4").arg(version.major).arg(version.minor).arg(version.release).arg(version.build);
  g.GV_DesktopFolder = withSlash(os.folder(PlatformFolder::Desktop));
  g.userName = os.currentUserName();
  g.GV_OwnPID = PF_GetCurrentProcessId();
  // A negative session number becomes 0, which keeps the later cast to uint32_t and the padded
  // folder name below meaningful.
  g.GV_SessionID = qMax(0, os.currentSessionId());
  g.GV_ProgramDataFolder = withSlash(os.programDataFolder());
  g.GV_LangFolder = g.GV_ProgramDataFolder + QStringLiteral("Lang/");
  g.GV_UserDataFolder = withSlash(os.userDataFolder());
  // This account's own folder; GF_LoadCommandLineParams makes it and checks whose it is.
  const QString temp = withSlash(os.folder(PlatformFolder::Temp));
  // This is the expected name, kept empty when the system gives no temporary folder.
  // GF_LoadCommandLineParams replaces it with the path it really opened.
  g.GV_TempFolder = temp.isEmpty() ? QString() : temp + GF_PrivateTempFolderName(kTempFolderName) + u'/';
  g.GV_LogsFolder = g.GV_ProgramDataFolder + QStringLiteral("Logs/");
  // The number is padded to three digits: session 7 logs under "Logs/007/", while session 1234
  // keeps its four.
  if (g.GV_MultiUser) g.GV_LogsFolder += QStringLiteral("%1/").arg(g.GV_SessionID, 3, 10, QLatin1Char('0'));
  g.GV_VideoRecorderLibrary = g.GV_ProgramDataFolder + QString::fromLatin1(TVideoRecClass::kLibraryFileName);
  return g;
}

void GF_LoadCommandLineParams(const QStringList& arguments) {
  TViewerGlobals& g = GV_Viewer();
  g = GF_ReadViewerCommandLine(arguments);
  // The log file below is created in this folder, so the folder has to be made first.
  PlatformOS().ensureFolder(g.GV_LogsFolder, 0755);

  TProcessIdentity identity;
  identity.processId = g.GV_OwnPID;
  identity.sessionId = uint32_t(g.GV_SessionID);
  identity.processUser = g.userName;
  identity.sessionUser = g.userName;
  GF_SetProcessIdentity(identity);
  GV_DebugMode = g.GV_DebugMode;
  if (!g.GV_Language.isEmpty()) GV_SetCurrentLanguageName(g.GV_Language);

  GV_Log = std::make_unique<TTxtFileLog>(g.GV_LogsFolder + QStringLiteral("MRDViewer") + g.GV_IdHost,
                                         QStringLiteral(".log"), true);
  GV_Log->setPrefix(QStringLiteral("PROGRAM"));

  // Received print documents and files are written here: a name another account took first
  // (its folder, or a link to anywhere) is refused and the run goes on in a fresh folder.
  const TPrivateTempFolder temp =
      GF_OpenPrivateTempFolder(withSlash(PlatformOS().folder(PlatformFolder::Temp)), kTempFolderName);
  // From here on the global holds the folder actually opened, which after a refusal differs from
  // the name worked out earlier.
  g.GV_TempFolder = temp.path;
  if (!temp.refusal.isEmpty())
    GF_Log(QStringLiteral("[GF_LoadCommandLineParams] ") + temp.refusal + QStringLiteral(" - using ") + temp.path,
           true);
}
