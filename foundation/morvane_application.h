#pragma once
// The application object of the main program: every exception that escapes an event handler
// reaches GF_ApplicationException, and the log export shows a wait cursor.

#include <QApplication>

class TMorvaneApplication : public QApplication {
 public:
  TMorvaneApplication(int& argc, char** argv);
  ~TMorvaneApplication() override;
  bool notify(QObject* receiver, QEvent* event) override;
};
