#pragma once
// ELF programs have no version block, so each of our programs carries a small
// text record that readers find by scanning the file. A program declares it
// once, at namespace scope of one of its .cpp files:
//
//   MORVANE_EXE_VERSION_RECORD(
//       "FileVersion=4.6.0.1\n" "ProductVersion=4.6.0.1\n"
//       "OriginalFileName=MorvaneRemoteIV.exe\n" "FileDescription=Morvane Remote\n")
//
// Keys are the version-block names (CompanyName, FileDescription, FileVersion,
// InternalName, LegalCopyright, LegalTrademarks, OriginalFileName, ProductName,
// ProductVersion, Comments, PrivateBuild, SpecialBuild), one "key=value" a line.

#include "platform/os/platform_os.h"

#include <QByteArray>
#include <QString>

// The record's opening and closing marks. They are spelled only inside the macro,
// so a program that merely reads records does not carry a record of its own.
#define MORVANE_EXE_VERSION_RECORD(text)                                              \
  extern "C" __attribute__((used, section(".morvane_version")))                       \
  const char morvane_exe_version_record[] = "\x01" "MRV-EXE-VERSION" "\x02" text "\x01" \
                                            "MRV-EXE-VERSION-END" "\x02";

// Parses the first record found in `fileBytes`; invalid when there is none or
// its FileVersion is not four numbers.
PlatformExeVersion parseExeVersionRecord(const QByteArray& fileBytes);
// Reads a file and parses its own record: for a program (ELF) the one in its record section,
// since records of programs it carries inside it are in its file as well; for any other file
// the first one found.
PlatformExeVersion readExeVersionRecord(const QString& path);
