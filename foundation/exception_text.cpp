/*
 * Rethrows the exception in flight to read its text by type.
 */
#include "foundation/exception_text.h"

#include <exception>

QString GF_CurrentExceptionText() {
  // A bare throw with nothing in flight would call std::terminate.
  if (!std::current_exception()) return QStringLiteral("no exception");
  try {
    throw;
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}
