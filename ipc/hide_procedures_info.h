#pragma once
// The print progress window: shows the progress of sending a document to print on the remote
// computer (title panel with the program icon, a message, a progress ring, "Abort"). The main
// window creates it when it first needs it, sets _perc and the message as the send goes on and
// closes it; the window frees itself when closed and tells its owner through OnClosed.
//
// The ring follows _perc through TTHProgress, a refresher on the user-interface thread (a
// timer of the window itself): every 250 ms, while the window is visible, the ring takes
// _perc. Being the window's child, it can never touch a window that is gone, and each window
// has its own.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

enum class TTypeMessage { CreateDoc, SendingDoc };

// A circular progress bar, 0 ... 100: an empty ring at 0.
class TCircularProgressBar : public QWidget {
 public:
  explicit TCircularProgressBar(QWidget* parent = nullptr);
  int Value() const { return value_; }
  void SetValue(int value);
  QSize sizeHint() const override { return QSize(96, 96); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int value_ = 0;
};

class TFHideProceduresInfo;

// Refreshes one print window's ring from its _perc (see the header comment).
class TTHProgress : public QObject {
 public:
  explicit TTHProgress(TFHideProceduresInfo* window);
  // Stops the refresh; the window is not touched afterwards.
  void Terminate();
  bool Running() const { return timer_.isActive(); }
  static constexpr int kRefreshMs = 250;

 private:
  void refresh();
  TFHideProceduresInfo* _FHideProceduresInfo;
  QTimer timer_;
};

class TFHideProceduresInfo : public QWidget {
 public:
  // The procedure of a remote print; Abort acts only for it.
  static constexpr const char* kRemotePrinter = "REMOTEPRINTER";

  explicit TFHideProceduresInfo(QWidget* parent = nullptr);
  ~TFHideProceduresInfo() override;

  QString _procedureType;
  int _perc = 0;  // 0 ... 100, set by the main window

  void SetWindowTitle(const QString& text);
  QString WindowTitle() const;
  void SetWindowMessage(const QString& text);
  QString WindowMessage() const;
  // "Creating document to print" or "Sending document to print ", translated, then " " +
  // Suffix when there is one.
  void SetWindowMessage(TTypeMessage TyMessage, const QString& Suffix);

  // The main window's stop of the remote print ("Abort").
  std::function<void()> OnStopRemotePrinter;
  // Runs once when the window closes, before it frees itself (the owner drops its reference).
  std::function<void()> OnClosed;

  // The controls.
  QLabel* pan_title = nullptr;
  QLabel* MessageLabel = nullptr;
  TCircularProgressBar* cPb = nullptr;
  QPushButton* btnAnnulla = nullptr;

  bool Closing() const { return closing_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void btnAnnullaClick();

  QLabel* titleText_ = nullptr;
  bool closing_ = false;
  TTHProgress* _THProgress = nullptr;  // child of the window
};
