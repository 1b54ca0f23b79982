/*
 * Connects the connection code to the cloud, the companion programs and the user database. Cloud
 * calls take one of two paths: run() starts a prepared TRestThread and polls for its end, while
 * runTask() runs a block on a plain QThread and waits for its finished signal; both deliver the
 * answer through the caller's callback. The companion part keeps the process ids that Start
 * obtains, and IsRunning tests them. The database part asks db_ for the current database on each
 * call and has a quiet answer ready for when there is none.
 */
#include "connection/connection_services_real.h"

#include <QThread>
#include <QTimer>

#include "cloud/address_book_model.h"
#include "cloud/cloud_globals.h"
#include "cloud/rest_functions.h"
#include "cloud/rest_thread.h"
#include "foundation/db_user.h"
#include "foundation/inbox_commands.h"
#include "foundation/launchers.h"
#include "foundation/notification_helpers.h"
#include "foundation/process_helpers.h"
#include "foundation/program_version.h"
#include "foundation/remote_id_rules.h"
#include "foundation/startup_helpers.h"
#include "foundation/txt_file_log.h"
#include "ipc/companion_commands.h"
#include "ipc/pipe_server.h"

// ------------------------------------------------------------------------------ the cloud

TRestCloudCalls::~TRestCloudCalls() = default;

// Call it on this object's thread: the timer becomes a child of this object and fires there. The
// thread object is shared by running_ and the timer's lambda, so it lives until the callback is
// over. With pollMs at 50, a call that ends after 120 ms is noticed at about 150 ms.
void TRestCloudCalls::run(std::unique_ptr<TRestThread> threadIn, std::function<void(TRestThread&)> finish) {
  std::shared_ptr<TRestThread> thread(std::move(threadIn));
  running_.push_back(thread);
  thread->Start();
  auto timer = new QTimer(this);
  timer->setInterval(pollMs);
  connect(timer, &QTimer::timeout, this, [this, thread, finish, timer] {
    if (!thread->Is_terminated()) return;
    // Stopping comes before finish, since later ticks would find the thread still terminated and
    // run the callback again. The timer is only scheduled for deletion: deleting it here would
    // destroy the running lambda together with the thread and finish it captured.
    timer->stop();
    timer->deleteLater();
    try {
      finish(*thread);
    } catch (const std::exception& e) {
      // An exception must not travel from a slot into Qt's event loop. Catching it here also lets
      // the entry below be removed.
      GF_Log(QStringLiteral("[TRestCloudCalls] EX ") + QString::fromUtf8(e.what()), true);
    }
    // Searched by address and not by a remembered position, because finish may have started
    // another call and other timers may have removed entries meanwhile.
    std::erase_if(running_, [&thread](const std::shared_ptr<void>& p) { return p.get() == thread.get(); });
  });
  timer->start();
}

// For blocking work that has no TRestThread of its own. When work throws, the error is logged and
// finish still runs, so the caller gets an answer: in both uses below ok starts as false and stays
// so if the cloud call itself threw.
void TRestCloudCalls::runTask(std::function<void()> work, std::function<void()> finish) {
  QThread* worker = QThread::create([work] {
    try {
      work();
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TRestCloudCalls] EX ") + QString::fromUtf8(e.what()), true);
    }
  });
  // The signal comes from the worker; naming this object as context queues the lambda to its
  // thread. Work has ended by then, so finish reads the results without a lock.
  connect(worker, &QThread::finished, this, [worker, finish] {
    finish();
    worker->deleteLater();
  });
  worker->start();
}

void TRestCloudCalls::WhereIsHost(const QString& host, const QString& password, const QString& hashedFlag,
                                  const QString& otpToken, std::function<void(const TWhereIsHostResult&)> done) {
  auto t = std::make_unique<TRestThread>(oWhereIsHost);
  t->SetIdTargetRemote(host);
  t->SetPwdTargetRemote(password);
  t->SetRemoteGuid(ownGuid ? ownGuid() : QString());
  t->SetHashedPassword(hashedFlag);
  t->setOtpToken(otpToken);
  run(std::move(t), [done](TRestThread& r) {
    // The answer is copied out because the TRestThread is released after the callback. The fields
    // are filled even when the call failed, so callOk has to be looked at first.
    TWhereIsHostResult out;
    out.callOk = r.get_result();
    out.errID = r.getErrID();
    out.errDes = r.getErrDescr();
    out.warning = r.getWarning();
    out.device = r.getHostDevice();
    out.remotePcGuid = r.RemotePcGuId();
    out.remotePcId = r.RemotePcID();
    out.isOnBook = r.getIsOnBook();
    done(out);
  });
}

void TRestCloudCalls::OtpToken(const QString& code, const QString& remotePcId, const QString& remotePcGuid,
                               std::function<void(const QString&)> done) {
  auto t = std::make_unique<TRestThread>(oOtpTokenMFA);
  t->SetDeviceGuid(remotePcGuid);
  t->SetIdRemote(remotePcId);
  t->setOtp(code);
  // A failed call is reported as an empty token; the error text does not reach the caller.
  run(std::move(t), [done](TRestThread& r) { done(r.get_result() ? r.OtpToken() : QString()); });
}

void TRestCloudCalls::Whois(const QString& id, std::function<void(const TControlConnected&)> done) {
  auto t = std::make_unique<TRestThread>(oWhois);
  t->SetIdRemote(id);
  run(std::move(t), [id, done](TRestThread& r) {
    if (!r.get_result()) {
      // A failed lookup still calls done, with only the id filled in, so the caller can go on in
      // either case.
      done(TControlConnected(id, QString(), QString(), QString(), QString(), QString(), QString(), QString(), 0));
      return;
    }
    done(TControlConnected(id, r.getIpaddressPublic(), r.getIpaddressLan(), r.getComputerName(), r.getComputerDescr(),
                           r.getOrganizationName(), r.getVersionRemote(), r.getDevice(), 0));
  });
}

void TRestCloudCalls::IceServers(std::function<void(bool, const CT_IceServerDict&)> done) {
  run(std::make_unique<TRestThread>(oGetCoturnURLs), [done](TRestThread& r) {
    // Success needs both signs: a call that returned true but carries an error id is reported as
    // false.
    done(r.get_result() && r.getErrID().isEmpty(), r.getCoturnList());
  });
}

void TRestCloudCalls::ClientsSameLan(const QString& publicAddress, const QString& lanAddress,
                                     std::function<void(bool, const QList<TSameLanComputer>&)> done) {
  // Both lambdas capture by value, so the results sit behind shared pointers: the worker writes
  // through its copy and the final lambda reads the same objects.
  auto result = std::make_shared<QList<TSameLanComputer>>();
  auto ok = std::make_shared<bool>(false);
  // Copied on the calling thread, so the worker uses the token as it was when the call began and
  // never reads the global itself.
  const CT_TTokenRestApiInfo token = GV_TokenRestApiInfo;
  runTask(
      [=] {
        TRestFunctions2_0 r;
        r.SetAccessTokenRestApi(token.sToken);
        *ok = r.GetAllClientSameLan(publicAddress, lanAddress);
        // The list is read whatever the call returned, so false can come with entries. Null
        // entries are skipped, which can make the result shorter than Count().
        if (const TClientsSameLanList* list = r.ClientsSameLanList()) {
          auto* editable = const_cast<TClientsSameLanList*>(list);
          for (int i = 0; i < list->Count(); ++i) {
            const TClientsSameLan* c = editable->Get(i);
            if (c) result->append({c->id_remote, c->mac_address, c->ipaddress_lan});
          }
        }
      },
      [=] { done(*ok, *result); });
}

void TRestCloudCalls::SetNoteForSession(const QString& sessionId, const QString& note,
                                        std::function<void(bool, const QString&)> done) {
  auto t = std::make_unique<TRestThread>(oSetNoteForSession);
  t->SetTokenRestApiInfo(GV_TokenRestApiInfo);
  t->SetIdSessionForNote(sessionId);
  t->SetNote(note);
  run(std::move(t), [done](TRestThread& r) {
    // The text is joined whatever the outcome: "Denied" and "E7" give "Denied - E7", while two
    // empty parts give " - ". Success is told by the flag, not by an empty text.
    done(r.get_result(), r.getErrDescr() + QStringLiteral(" - ") + r.getErrID());
  });
}

void TRestCloudCalls::ControlDisconnectHost(const QString& targetHost, const QString& sessionId,
                                            const QString& effectiveTime, std::function<void()> done) {
  auto t = std::make_unique<TRestThread>(oControlDisconnectHost);
  t->SetIdRemote(ownId ? ownId() : QString());
  t->SetIdTargetRemote(targetHost);
  t->SetRemoteGuid(ownGuid ? ownGuid() : QString());
  t->SetIdSession(sessionId);
  t->setEffectioveTime(effectiveTime);
  // The outcome is not passed on: done means that the report has ended, not that the cloud
  // accepted it. An empty done is allowed here.
  run(std::move(t), [done](TRestThread&) {
    if (done) done();
  });
}

void TRestCloudCalls::HostsInHistoryStatus(const QString& hostIds, std::function<void(bool, const QStringList&)> done) {
  auto t = std::make_unique<TRestThread>(oGetHostInHistoryStatus);
  t->SetListHostConnected(hostIds);
  run(std::move(t), [done](TRestThread& r) { done(r.get_result(), r.GetListHostConnected()); });
}

namespace {

// Relabels the clock reading instead of converting it: 10:00 stays 10:00 but now counts as UTC,
// where toUTC() on a machine at UTC+2 would give 08:00. An invalid time stays invalid.
QDateTime asUtc(const QDateTime& wallTime) {
  return wallTime.isValid() ? QDateTime(wallTime.date(), wallTime.time(), Qt::UTC) : QDateTime();
}

}  // namespace

void TRestCloudCalls::MarketingMessages(int receiverType,
                                        std::function<void(bool, const QList<TMarketingMessage>&)> done) {
  auto result = std::make_shared<QList<TMarketingMessage>>();
  auto ok = std::make_shared<bool>(false);
  const QString version = GF_ProgramVersionText();
  runTask(
      [=] {
        TRestFunctions2_0 r;
        *ok = r.GetAllMarketingMessage(version, receiverType);
        if (const TMarketingMessagesList* list = r.MarketingMessageList()) {
          auto* editable = const_cast<TMarketingMessagesList*>(list);
          for (int i = 0; i < list->Count(); ++i) {
            const TMarketingMessages* m = editable->Get(i);
            if (!m) continue;
            TMarketingMessage out;
            out.id = m->id;
            out.url = m->url;
            out.eventCode = m->event_code;
            out.receiverType = m->receiver_type;
            out.occurrences = m->occurrences;
            // The cloud writes the period in UTC; read as local time it would move by the
            // zone's offset.
            out.startUtc = asUtc(m->dt_start_utc);
            out.endUtc = asUtc(m->dt_end_utc);
            result->append(out);
          }
        }
      },
      [=] { done(*ok, *result); });
}

// --------------------------------------------------------------------- companion programs

bool TCompanionProgramsPort::IsRunning(TCompanion which) {
  // Zero means that no process id is known and must not reach the process checks. Inbox is tested
  // as this process's own child, the others by a check limited to the same session.
  const qint64 pid = Pid(which);
  if (pid == 0) return false;
  return which == TCompanion::Inbox ? PF_IsMyChildProcessRunning(int(pid)) : PF_IsChildAppRunningInSameSession(int(pid));
}

qint64 TCompanionProgramsPort::Pid(TCompanion which) {
  // The bridge's id is kept in a global and not in pids_. The others use the enum value as index
  // into pids_, which has four slots, so a companion with a value above 3 needs a larger array.
  if (which == TCompanion::PipeBridge) return GV_PID_PipeBridge.load();
  return pids_[int(which)];
}

// Does not ask IsRunning first: a further Start replaces the remembered id, and IsRunning then
// follows the newer process.
qint64 TCompanionProgramsPort::Start(TCompanion which) {
  switch (which) {
    case TCompanion::PipeBridge: GF_StartPipeBridgeAndLoadSettings(); return GV_PID_PipeBridge.load();
    case TCompanion::FileTransferViewer: return pids_[int(which)] = GF_StartFileTransferViewer(asSystem);
    case TCompanion::Chat: return pids_[int(which)] = GF_StartMRChatExe(asSystem);
    case TCompanion::Inbox: return pids_[int(which)] = GF_StartInboxViewer(asSystem);
  }
  return 0;
}

void TCompanionProgramsPort::OpenChatRoom(const QString& id) { GF_CreateNewChatRoom(id, false); }
void TCompanionProgramsPort::CloseChatRoom(const QString& id) { GF_CloseChatRoom(id); }
bool TCompanionProgramsPort::SendToChat(const QByteArray& line) {
  return GV_PipeServer && GV_PipeServer->SendMSgToClient(TCT_Chat, line);
}
void TCompanionProgramsPort::SendControlDisconnect(const QString& id) { GF_SendControlDisconnectToFileViewer(id); }
void TCompanionProgramsPort::SendClipboardFromCache(const QString& device) { GF_SetClipboardFromCache(device); }
void TCompanionProgramsPort::SendStopReceiveClipboard() { GF_SendStopReceiveClipboardToFileViewer(); }
void TCompanionProgramsPort::SendInfoFile(const QString& idFile, const QString& idHost, qint64 fileSize,
                                          const QString& fileName, const QString& destPath, const QString& operation,
                                          const QString& status, int progress, bool onClipboard, bool dragAndDrop) {
  GF_SendInfoFileToViewer(idFile, idHost, fileSize, fileName, destPath, operation, status, progress, onClipboard,
                          dragAndDrop);
}
void TCompanionProgramsPort::SendInviteList() { GF_SendInviteToInboxViewer(); }
void TCompanionProgramsPort::SendDropPath(const QString& id) { GF_GetDropPath(id); }

// --------------------------------------------------------------------------- the database

bool TUserDatabaseStore::InsertControlAction(const TControlConnected& c, const QString& when, const QString& action) {
  TDBUser* db = db_();
  if (!db) return false;
  try {
    db->InsertControlAction(c.Id(), QString(), c.Computer_name(), c.Computer_descr(), c.Organizzation(), c.Ip(),
                            c.Ip_Lan(), QString(), c.Version_remote(), when, action);
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.InsertControlAction] EX ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

bool TUserDatabaseStore::InsertInviteToSession(const QString& code, const QString& note, const QString& remoteIdFrom,
                                               const QDateTime& expiryLocal, const QString& allowFileSharing,
                                               const QString& allowOnlyVieving, const QString& shareClipboard,
                                               const QString& needApprovation) {
  TDBUser* db = db_();
  if (!db) return false;
  // A new GUID text is made for each call, so inserting the same code twice does not reuse it.
  return db->InsertInviteToSession(GF_NewGuidText(false), code, note, remoteIdFrom, expiryLocal, allowFileSharing,
                                   allowOnlyVieving, shareClipboard, needApprovation);
}

int TUserDatabaseStore::CountNotViewedInvite() {
  TDBUser* db = db_();
  // Zero covers both no unseen invites and no database; UserEnvironmentReady tells the two apart.
  return db ? db->CountNotViewedInvite() : 0;
}

bool TUserDatabaseStore::PurgeOldRows() {
  TDBUser* db = db_();
  if (!db) return false;
  try {
    // One try covers both deletions: if the history step throws, expired invites stay until a
    // later purge. If the second step throws, the first has already run although the answer is
    // false.
    db->DeleteOldHistoryRercord();
    db->DeleteExpiredInvite();
    return true;
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TTHClearOldSqlLiteDbData.ClearOldSqlLiteDbData] error raised, with message : ") +
               QString::fromUtf8(e.what()),
           false);
    return false;
  }
}

bool TUserDatabaseStore::UserEnvironmentReady() { return db_() != nullptr; }

// An empty text covers both a missing database and a failed query; only the second is logged.
QString TUserDatabaseStore::MostUsageType() {
  TDBUser* db = db_();
  if (!db) return QString();
  try {
    return db->CheckMostUsageTypeControlOrHost();
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TUserDatabaseStore.MostUsageType] EX ") + QString::fromUtf8(e.what()), true);
    return QString();
  }
}

QList<QPair<QString, QPair<int, QDateTime>>> TUserDatabaseStore::MarketingCounters() {
  QList<QPair<QString, QPair<int, QDateTime>>> out;
  TDBUser* db = db_();
  if (!db) return out;
  for (const MarketingMessageShown& m : db->GetAllMarketingMessage())
    out.append({m.id, {m.NumberTimesDisplayed, m.LastTimeShown}});
  return out;
}

void TUserDatabaseStore::MarketingShown(const QString& id) {
  if (TDBUser* db = db_()) db->UpdateMarketingMessage(id);
}
