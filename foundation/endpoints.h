#pragma once
// Which cloud hosts, ports and paths the main program talks to (gateway WebSocket, REST API,
// REST authentication), and the network helpers (NF_): regional server by country, system
// proxy, connectivity, URL reachability, same subnet.
//
// The endpoints come from the override file "SConf.ini" when there is one, else from the
// server choice stored under FQDNServer4 in the user database. The override file is looked
// for in $MORVANE_HOME first (so one installation or one test can point at a cloud service of
// its own, for example on 127.0.0.1) and then beside the program.

#include <QString>
#include <functional>

class TDBUser;

inline constexpr const char* kServerConfigFileName = "SConf.ini";
inline constexpr const char* kSettingServerChoice = "FQDNServer4";
inline constexpr const char* kServerChoiceAutomatic = "Automatic";
inline constexpr const char* kDefaultWebSocketPath = "/socket/websocket";
inline constexpr const char* kDefaultRestAuthPath = "/rest";
inline constexpr int kDefaultCloudPort = 443;

// The vendor's global cloud host (no scheme).
QString NF_DefaultCloudHost();

// The override file in force: the full path, empty when there is none.
QString GF_ServerConfigFilePath();

// Sets every endpoint global (see globals.h), from the override file when there is one, else
// from the stored choice of `userDB` (GV_UserDB when null).
void GF_GetWebSocketPort(TDBUser* userDB = nullptr);
// Sets the endpoint globals from a stored server choice ("Automatic", or "host (Region)").
void GF_SetServerFromFQDN(const QString& Value);

// Called after every change of the endpoint globals, with the new state in GF_State(); the
// main program forwards them to the cloud client. Empty: nothing is called.
void GF_SetEndpointsChangedHook(std::function<void()> hook);

// The server of a role ("SOCKET", "API", "AUTH", "COTURN") for this user's country.
QString NF_GetServerAddress(const QString& Role);
QString NF_GetServerAddressFromTableCode(const QString& Role);
// The same for a given English country name (empty: the default servers).
QString NF_ServerAddressForCountry(const QString& Role, const QString& Country);
// The English name of the user's country; empty when unknown.
QString NF_GetCountryName();

// The proxy of this user's environment (https_proxy, then http_proxy): "host:port",
// "scheme://host:port" (host text keeps the scheme) or "host". False when none is set or the
// text has more than three ":"-separated parts.
bool NF_GetSystemProxy(QString& Host, int& Port);
// Parses one proxy text as above.
bool NF_ParseProxyText(const QString& ProxyServer, QString& Host, int& Port);
// This computer has a running network interface other than loopback.
bool NF_IsInternetConnected();
// Connected and the URL answers within timeoutMs (any HTTP status counts as an answer).
bool NF_IsUrlReachable(const QString& Url, int timeoutMs = 10000);
// Both texts are dotted IPv4 addresses with four parts and the first three parts are equal.
bool NF_IsSameSubnet(const QString& Ip1, const QString& Ip2);
