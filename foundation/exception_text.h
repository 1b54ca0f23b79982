#pragma once
// The message of the exception being handled, for catch blocks of any layer. A unit of its own:
// the cloud service and the fuzz targets that compile its units need it without the log.

#include <QString>

// Inside a catch block: what() of a standard exception, "unknown exception" otherwise.
QString GF_CurrentExceptionText();
