#pragma once
// The rules every place of the program applies to remote ids, addresses and passwords.
// Pure functions; any thread may call them.

#include <QString>

// Exactly 9 digits once every blank is removed.
bool GF_IsValidRemoteID(const QString& text);
// Four "."-separated decimal numbers from 0 to 255.
bool GF_IsValidIPv4(const QString& text);
bool GF_IsValidIDOrIPv4(const QString& text);
// More than 3 characters.
bool GF_CheckMinLength(const QString& text);
// A new random GUID "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case; with plain, the
// 32 hexadecimal digits only.
QString GF_NewGuidText(bool plain);
// Every occurrence replaced; an empty oldPattern changes nothing.
QString GF_ReplaceText(const QString& text, const QString& oldPattern, const QString& newPattern,
                       bool ignoreCase);
// A temporary access password: 7 characters of 0-9 and a-f from a new random GUID.
QString GF_GenerateTemporaryPassword();
// Seconds split into hours, minutes and seconds (truncating toward zero).
void GF_SecondsToHMS(int seconds, int& hours, int& minutes, int& secs);
