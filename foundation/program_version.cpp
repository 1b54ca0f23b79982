/*
 * Formats the build's four version numbers as text and packs such numbers into one comparable
 * integer.
 */
#include "foundation/program_version.h"

#include "morvane_version.h"

CT_FileVersion GF_ProgramFileVersion() {
  return {MORVANE_VERSION_MAJOR, MORVANE_VERSION_MINOR, MORVANE_VERSION_RELEASE,
          MORVANE_VERSION_BUILD};
}

QString GF_ProgramVersionText() {
  const CT_FileVersion v = GF_ProgramFileVersion();
  return QStringLiteral("%1.%2.%3.%4").arg(v.major).arg(v.minor).arg(v.release).arg(v.build);
}

// Widening to int64_t comes first, since major 215 would already overflow 32 bits. The order holds
// only while minor and release stay below 100 and build below 1000.
int64_t GF_FullVersionNumber(const CT_FileVersion& v) {
  return int64_t(v.major) * 10000000 + int64_t(v.minor) * 100000 + int64_t(v.release) * 1000 +
         v.build;
}
