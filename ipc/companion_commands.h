#pragma once
// The commands of the main program to its companion and helper programs over the master
// pipe: one routine per command, each building one JSON line ("command" first, values as
// texts) and handing it to the client of one kind. A command for a client that is not
// connected is logged and dropped, never queued; the result says whether a client of that
// kind was registered and took the line. No routine raises.

#include <QByteArray>
#include <QString>
#include <cstdint>

// The main window's handle as the companions know it ("MYHWND", the viewers' "Mhandle");
// 0 until the main window sets it.
void GF_SetMainWindowHandle(uint64_t handle);
uint64_t GF_MainWindowHandle();
// Full path of the clipboard helper program the file-transfer viewer starts.
QString GF_ClipboardHelperPath();

// ---- chat ----
void GF_CreateNewChatRoom(const QString& peer, bool hostRoom);
void GF_CloseChatRoom(const QString& peer);
bool GF_CHangeLanguageChat(const QString& language);
void GF_OpenChat(const QString& peer);

// ---- pipe bridge ----
bool GF_ShowHideWallpaper(bool hide);
// Only http and https links are passed on: the bridge opens them in the user's session.
bool GF_OpenURL(const QString& link);
bool GF_ClosePipeApp();
bool GF_PipeDebugMODE(bool on);
bool GF_ShowMessageIcon(const QString& title, const QString& text, const QString& icon, int iconIndex);
bool GF_CHangeLanguagePipeApp(const QString& language);
// Asks the bridge for the proxy; waits at most 1000 ms. True with host and port when found;
// the outputs stay unchanged otherwise.
bool GF_GetProxyInfo(QString& host, int& port);
bool GF_SendMakeMeForeground(uint64_t handle);
bool GF_SetPipeAppTrayIconMenu();
// Asks the bridge for the folder under the mouse for a drop of peer's files; waits at most
// 2000 ms for the answer that names this peer.
bool GF_GetMouseTrap(const QString& peer, QString& dropPath);
// The RESTICHICON line for the current state (the tray menu of the bridge).
QByteArray GF_BuildTrayIconMenu();

// ---- file-transfer viewer ----
bool GF_SendInterfaceCMDToFileViewer(const QString& command);
bool GF_SendChangeLangToFileViewer(const QString& language);
bool GF_SendDebugModeToFileViewer(bool on);
bool GF_SendStopReceiveClipboardToFileViewer();
bool GF_SendShareClipboardToFileViewer(bool share);
bool GF_SendControlDisconnectToFileViewer(const QString& control);
bool GF_SendClipToFileViewer(const QString& text);
bool GF_SendInfoFileToViewer(const QString& idFile, const QString& peer, qint64 fileSize, const QString& fileName,
                             const QString& destination, const QString& operation, const QString& status,
                             int progress, bool onClipboard, bool dragAndDrop);
// clipJson: the CLIPCHANGE object ("numfiles", "file0", ...) received from peer.
bool GF_SendPrepareClipFileToFileViewer(const QString& clipJson, const QString& peer, const QString& device);
// What a peer sent to this computer's clipboard (kept in GV_ClipBoardReceived) replayed by
// GF_SetClipboardFromCache: texts and file lists go to the file-transfer viewer, which puts
// them on this desktop's clipboard. Fills those hooks of `services`, leaves the others.
struct TNotificationServices;
void GF_AddReceivedClipboardServices(TNotificationServices& services);
// The PREPARECLIPFILE line for the file-transfer viewer; empty when no entry is kept.
QByteArray GF_BuildPrepareClipFile(const QString& clipJson, const QString& peer, const QString& device);
