#pragma once
// Temporary folders that belong to one account. A fixed name in a shared temporary folder is
// a name any local account can take first: as its folder (our writes then fail or land in
// its hands) or as a link (our writes go wherever it points). So every account takes a name
// of its own ("MorvaneRemoteTemp-<uid>"), and uses it only when it is a real folder, not a
// link, owned by this process's effective user and closed to everyone else. When that name is
// taken, the run goes on in a fresh folder made by mkdtemp beside it, and the caller gets the
// reason to log.
//
// Stateless; any thread may call these.

#include <QString>

struct TPrivateTempFolder {
  QString path;     // with a trailing '/'; empty when not even a fresh folder could be made
  QString refusal;  // why the account's own folder was not used; empty when it was
};

// name + "-" + this process's effective user id.
QString GF_PrivateTempFolderName(const QString& name);

// Makes folder (with its missing parents) mode 0700 when missing. True when it is a real
// folder (a link is refused, also a link to a folder of ours) owned by this process's
// effective user; a folder of ours open to others is closed to 0700. Otherwise false, and
// reason (when given) says why.
bool GF_EnsurePrivateFolder(const QString& folder, QString* reason = nullptr);

// The account's folder base + GF_PrivateTempFolderName(name) + "/", made private. When it is
// refused: a fresh folder base + GF_PrivateTempFolderName(name) + "-XXXXXX" (in the system's
// temporary folder when base cannot hold one), and refusal says what was refused. An empty
// or relative base means the system's temporary folder.
TPrivateTempFolder GF_OpenPrivateTempFolder(const QString& base, const QString& name);
