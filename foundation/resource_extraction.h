#pragma once
// The programs and libraries the main program carries (Qt resources below ":/rcdata/", names
// matched without regard to case) and the start-up step that writes the libraries.
//
// Carried libraries are written with the resource writer (temporary file + rename, never
// through a link). The engine and recorder libraries are loaded only by absolute path from
// the program's own folder, whatever was written elsewhere: a folder the user can write to
// is never a place a privileged copy of the program loads code from. A build that carries no
// such resource logs it and goes on. Everything runs on the user-interface thread.

#include <QByteArray>
#include <QString>

// Resource names and the files they become.
inline constexpr const char* kResEngineLibrary = "MORVK";
inline constexpr const char* kResVideoRecLibrary = "VidRecDLL";
inline constexpr const char* kResWebViewLoader = "WEBVIEW2DLL";
inline constexpr const char* kResClipboardUtils = "MorvaneClipboardUtils";
inline constexpr const char* kResSystemHelper = "MorvaneRemoteSystem";
inline constexpr const char* kEngineLibraryFile = "libMorvaneKOVR.so";
inline constexpr const char* kVideoRecLibraryFile = "libKOVRVideoRec.so";
inline constexpr const char* kWebViewLoaderFile = "WebView2Loader_x64.dll";
inline constexpr const char* kSystemHelperFile = "MorvaneRemoteSystem";
inline constexpr const char* kClipboardUtilsFolder = "MorvaneClipboardUtils";

// Path of a carried resource; empty when this build does not carry it.
QString GF_CarriedResourcePath(const QString& name);
// Its bytes; *found tells whether it is carried.
QByteArray GF_ReadCarriedResource(const QString& name, bool* found);
// Tests: where carried resources are looked up (empty: ":/rcdata"); also moves the resource
// writer's root, so lookups and writes agree.
void GF_SetCarriedResourceRootForTesting(const QString& root);

// The folder the engine library is loaded from (absolute, with a trailing "/").
QString GV_EngineLibraryPath();
// The installation folder (program files + "MorvaneRemote/").
QString GV_ProgramFilesPath();

void GF_ExtractDLLs();
void GF_RemoveRemoteSystemExs();
// Writes the clipboard helper into its folder; true when the file is there afterwards.
bool GF_ExtractPipeUtils();
bool GF_CreateDataAndLogFolders();
