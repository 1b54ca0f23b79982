/*
 * Turns raw pipe bytes into whole JSON objects and a helper command line into a filled argument
 * record. The two halves share no state: the splitter keeps its unfinished tail in the caller's
 * buffer, and the parser builds a fresh result per call. The text form of the parser splits the
 * line first and then uses the list form, so both follow the same rules.
 */
#include "platform/helpers/helper_protocol.h"

#include <QProcess>

namespace HelperProtocol {

// Objects are found by brace depth, and braces inside strings do not count. With {"a":1}xx{"b" in
// the buffer, the first object is returned, consumed reaches 9 and {"b" stays. The next call scans
// that tail again from its brace, so no scan state has to survive between calls.
QList<QByteArray> takeJsonObjects(QByteArray& buffer) {
  QList<QByteArray> objects;
  qsizetype start = -1;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  qsizetype consumed = 0;
  for (qsizetype i = 0; i < buffer.size(); ++i) {
    const char c = buffer.at(i);
    if (start < 0) {
      if (c == '{') {
        start = i;
        depth = 1;
        inString = false;
        escaped = false;
      } else {
        consumed = i + 1;  // noise between objects
      }
      continue;
    }
    if (inString) {
      // An escaped character is skipped, so \" does not end the string.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '{') ++depth;
    else if (c == '}' && --depth == 0) {
      objects << buffer.mid(start, i - start + 1);
      start = -1;
      consumed = i + 1;
    }
  }
  buffer.remove(0, consumed);
  return objects;
}

SystemHelperArguments parseSystemHelperArguments(const QStringList& argv) {
  SystemHelperArguments args;
  const QString parametersMark = QStringLiteral("+Parameters:");
  for (qsizetype i = 0; i < argv.size(); ++i) {
    const QString& item = argv.at(i);
    if (item.startsWith(parametersMark)) {
      QString rest = QStringList(argv.mid(i)).join(' ').mid(parametersMark.size());
      // A lone quote has its last quote at index 0 and is refused, while '' passes as empty
      // parameters.
      if (!rest.startsWith('\'') || rest.lastIndexOf('\'') < 1) {
        args.error = QStringLiteral("unterminated +Parameters");
        return args;
      }
      args.parameters = rest.mid(1, rest.lastIndexOf('\'') - 1);
      break;
    }
    if (!item.startsWith('+')) continue;
    const qsizetype eq = item.indexOf('=');
    if (eq < 0) continue;
    const QString name = item.mid(1, eq - 1);
    QString value = item.mid(eq + 1);
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) value = value.mid(1, value.size() - 2);
    value = value.trimmed();
    if (name == QLatin1String("Caller")) args.caller = value;
    else if (name == QLatin1String("ProgramName")) args.programName = value;
    else if (name == QLatin1String("Session")) {
      bool ok = false;
      args.session = value.toInt(&ok);
      // A session that is not a number is reported below just like a missing one.
      if (!ok) args.session = -1;
    } else if (name == QLatin1String("PidToKill")) args.pidToKill = value.toLongLong();
    else if (name == QLatin1String("DebugMode")) args.debugMode = value == QLatin1String("1");
  }
  // An unterminated +Parameters has already returned by here, so its error takes precedence over a
  // missing name or session.
  if (args.programName.isEmpty()) {
    args.error = QStringLiteral("no +ProgramName");
    return args;
  }
  if (args.session < 0) {
    args.error = QStringLiteral("no +Session");
    return args;
  }
  args.valid = true;
  return args;
}

SystemHelperArguments parseSystemHelperArguments(const QString& text) {
  return parseSystemHelperArguments(QProcess::splitCommand(text));
}

}  // namespace HelperProtocol
