#pragma once
// A minimal main window until the real one exists: it shows who runs and where the logs are,
// and closing it ends the program.

#include <QWidget>

class TStandInMainWindow : public QWidget {
 public:
  explicit TStandInMainWindow(QWidget* parent = nullptr);
};
