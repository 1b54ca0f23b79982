#pragma once
// Plain value types that the cloud client, the pipes and the connection controller hand to
// each other. Enumeration ordinals are stored and compared as numbers: never reorder them.

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "cloud/address_book_model.h"
// Records shared with the local database and the process helpers below this layer.
#include "foundation/db_records.h"
#include "foundation/process_helpers.h"

// The operation a TRestThread runs. Unscoped on purpose: the values carry their own prefix
// and callers name them bare, as in `TRestThread(oWhereIsHost)`.
enum CT_TThreadOperation : int {
  oGetID = 0,
  oControlconnecthost = 1,
  oSetNoteForSession = 2,
  oWhereIsHost = 3,
  oGetCoturn = 4,
  oGetMorvaneLastVersion = 5,
  oWhois = 6,
  oControllUserRights = 7,
  oIsClientAccountExist = 8,
  oGetGroupsDetail = 9,
  oGetGroups = 10,
  oGetComputersInGroup = 11,
  oGetFilteredComputers = 12,
  oControlDisconnectHost = 13,
  oUpdateHost = 14,
  oDownloadUpdate = 15,
  oUnzipUpdater = 16,
  oGetMarketingMessageList = 17,
  oGetGroupsDesktopView = 18,
  oRequestEnableMFA = 19,
  oEnableMFA = 20,
  oDisableMFA = 21,
  oOtpTokenMFA = 22,
  oTestLogin = 23,
  oGetGroupsComputersList = 24,
  oGetOTP = 25,
  oGetUserOPT_Code = 26,
  oGetHostInHistoryStatus = 27,
  oReportLogError = 28,
  oGetCoturnURLs = 29,
  oGetGroups2 = 30,
  oSetStats = 31,
  oEndStat = 32,
  oOtpTokenMFALogin = 33,
};
static_assert(oGetCoturnURLs == 29 && oOtpTokenMFALogin == 33 && oDownloadUpdate == 15);

// Kind of a client of the master pipe.
enum CT_ClientType : int { TCT_Chat = 0, TCT_INBOX = 1, TCT_CLIPIPE = 2, TCT_CLIREW = 3, TCT_MRPRINT = 4 };

// State of the gateway link. Scoped: the bare names would collide with fields called Connected.
enum class CT_TClientState : int { Connected = 0, Disconnected = 1, NoInternet = 2 };

// Why the program leaves the gateway or restarts.
enum class CT_TReasonsToDisconnect : int {
  toUpdate = 0,
  toRestart = 1,
  toDisconnect = 2,
  toIstallService = 3,
  toRefreshConnection = 4,
  toChangeServer = 5,
  toChangeDisplaySettings = 6,
  toRestartSystem = 7,
};

// One entry of the master pipe's client table.
struct CT_IDClientType {
  int id = 0;
  CT_ClientType CType = TCT_Chat;
};

// The operator logged in with a master account.
struct CT_TOperatorInfo {
  QString sOperatorRole;
  QString sOperatorID;
  QString sToken;
  int iToken_expires = 0;
  QString sIdMasterAccout;
  bool bOperatorIsAdmin = false;
  QDateTime dToken_start;  // local time the token was obtained; invalid = never
  QString ma_username;
  QString firstname;
  QString lastname;
  QString username;

  // Empties the identity and token; the start time is kept (callers that log out set it).
  void Reset();
};

// The pending outgoing connection.
struct TNewConnectionParam {
  QString IdTHost;
  QString Password;
  bool Connected = false;
  bool Error = false;
  QString ErrorType;
  QString ErrorDescription;
  QString PrevErrorType;
  QString Warning;
  bool isOnBook = false;
  // "1" when Password already is the SHA-256 digest of the password, else "0"/empty.
  QString Hashed_Password;
  QString Device;
  QString Remote_Pc_Guid;
  QString Remote_Pc_id;
  QString AllowFileSharing;
  QString AllowOnlyVieving;
  QString ShareClipboard;
  QString NeedApprovation;
  bool FromInvite = false;
  bool ResponceReceived = false;

  void SetErrorCode(const QString& Value);
};

// One ICE server.
struct CT_IceServer {
  QString id;
  QString URL;
  QString username;
  QString password;
  int port = 0;
  QString TType;    // "tipo" of the cloud answer
  QString Trasport; // "transport" of the cloud answer
};
using CT_IceServerDict = QMap<QString, CT_IceServer>;

struct CT_ComputerInfo {
  QString OS_Version;
  QString OS_VersionFull;
  QString IpLan;
  QString Ip;
  int64_t Ram = 0;
  QString CpuName;
  int Cores = 0;
  int LogicalCores = 0;
};

struct CT_inAddresBookEl {
  QString Name;
  QString id;
  QString MaUsername;
};

struct CT_lastPswdWithExpire {
  QString pswd;  // enciphered
  QString date;  // expiry
};

struct CT_DisplayMode {
  int Width = 0;
  int Heigth = 0;
  QList<int> Frequences;
  QList<int> BitMode;
};

struct CT_Monitor {
  int id = 0;
  QString name;
  QList<CT_DisplayMode> DisplayModes;
  bool Primary = false;
};

// Result of a filtered address-book search; the receiver owns both lists. A null list
// means the search failed.
struct TListCostResult {
  std::unique_ptr<TComputerList2_0> ComputerList;
  std::unique_ptr<TGroupList2_0> GroupList;
};
