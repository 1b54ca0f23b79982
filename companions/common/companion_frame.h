#pragma once
// Window-side pieces of the companion frame: the watch on the main program, bringing a window
// forward, the caption-bar icon and the title-bar widgets the three windows share.

#include <QColor>
#include <QList>
#include <QObject>
#include <QScrollArea>
#include <QTimer>
#include <QWidget>
#include <functional>

class QLabel;
class QToolButton;
class QVBoxLayout;

// Ends the companion when the main program it serves has ended: the main program ties its
// children to its own life, and this watch covers a companion it could not tie (started in
// another session, or reparented). Checks every intervalMs on the user-interface thread.
class TParentWatch : public QObject {
 public:
  TParentWatch(qint64 fatherPid, std::function<void()> onFatherGone, int intervalMs = 500, QObject* parent = nullptr);
  qint64 FatherPid() const { return fatherPid_; }

 private:
  void check();

  qint64 fatherPid_ = 0;
  QString fatherExe_;  // the father's program at start: a reused pid is not the father
  std::function<void()> onFatherGone_;
  QTimer timer_;
  bool gone_ = false;
};

// Shows the window when hidden, restores it when minimised and brings it to the front. Runs
// on the user-interface thread (queued there and waited for when called elsewhere).
void GF_ShowAndRaise(QWidget* window);

// The caption-bar image of a rebranded build with a custom icon: the program's icon at 20 x 20
// pixels; otherwise the designed picture stays.
void GF_ConfigureCaptionBarIcon(QLabel* image, bool rebranded, bool customIcon);

// The window handle in decimal, as WAKEUPME carries it.
QString GF_WindowHandleText(QWidget* window);

// A borderless window's title bar: the image, the title, and the minimise, maximise and close
// buttons (object names as the language files know them). Dragging the bar moves the window.
class TTitleBar : public QWidget {
 public:
  explicit TTitleBar(QWidget* window, const QString& closeButtonName = QStringLiteral("CloseButton"));
  QLabel* Icon() const { return icon_; }
  QLabel* Title() const { return title_; }
  QToolButton* MinButton() const { return min_; }
  QToolButton* MaxButton() const { return max_; }
  QToolButton* CloseButton() const { return close_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QWidget* window_;
  QLabel* icon_;
  QLabel* title_;
  QToolButton* min_;
  QToolButton* max_;
  QToolButton* close_;
  QPoint dragOffset_;
};

// The scroll box of a companion's list: rows stacked from the top, the newest first, scrolled
// vertically only. The rows belong to the box.
class TRowList : public QScrollArea {
 public:
  explicit TRowList(const QString& objectName, QWidget* parent = nullptr);
  // The parent for a new row.
  QWidget* Host() const { return host_; }
  // The rows from the top down.
  template <typename Row>
  QList<Row*> Rows() const {
    QList<Row*> rows;
    for (QWidget* w : widgets())
      if (auto* row = dynamic_cast<Row*>(w)) rows.append(row);
    return rows;
  }
  // The fill of the next row: white for the first, then by the number of rows already there
  // (odd: the button-shadow colour at opacity 25, even: white).
  QColor NextRowFill() const;
  void InsertAtTop(QWidget* row);
  // Takes the row out of the box and frees it.
  void RemoveRow(QWidget* row);
  void ScrollToStart();

 private:
  QList<QWidget*> widgets() const;
  QWidget* host_;
  QVBoxLayout* layout_;
};
