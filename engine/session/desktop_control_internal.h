#pragma once
// Small helpers the session component's own units share; nothing outside the component
// includes this.

#include "engine/core/peer.h"

#include <QString>

namespace DesktopControlInternal {

inline QString peerIdOf(const TPeerRef& peer) { return peer ? peer->Id() : QString(); }

// The prefix of the dispatcher's log lines.
inline const QString& dispatcherLog() {
  static const QString text = QStringLiteral("[ClientWebRTCReceiveData]: ");
  return text;
}

}  // namespace DesktopControlInternal
