#pragma once
// The host's queue of received input commands and their interpreter.
//
// Every input command of every controller arrives as a '3' packet; the session component
// decodes it and hands it here with the sender's id. One worker thread (a pool of one,
// created with the queue, stopped when the queue is destroyed) runs the commands one
// after the other in arrival order and turns each into injection calls (input_injection.h).
// The four Booleans below belong to that worker alone.
//
// Grammar (field 1 is the word): "MouseTrap"; "Mouse" Move/Up/Down/Wheel with the
// controller's picture coordinates; "KeySTD", "KeySPE", "KeySYS" Down/Up with a virtual
// key, a character and the controller's layout; "PipeUp"/"PipeDown"; "Key" with its
// sub-words; "SpecialKey"; "ResetKey". A field the command does not hold is never read:
// it counts as empty.

#include "foundation/thread_pool.h"

#include <QString>
#include <functional>
#include <memory>

class IDesktopControl;

class TTDesktopEvent {
 public:
  explicit TTDesktopEvent(IDesktopControl* DeskControl);
  ~TTDesktopEvent();
  TTDesktopEvent(const TTDesktopEvent&) = delete;
  TTDesktopEvent& operator=(const TTDesktopEvent&) = delete;

  // Queues one command for the worker; returns at once. Any thread.
  void DoEvent(const QString& cmdline, const QString& PeerId);
  // Interprets one command on the calling thread (the worker calls it; tests may too).
  void ExecuteInputCommand(const QString& cmd, const QString& idPeer);
  // Blocks until every queued command has run (stops and tests).
  void WaitForIdle();

  // The host's keyboard layout name (eight hex digits, "00000409") at this moment; read
  // once per keyboard command on the worker. Set before the first command.
  void SetHostLayoutProvider(std::function<QString()> provider) { hostLayout_ = std::move(provider); }

 private:
  struct TEventRequest {
    QString cmd;
    QString idPeer;
  };
  void HandleRequest(const TEventRequest& request);

  bool _SpecialKeyTranslation = false;
  bool _AltDown = false;
  bool _ShiftDown = false;
  bool _CTRLDown = false;
  IDesktopControl* _DeskControl = nullptr;  // weak: the owner destroys the queue first
  std::function<QString()> hostLayout_;
  std::unique_ptr<TThreadPool<TEventRequest>> _FThreadPool;
};
