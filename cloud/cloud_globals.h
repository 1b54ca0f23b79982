#pragma once
// Global state of the cloud client: the endpoints the REST calls are built from, the facts of
// this computer the client sends, and the logged-in operator and account token.
//
// The endpoint and identity settings are written at start-up (and by tests) and read by every
// REST thread, so they are kept behind one lock and handed out as copies. The operator, the
// token and the pending connection are owned by the user-interface thread; workers get copies
// before they start and never read these globals themselves.

#include <QString>

#include "cloud/custom_types.h"

// Base URLs of the cloud REST API. Each base is URL + ":" + port + path; the paths are
// appended as text with no separator added.
struct TCloudEndpoints {
  QString RestApiURL = QStringLiteral("https://127.0.0.1");
  int RestApiPort = 443;
  QString RestApiPath;
  QString RestAPIAuthURL = QStringLiteral("https://127.0.0.1");
  int RestAPIAuthPort = 443;
  QString RestAPIAuthPath = QStringLiteral("/rest");

  QString ApiBase() const;   // URL:port + API path
  QString AuthBase() const;  // URL:port + authentication path
};

TCloudEndpoints GF_GetCloudEndpoints();
void GF_SetCloudEndpoints(const TCloudEndpoints& endpoints);

// Facts of this computer the cloud client needs.
struct TCloudClientIdentity {
  QString IdRemote;           // this computer's 9-digit remote ID ("From" header, same-network skip)
  // The installation's device GUID: the cloud believes the ID above only together with it, so
  // it is a credential, sent only on the calls that need the caller proven and never logged.
  QString DeviceGuid;
  bool BetaChannel = false;   // the version call asks for beta builds
  QString MachinePassPhrase;  // deciphers stored master-account passwords; empty = the machine-bound one
};

TCloudClientIdentity GF_GetCloudClientIdentity();
void GF_SetCloudClientIdentity(const TCloudClientIdentity& identity);

// Reads the "CurrentMA" setting (user name + "|" + stored password) when the token check has no
// credential of its own. Installed by the start-up code once the user database is open; empty
// until then.
using TCurrentMAReader = QString (*)();
void GF_SetCurrentMAReader(TCurrentMAReader reader);
QString GF_ReadCurrentMA();

// Owned by the user-interface thread.
extern CT_TOperatorInfo GV_OperatorInfo;
extern CT_TTokenRestApiInfo GV_TokenRestApiInfo;
extern TNewConnectionParam GV_NewConnectionParam;
