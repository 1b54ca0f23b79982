#pragma once
// This program's own file version, as written into logs and told to peers.

#include <QString>
#include <cstdint>

struct CT_FileVersion {
  int major = 0;
  int minor = 0;
  int release = 0;
  int build = 0;
};

// The four numbers of the running program's file version.
CT_FileVersion GF_ProgramFileVersion();
// "a.b.c.d".
QString GF_ProgramVersionText();
// The full version number peers compare: a*10000000 + b*100000 + c*1000 + d (4.5.4.5 -> 40504005).
int64_t GF_FullVersionNumber(const CT_FileVersion& version);
