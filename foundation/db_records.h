#pragma once
// Records that the local database hands out: a stored cloud token, a received session
// invitation and the display counter of a promotion message. They are plain values; a list
// returned by TDBUser belongs to the caller.
//
// They live here, below the cloud client, because the database in the foundation fills them
// and the foundation depends on nothing above it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#ifndef MORVANE_DB_RECORDS_DEFINED
#define MORVANE_DB_RECORDS_DEFINED

// The account's REST API token.
struct CT_TTokenRestApiInfo {
  QString sToken;
  int iToken_expires = 0;  // lifetime in seconds
  QDateTime dToken_start;  // local time the token was obtained; empty = never

  void ResetRestApiInfo() {
    sToken.clear();
    iToken_expires = 0;
    dToken_start = QDateTime();  // empty, as IsEmptyDateTime sees it
  }
};

// Display counter of a promotion message.
struct MarketingMessageShown {
  QString id;
  int NumberTimesDisplayed = 0;
  QDateTime LastTimeShown;  // invalid = never
};
using CT_PMarketingMessagesShown = MarketingMessageShown*;

// A session invitation in the inbox; the four permission flags are "1" or "0".
struct InboxInvite {
  QString id, code, note, remoteIdFrom;
  QDateTime arrivalDate;  // invalid when not stored
  int viewed = 0;
  QString allowFileSharing, allowOnlyVieving, shareClipboard, needApprovation;
};
using CT_PInboxInvite = InboxInvite*;

// One outgoing session of the History table with the alias the user gave its host, newest
// first as the history views and the home strip read them.
struct THistoryEntry {
  QString computerName;
  QString computerDescr;
  qint64 duration = 0;  // seconds
  QString hostId;
  QString hostIp;
  QString hostLanIp;
  QString lastConnection;  // "yyyymmddhhnnss"
  int screenW = 0;
  int screenH = 0;
  QByteArray screenshot;  // a bitmap file's bytes, or empty
  QString alias;
  QString organization;
  QString osVersion;
  QString versionRemote;
  QString macAddress;  // "|"-separated
};

#endif
