#pragma once
// The CLIPBOARD of one of the pair's displays as a program on it copies and pastes text:
// set() takes it with a text (answered from here while serve() or read() runs, as a program
// answers from its event loop), read() asks the owner for its text.
// Include after every Qt header: Xlib's macros clash with Qt's names.

#include <QByteArray>
#include <QString>

#include "tests/support/wait_until.h"
#include "tests/support/x_selection_client.h"

namespace e2e {

class XClipboard {
 public:
  explicit XClipboard(const QString& display) : selection_(display) {}

  bool ok() const { return selection_.ok(); }

  // Copies `text`: this side owns the CLIPBOARD from now on (false when the server refused).
  // Offered as UTF-8 and, for programs that ask for the old form, as Latin-1.
  bool set(const QString& text) {
    return selection_.own({{QStringLiteral("UTF8_STRING"), text.toUtf8()}, {QStringLiteral("STRING"), text.toLatin1()}});
  }
  // Whether this side still owns the CLIPBOARD (a program that copies takes it away).
  bool owns() { return selection_.owns(); }

  // Answers what other programs asked of the text this side holds.
  void serve() { selection_.serve(); }

  // The CLIPBOARD's text as its owner gives it; empty when there is none or no answer came
  // within the limit.
  QString read(int limitMs = 2000) {
    const testsupport::XSelectionClient::Answer a =
        selection_.request(QStringLiteral("UTF8_STRING"), limitMs, [] { testsupport::runPendingEvents(); });
    if (!a.answered || a.refused || a.format != 8) return {};
    return QString::fromUtf8(a.data);
  }

 private:
  testsupport::XSelectionClient selection_;
};

}  // namespace e2e
