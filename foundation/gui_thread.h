#pragma once
// Running work on the user-interface thread from any thread: the "synchronised" and "queued"
// calls of the programs' worker threads, engine callbacks and pipe handlers.
//
// Widgets, QLocalSocket, QWebSocket and QClipboard belong to the thread that made them (the
// user-interface thread here); a worker hands such work over with these helpers instead of
// touching the object. A call made on the user-interface thread itself runs at once.
//
// Deadlock rule: the user-interface thread must never wait (join, blocking lock) for a
// thread that may be inside runOnGuiThreadBlocking(). Workers are told to stop and
// joined only after their last blocking call can no longer happen, or they use the queued
// form.

#include <QObject>
#include <functional>
#include <type_traits>

// True on the thread of the QCoreApplication (also true when there is no application
// object, as in plain unit tests: then every call runs inline).
bool isGuiThread();

// Queues fn to the user-interface thread and returns at once. With a context object, fn is
// dropped when the context is destroyed before it runs (the lifetime guard for calls into a
// window that may be closing). Runs inline when there is no application object.
void runOnGuiThreadQueued(std::function<void()> fn);
void runOnGuiThreadQueued(QObject* context, std::function<void()> fn);

// Runs fn on the user-interface thread and waits for it. Inline when already there or when
// there is no application object. With a context that is destroyed first, fn is not run
// and false is returned; true when fn ran.
bool runOnGuiThreadBlocking(const std::function<void()>& fn);
bool runOnGuiThreadBlocking(QObject* context, const std::function<void()>& fn);

// The same for a result; `fallback` when the function could not run.
template <typename R>
R runOnGuiThreadBlockingResult(const std::function<R()>& fn, R fallback = R()) {
  R result = std::move(fallback);
  runOnGuiThreadBlocking([&] { result = fn(); });
  return result;
}
