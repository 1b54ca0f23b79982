#pragma once
// TTHAggiornaDurConDb: records the session in the user's local database, the one the main
// program's history view reads: the History row of the host (when the main program has
// described it), a thumbnail of the remote screen once frames arrive, and the duration. It
// also keeps the file-transfer window's last folders, and once a second asks the window to
// refresh its connection-information line.
//
// The duration is written at most every 21 seconds while the session runs and once more when
// the thread is stopped, so the History row holds the whole session even when it ended
// between two writes or never showed a frame.
//
// Thread: the rounds run on the thread; the database object is its own (TDBUser serialises
// the calls the window makes from the user-interface thread: the History row, the folders).
// The window's refresh is queued to the user-interface thread, never waited for, so the
// window may stop and join this thread from there at any time.

#include <QDateTime>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "engine/core/mrtc_frame.h"
#include "foundation/looping_thread.h"

class IRemoterdDesktopView;
class QObject;
class TDBUser;
struct THistoryValues;

// What a round reads of the session; by default the window's viewer control.
struct TSessionProbe {
  std::function<int()> connectedSeconds;
  std::function<int()> fps;
  std::function<TMRTCFrameRef()> lastFrame;
};

// Saves Width x Height pixels of 4 bytes (blue, green, red, alpha; Width x 4 bytes per row, top
// row first) as a 32-bit bitmap file; false (logged) when the buffer is short or the file
// cannot be written.
bool GF_SaveBitmapFromBuffer(const QByteArray& Buffer, int Width, int Height, const QString& FileName);

class TTHAggiornaDurConDb : public TLoopingThread {
 public:
  static constexpr int kRoundMs = 1000;
  static constexpr int kSliceMs = 50;
  // The least time between two duration writes.
  static constexpr int kDurationEverySeconds = 21;
  static constexpr const char* kBrowserLastDirKey = "BrowserLastDirectiory";

  // DesktopView: the window (not owned; it outlives the thread). guiContext: the object whose
  // life guards the queued refresh. PathDB empty: no database, the rounds only refresh.
  TTHAggiornaDurConDb(IRemoterdDesktopView* DesktopView, QObject* guiContext, const QString& PathDB,
                      TSessionProbe probe = {});
  ~TTHAggiornaDurConDb() override;

  // Replaces the host's History row with the session's (the main program's own row of this
  // connection goes). The thumbnail size is the one HELLO gave.
  void InsertHistory(const THistoryValues& values);
  // One round's database work; true when it wrote.
  bool UpdateHistoryAndInfos(const QDateTime& StartTime);
  // Writes the session's duration into its History row when there is one (end of session).
  void WriteFinalDuration();

  QString GetRemoteBrowserLastDirectiory();
  void UpdateBrowserLastDirectiory(const QString& dir);
  void UpdateRemoteBrowserLastDirectiory(const QString& dir);
  // Stops the rounds; the thread writes the final duration on its way out.
  void KillThread() { terminate(); }

  bool HistoryCreated() const { return historyCreated_.load(); }
  bool SnapshotRegistered() const { return snapshotRegistered_.load(); }
  bool HasDatabase() { return db() != nullptr; }

  // The thumbnail size in force: HELLO's, or the main program's usual size when HELLO gave
  // none.
  static QSize ThumbnailSize();

 protected:
  void execute() override;

 private:
  IRemoterdDesktopView* view_;
  QObject* guiContext_;  // outlives the thread, which is joined before it goes
  QString pathDB_;
  // The database opens on its first use: when the thread starts, or at the window's first
  // call if that comes sooner (the other side waits for it). Opening it derives its key, a
  // tenth of a second that must not hold up HELLO and with it the session's signalling.
  TDBUser* db();
  std::once_flag openOnce_;
  std::unique_ptr<TDBUser> dbuser_;
  TSessionProbe probe_;
  std::atomic<bool> historyCreated_{false};
  std::atomic<bool> snapshotRegistered_{false};
};
