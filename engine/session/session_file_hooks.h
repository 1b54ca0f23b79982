#pragma once
// Hooks that take the remote file operations, the file-transfer steps and remote printing
// out of the session component's own hands: a test or a fuzz target that must never touch
// the disk sets them, and a hook that is set gets the message instead of the component's
// own handling. Each message reaches its hook only after the peer policy gate allowed it;
// the decision goes along, so a handler knows when it must also match the message to a
// request of its own (decision.answerOnly).

#include "engine/core/peer.h"
#include "engine/session/peer_policy.h"
#include "engine/session/text_command.h"

#include <QByteArray>
#include <QString>
#include <functional>

struct TSessionFileHooks {
  using TCommandHook = std::function<void(const TPeerRef& sender, const TTextCommand& command,
                                          const TPolicyDecision& decision)>;
  // "GListFile", "GListFileOO", "RFile", "FDeleted", "FsDeleted", "DFile", "MkDir", "DCreated".
  TCommandHook OnRemoteFileCommand;
  // "SendMeFile" ... "STCLFI", "DropPath": every step of a file transfer.
  TCommandHook OnTransferCommand;
  // "CRMFTP", "CSMFTP", "AFTP", "ERFTP".
  TCommandHook OnPrintCommand;

  // '1' packets: a chunk of a file in transfer (48-byte header, then the data).
  std::function<void(const TPeerRef& sender, const QByteArray& packet, const TPolicyDecision& decision)>
      OnFileChunk;
  // '2' (hashForm false) and '7' (hashForm true) lists with their list type.
  std::function<void(const TPeerRef& sender, char listType, bool hashForm, const QByteArray& data,
                     const TPolicyDecision& decision)>
      OnFileList;
  // '8' packets: one chunk of a print file.
  std::function<void(const TPeerRef& sender, const QString& fileId, int chunk, int chunkCount, int dataLength,
                     const QString& checksum, const QByteArray& data, const TPolicyDecision& decision)>
      OnPrintChunk;
};
