#pragma once
// Reading the host's peer messages that the main program relays over the viewer pipe, and
// the engine ICE server URLs built from HELLO's list. Stateless; any thread.

#include <QByteArray>
#include <QString>

#include "engine/core/peer.h"
#include "viewer/viewer_globals.h"

// One relayed gateway envelope, read.
struct TRelayedPeerMessage {
  bool valid = false;  // "from" and "type" both present
  QString from;
  QString type;        // "init", "conerr", "offer", "answer", "candidate"
  QString device;
  TPeerValues values;
  bool hasPayload = false;
  // offer / answer
  QString sdpType;
  QString sdp;
  // candidate
  QString candidateId;
  QString candidateLabel;
  QString candidate;
};

// Parses one relayed line; invalid envelopes and payloads are logged and come back marked.
TRelayedPeerMessage GF_ReadRelayedPeerMessage(const QByteArray& JsonTXT);

// scheme ":" address [":" port] ["?transport=" transport]
QString GF_IceServerUrl(const CT_IceServer& server);
