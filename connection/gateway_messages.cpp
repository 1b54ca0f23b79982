// What the gateway sends (responses, notifications, commands) and the five messages the
// program sends besides the join and the peer envelope.

#include <QRegularExpression>

#include "cloud/cloud_globals.h"
#include "connection/connection_controller.h"
#include "connection/host_session_events.h"
#include "connection/connection_globals.h"
#include "foundation/gateway_protocol.h"
#include "foundation/clock.h"
#include "foundation/txt_file_log.h"

namespace GW = GatewayProtocol;
using MorvaneJson::Json;
using MorvaneJson::toStd;

namespace {

// One week, 7 * 24 * 3600 seconds. It applies only when a response has no expiry member or a null
// one; an expiry that is there but can't be read becomes 0 instead.
constexpr int kDefaultTokenSeconds = 604800;
constexpr int kCremabTimeoutMs = 3000;
constexpr int kDisconnectNoticeMs = 10000;
// The time between leaving the gateway and ending the process on a terminate command, so the
// command handler returns first and the process ends from the timer.
constexpr int kTerminateDelayMs = 100;

// Exact member names: gateway messages are not pipe lines.
const Json* member(const Json& j, const char* key) { return MorvaneJson::member(j, key, false); }
QString text(const Json& j, const char* key) { return MorvaneJson::text(j, key, false); }
// A member written as null counts as absent here, while member() still finds it: for {"a":null}
// member() gives a pointer and present() gives false. The callers rely on that difference, so the
// two are not interchangeable.
bool present(const Json& j, const char* key) {
  const Json* v = member(j, key);
  return v && !v->is_null();
}
bool presentNotEmpty(const Json& j, const char* key) { return present(j, key) && !MorvaneJson::text(member(j, key)).isEmpty(); }

// Accepts a JSON integer or its decimal text, since numbers can come either way: 443, "443" and "
// 443 " all give 443. Missing, empty or non-numeric text gives 0, so a caller can't tell a real 0
// from an unreadable value.
int wholeOrZero(const Json* v) {
  if (!v) return 0;
  if (v->is_number_integer()) return int(v->get<qint64>());
  bool ok = false;
  const int n = MorvaneJson::text(v).trimmed().toInt(&ok);
  return ok ? n : 0;
}

// Groups from the left for display: "123456789" becomes "123 456 789" and "1234567" becomes "123
// 456 7". The result is for messages to the user; ids that are compared or sent keep their plain
// form.
QString idInGroupsOfThree(const QString& id) {
  QString out;
  for (int i = 0; i < id.size(); ++i) {
    if (i > 0 && i % 3 == 0) out += QLatin1Char(' ');
    out += id.at(i);
  }
  return out;
}

// The login update and the address book add and remove messages use this escaping. The display
// settings and the automatic add are dumped with Escape::Component, so the escaping is chosen
// message by message.
QByteArray asciiText(const Json& j) { return MorvaneJson::dump(j, MorvaneJson::Escape::Ascii); }

}  // namespace

// --------------------------------------------------------------------------- dispatch

void TConnectionController::ClientMessage(const QString& textIn) {
  // A std::exception thrown by a handler below is logged and ends the handling of this one
  // message, so it does not travel on into whoever delivered the text.
  try {
    const QByteArray raw = textIn.toUtf8();
    const auto parsed = MorvaneJson::parseObject(raw);
    // Text that does not parse as a JSON object is dropped without a log line.
    if (!parsed) return;
    const Json& j = *parsed;
    // The message kind and the command are looked at separately: one object may carry both, in
    // which case the message is handled first, and a command needs no message kind at all.
    const bool hasMsg = present(j, GW::kMsg);
    const QString msg = text(j, GW::kMsg);
    if (hasMsg) {
      if (msg == QLatin1String(GW::kMsgMessage)) {
        // Only peer traffic moves this time forward here; responses and notifications leave it
        // alone. The peer handler gets the original text, not the parsed object.
        GV_SetLastInOutConnectionTime(MorvaneClock::now());
        DoOnPeerMessage2(textIn);
      } else if (msg == QLatin1String(GW::kMsgResponse)) {
        // Responses of other types are ignored without a log line.
        const QString type = text(j, GW::kType);
        if (type == QLatin1String(GW::kTypeLogin)) loginResponse(j);
        else if (type == QLatin1String(GW::kTypeUpdateLogin)) updateLoginResponse(j);
      } else if (msg == QLatin1String(GW::kMsgNotification)) {
        notification(j, GW::TextForLog(raw));
      }
    }
    // Commands come from the gateway alone: a peer envelope was written by another
    // installation, so a "cmd" in it is never obeyed.
    if (present(j, GW::kCmd)) {
      if (msg == QLatin1String(GW::kMsgMessage))
        log(QStringLiteral("[TPrimaryForm.ClientMessage] command in a peer message ignored"), true);
      else
        HandleGatewayCommand(j);
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.ClientMessage] EX ") + QString::fromUtf8(e.what()), true);
  }
}

// ------------------------------------------------------------------------- responses

// The operator and token of a response; false (nothing changed) when one of the keys is
// missing.
bool TConnectionController::readOperator(const Json& j) {
  // All the keys are checked before the first assignment, which is what keeps a false return free
  // of side effects. A key with a null value passes, since member() only asks whether it is there.
  // The access token is not in the list because both callers test it with presentNotEmpty first.
  for (const char* key : {"email", "firstname", "lastname", GW::kMaUsername, "roles", "username", "id_user",
                          GW::kIdMasterAccount})
    if (!member(j, key)) return false;
  const QString token = text(j, GW::kAccessToken);
  int expiresIn = kDefaultTokenSeconds;
  // A missing or null expiry keeps the default week, "3600" gives 3600, and unreadable text gives
  // 0, which then fails the expiresIn > 0 test below.
  if (const Json* e = member(j, GW::kExpiresIn); e && !e->is_null()) expiresIn = wholeOrZero(e);
  const QString user = env_.CurrentAccountUser();
  // Inserts the token only when it differs from the stored one and has a positive lifetime, so a
  // repeated login with the same token leaves the store untouched. GV_OperatorInfo below is filled
  // in either case.
  if (env_.GetToken(user, QStringLiteral("S")) != token && expiresIn > 0)
    env_.InsertToken(user, token, expiresIn, QStringLiteral("S"));
  // Both callers reset this value beforehand, so it stays reset when a response carries no
  // operator, and is filled again only once all the keys above were found.
  GV_TokenRestApiInfo = env_.GetTokenRestApi(user, QStringLiteral("A"));
  GV_OperatorInfo.sOperatorRole = text(j, "roles");
  GV_OperatorInfo.sOperatorID = text(j, "id_user");
  GV_OperatorInfo.sToken = token;
  GV_OperatorInfo.iToken_expires = expiresIn;
  // The local clock at receipt, because the gateway sends a lifetime and not an end time; the
  // lifetime in iToken_expires counts from here.
  GV_OperatorInfo.dToken_start = MorvaneClock::now();
  GV_OperatorInfo.sIdMasterAccout = text(j, GW::kIdMasterAccount);
  GV_OperatorInfo.ma_username = text(j, GW::kMaUsername);
  GV_OperatorInfo.username = text(j, "username");
  GV_OperatorInfo.firstname = text(j, "firstname");
  GV_OperatorInfo.lastname = text(j, "lastname");
  return true;
}

bool TConnectionController::runningVersionOutdatedBy(const CT_ProgramVersionInfo& v) {
  // The parts are compared as numbers, not as text, or "10" would sort before "9". Missing parts
  // count as 0, so "4.2" is taken as 4.2.0.0.
  const QStringList parts = env_.ProgramVersionText().split(QLatin1Char('.'));
  const int running[4] = {parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt(),
                          parts.value(3).toInt()};
  const int published[4] = {v.Major, v.Minor, v.Release, v.Build};
  for (int i = 0; i < 4; ++i)
    if (published[i] != running[i]) return published[i] > running[i];
  return false;
}

void TConnectionController::loginResponse(const Json& j) {
  // Cleared before the result is looked at, so a refused login leaves no REST token information
  // behind. A refusal also skips the watchdog reset at the end.
  GV_TokenRestApiInfo.ResetRestApiInfo();
  if (text(j, GW::kResult) != QLatin1String(GW::kResultAuthorized)) return;
  const QString id = text(j, GW::kIdRemote);
  const QString guid = text(j, GW::kGuidRemote);
  // An authorized response without an id skips the whole session set-up but still reaches the last
  // steps, from ClearModifiedSettings to ResetWatchdog.
  if (!id.isEmpty()) {
    // Saves the identity when there is none yet or when the id or the guid differs, so an ordinary
    // reconnection with the same pair writes nothing.
    if (env_.OwnId().isEmpty() || env_.OwnId() != id || env_.OwnGuid() != guid) window_.SaveIDAndGuidRemote(id, guid);
    if (present(j, GW::kYourIp)) env_.SetPublicAddress(text(j, GW::kYourIp));
    if (presentNotEmpty(j, GW::kAccessToken)) readOperator(j);

    // Built from scratch and then set as a whole: the login list replaces the earlier one, and a
    // response without an array of books empties it. Entries lacking "company" or "id" are left
    // out, while the account user name is optional.
    QList<CT_inAddresBookEl> books;
    if (const Json* list = member(j, GW::kAddressBooks); list && list->is_array())
      for (const Json& e : *list) {
        if (!e.is_object() || !member(e, "company") || !member(e, "id")) continue;
        books.append(CT_inAddresBookEl{text(e, "company"), text(e, "id"), text(e, GW::kMaUsername)});
      }
    GV_SetInAddressBooks(books);
    if (window_.IsVisible()) window_.PopulateAddressBookRelation();

    // A missing or null list, or custom servers in the settings, leaves the present servers alone.
    // A list with no entry for the regional host still reaches SetIceServers, with an empty set.
    if (present(j, GW::kIceServers) && !env_.CustomIceServers()) {
      CT_IceServerDict servers;
      const QString turnHost = env_.RegionalTurnHost();
      log(QStringLiteral("[TPrimaryForm.ClientMessage] : search for coturn server ") + turnHost);
      // The pointer needs no null test here because present() has already found the member.
      if (const Json* list = member(j, GW::kIceServers); list->is_array())
        for (const Json& e : *list) {
          // Keeps only the entries whose url is exactly the regional TURN host; several can match,
          // each stored under its own id.
          if (!e.is_object() || text(e, "url") != turnHost) continue;
          CT_IceServer s;
          s.id = text(e, "id");
          s.URL = text(e, "url");
          s.TType = text(e, "tipo");
          s.port = wholeOrZero(member(e, "port"));
          s.username = text(e, "username");
          s.password = text(e, "password");
          // An entry without a transport keeps the default that CT_IceServer gives itself.
          if (!text(e, "transport").isEmpty()) s.Trasport = text(e, "transport");
          servers.insert(s.id, s);
          // The log line names type, host, port and transport, and leaves out the user name and
          // password. Keep it so when adding fields.
          log(QStringLiteral("[TPrimaryForm.ClientMessage] : add COTURN ") + s.TType + QLatin1Char(':') + s.URL +
              QLatin1Char(':') + QString::number(s.port) + QStringLiteral("?transport=") + s.Trasport);
        }
      env_.SetIceServers(servers);
    }

    if (const Json* list = member(j, GW::kInfoVersion); list && list->is_array()) {
      // Starts from the version already known, so an empty array changes nothing. Each object
      // overwrites every field set below, so with several objects the last one wins, and a number
      // missing from it becomes 0 rather than keeping its earlier value.
      CT_ProgramVersionInfo v = GV_LastVersionInfo();
      for (const Json& e : *list) {
        if (!e.is_object()) continue;
        v.Link = text(e, "link");
        v.Major = wholeOrZero(member(e, "major"));
        v.Minor = wholeOrZero(member(e, "minor"));
        v.Release = wholeOrZero(member(e, "release"));
        v.Build = wholeOrZero(member(e, "build"));
        v.Priority = wholeOrZero(member(e, "priority"));
        v.IsBeta = text(e, "is_beta") == QLatin1String("1");
        v.Date = QDateTime::fromString(text(e, "date_of_release"), Qt::ISODate);
      }
      GV_SetLastVersionInfo(v);
    }

    // An urgent newer version keeps the window from taking sessions until it is installed;
    // the running version itself listed with a priority does not.
    const CT_ProgramVersionInfo published = GV_LastVersionInfo();
    if (env_.StartedByService() || published.Priority == 0 || !runningVersionOutdatedBy(published)) {
      // A login response can arrive again after a reconnection, so a client that is already active
      // is not initialized a second time. Initialization comes before SetActive.
      if (!rtcClient_.Active()) {
        window_.InitializeClientRTCConnection(false, !env_.GatewayEndpoint().isDefaultHost);
        log(QStringLiteral("[TPrimaryForm.ClientMessage]: rtcClient Active true"));
        rtcClient_.SetActive(true);
      }
      // The id is set on every such login, even when the control is already connected, and comes
      // before Connect so that a new connection starts with it.
      desktopControl_.SetID(id);
      if (!desktopControl_.Connected()) {
        desktopControl_.Connect();
        log(QStringLiteral("[TPrimaryForm.ClientMessage]: RTCDesktopControl Connect"));
      }
      updateAppState(CT_TClientState::Connected);
    }
    window_.SetAllowDownloadMarketingMessageList();
    // This call and the next have a try block each, so a failure in showing the id does not keep
    // the recording settings from loading, nor the watchdog from being reset below.
    try {
      window_.ShowOwnIdAndPassword();
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.ClientMessage]: UpdateIDAndPassword EX ") + QString::fromUtf8(e.what()), true);
    }
    try {
      window_.LoadOperatorRecordingSettings();
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.ClientMessage]: LoadOperatorRecordingSettings EX ") + QString::fromUtf8(e.what()),
          true);
    }
  }
  window_.ClearModifiedSettings();
  log(QStringLiteral("[TPrimaryForm.ClientMessage]: Reset"));
  ResetWatchdog();
}

void TConnectionController::updateLoginResponse(const Json& j) {
  try {
    if (present(j, GW::kYourIp)) env_.SetPublicAddress(text(j, GW::kYourIp));
    // The old operator and REST token information go first; readOperator fills them again only
    // when the response brings a token, so a sign-out leaves them empty.
    window_.ResetOperatorInfo();
    GV_TokenRestApiInfo.ResetRestApiInfo();
    // A token with roles shows OK, and a token without roles shows KO though the operator is still
    // read. With no token the mark is KO if the master account switch is on, and VOID, meaning no
    // mark, if it is off.
    if (presentNotEmpty(j, GW::kAccessToken)) {
      ShowMasterAccountState(presentNotEmpty(j, "roles") ? QStringLiteral("OK") : QStringLiteral("KO"));
      readOperator(j);
    } else {
      ShowMasterAccountState(window_.MasterAccountSwitchOn() ? QStringLiteral("KO") : QStringLiteral("VOID"));
    }
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.ClientMessage] : error in update login ") + QString::fromUtf8(e.what()), true);
  }
  // Placed after the try block so the window is refreshed even when reading the response failed.
  // An exception from these two calls goes to the handler in ClientMessage.
  window_.ShowOwnIdAndPassword();
  window_.LoadOperatorRecordingSettings();
}

// Turns a state into what the window draws, without touching the window. OK is green and KO is
// orange-red; any other state, such as VOID, hides the mark and drops the text it was given.
TAccountCheckMark TConnectionController::AccountCheckMark(const QString& state, const QString& translatedText) {
  TAccountCheckMark m;
  m.state = state;
  if (state == QLatin1String("OK")) {
    m.text = translatedText;
    m.glyph = 12;
    m.colourRgb = 0x008000;
    m.visible = true;
  } else if (state == QLatin1String("KO")) {
    m.text = translatedText;
    m.glyph = 13;
    m.colourRgb = 0xF4430C;
    m.visible = true;
  } else {
    m.glyph = 13;
    m.visible = false;
  }
  return m;
}

void TConnectionController::ShowMasterAccountState(const QString& state) {
  QString label;
  if (state == QLatin1String("OK")) label = env_.Translate(QStringLiteral("Account verified"));
  else if (state == QLatin1String("KO")) label = env_.Translate(QStringLiteral("Wrong user name or password"));
  window_.ShowMasterAccountState(AccountCheckMark(state, label));
}

// ---------------------------------------------------------------------- notifications

void TConnectionController::notification(const Json& j, const QString& textForLog) {
  // Logged before the type is checked, so notifications that nothing below handles still show up
  // in the log. The text is the one ClientMessage passed through TextForLog, not the raw message.
  log(QStringLiteral("[TPrimaryForm.clientmessage] - notification ") + textForLog);
  if (!present(j, GW::kType)) return;
  const QString type = text(j, GW::kType);
  if (type == QLatin1String(GW::kTypeHostInBook)) {
    try {
      const QString from = text(j, GW::kFrom);
      window_.ShowTrayBalloon(from, env_.Translate(QStringLiteral("Added in address book of @1"), {from}), 1);
      // This is a copy of the list: the added entry counts only once GV_SetInAddressBooks stores
      // it, and the redraw has to come after that.
      QList<CT_inAddresBookEl> books = GV_InAddressBooks();
      books.append(CT_inAddresBookEl{from, text(j, GW::kIdMasterAccount), QString()});
      GV_SetInAddressBooks(books);
      window_.PopulateAddressBookRelation();
      log(QStringLiteral("[ClientMessage]: notification hostinbook: ") + from);
    } catch (const std::exception& e) {
      log(QStringLiteral("[TPrimaryForm.clientmessage] - notification ") + type + QStringLiteral(" EX") +
              QString::fromUtf8(e.what()),
          true);
    }
  } else if (type == QLatin1String(GW::kTypeRemFromBook)) {
    try {
      const QString from = text(j, GW::kFrom);
      // An empty sender would match entries with an empty id and send the controllers a command
      // with no name in it, so it stops here.
      if (from.isEmpty()) return;
      QList<CT_inAddresBookEl> books = GV_InAddressBooks();
      // Removes one entry at most, searching from the end; the break right after removeAt means
      // the shifted indexes are never used.
      for (int i = books.size() - 1; i >= 0; --i)
        if (books.at(i).id == from) {
          books.removeAt(i);
          break;
        }
      GV_SetInAddressBooks(books);
      window_.PopulateAddressBookRelation();
      // A sender of "ACME" gives "|CREMAB|ACME|". It goes to each connected controller, whether or
      // not the local list held an entry to remove.
      const QString command = QStringLiteral("|CREMAB|") + from + QLatin1Char('|');
      for (const QString& controller : hostEvents_->ConnectedControllerIds())
        desktopControl_.SecureSendText(controller, command, kCremabTimeoutMs);
    } catch (...) {
      // A failed redraw or send changes nothing else.
      log(QStringLiteral("[TPrimaryForm.ClientMessage] remove from address book EX ") + GF_CurrentExceptionText(), true);
    }
  } else if (type == QLatin1String(GW::kTypeAddToBook)) {
    const QString id = text(j, GW::kIdRemote);
    // The error key has to be there even on success, where it is empty; an answer without it is
    // logged and taken as neither success nor failure.
    if (!member(j, GW::kError)) {
      log(QStringLiteral("[TPrimaryForm.clientmessage] - addtobook error no error key"), true);
      return;
    }
    const QString error = text(j, GW::kError);
    // Success takes both an empty error and an OK result. Only then is the viewer of that computer
    // told, if one is open; an error text brings up a warning with the id in groups of three.
    if (error.isEmpty() && text(j, GW::kResult) == QLatin1String(GW::kResultOk)) {
      if (viewers_.HasViewer(id)) viewers_.SendAddedToAddressBook(id);
    } else if (!error.isEmpty()) {
      window_.ShowWarning(env_.Translate(QStringLiteral("Unable to add computer @1 to your address book"),
                                         {idInGroupsOfThree(id)}));
    }
  }
}

// --------------------------------------------------------------------------- commands

void TConnectionController::HandleGatewayCommand(const Json& object) {
  // The word is compared exactly. An unknown one still shows the balloon but does nothing more.
  const QString word = text(object, GW::kCmd);
  window_.ShowTrayBalloon(QString(), env_.Translate(QStringLiteral("Cmd @1 received"), {word}), 1);
  if (word == QLatin1String(GW::kCmdDisconnect)) {
    log(QStringLiteral("[PrimaryForm.ClientMessage] command disconnect"));
    // With no viewer open there is no session to end, so the user sees no notice.
    if (viewers_.ViewerIds().isEmpty()) return;
    // The notice calls back later, when the controller may already be gone; the QPointer is null
    // by then and the callback returns.
    QPointer<TConnectionController> self(this);
    window_.ShowAutoCloseNotice(
        env_.Translate(QStringLiteral("Warning")),
        env_.Translate(QStringLiteral("The administrator of the account asked to end the remote access session. "
                                      "Contact the administrator or try again later.")),
        kDisconnectNoticeMs, [self](bool ok) {
          if (!self || !ok) return;
          // The viewers are asked for again when the notice ends, so one opened while it was
          // showing is closed too. If the notice reports false, the sessions stay open.
          for (const QString& id : self->viewers_.ViewerIds()) self->viewers_.SendDisconnectAndClose(id);
        });
  } else if (word == QLatin1String(GW::kCmdTerminate)) {
    log(QStringLiteral("[PrimaryForm.ClientMessage] command terminate: the program ends"), true);
    DisconnectFromGateway(CT_TReasonsToDisconnect::toDisconnect);
    // The gateway is left first, and the process ends from the timer. The pipe bridge is closed
    // before EndProcess, since nothing placed after that call can be counted on to run.
    terminateTimer_->Start(kTerminateDelayMs, [this] {
      window_.ClosePipeBridge();
      window_.EndProcess(0);
    });
  } else if (word == QLatin1String(GW::kCmdUpdate)) {
    log(QStringLiteral("[PrimaryForm.ClientMessage] command update: the published version is installed"), true);
    RunRequestedUpdate(QStringLiteral("the gateway"));
  } else if (word == QLatin1String(GW::kCmdUninstall)) {
    log(QStringLiteral("[PrimaryForm.ClientMessage] command uninstall: the background service is removed"), true);
    window_.StopAndUninstallService();
  }
}

// The name in who is used only in the log lines; every caller gets the same update path.
void TConnectionController::RunRequestedUpdate(const QString& who) {
  log(QStringLiteral("[TPrimaryForm.RunRequestedUpdate] update asked by ") + who, true);
  // Comes before RunAutoUpdate because the version known so far may date from the last login.
  window_.RefreshPublishedVersion();
  QPointer<TConnectionController> self(this);
  window_.RunAutoUpdate([self, who](bool ready) {
    if (!self) return;
    if (!ready) {
      // The program stays as it is, joined and serving its controllers.
      self->log(QStringLiteral("[TPrimaryForm.RunRequestedUpdate] the package asked by ") + who +
                    QStringLiteral(" did not download, check or unpack: the updater is not started"),
                true);
      return;
    }
    // The order matters: with password mode "A" the temporary password is saved while the program
    // is still running, then the gateway is left and the state updated, and the updater starts
    // last. None of this happens until the package is ready.
    if (self->env_.HostPasswordMode() == QLatin1String("A")) self->window_.SaveTemporaryHostPassword();
    self->DisconnectFromGateway(CT_TReasonsToDisconnect::toUpdate);
    self->updateAppState(CT_TClientState::Disconnected);
    self->window_.StartUpdaterProgram();
  });
}

// ---------------------------------------------------------------------------- senders

QString TConnectionController::HashedPasswordFlag(const QString& password) {
  // Judges by form alone: exactly 64 hexadecimal digits, the length of a 256-bit digest, gives
  // "1", and everything else, such as 63 digits or an empty password, gives "0". A plain password
  // of that very form would also be flagged as hashed.
  static const QRegularExpression digest(QStringLiteral("^[0-9A-Fa-f]{64}$"));
  return digest.match(password).hasMatch() ? QStringLiteral("1") : QStringLiteral("0");
}

QByteArray TConnectionController::UpdateLoginMessage() {
  // The facts are taken once, so the control digest is computed from the same password that is
  // sent below; reading them twice could pair a digest with a newer password.
  const TJoinFacts f = env_.JoinFacts();
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgUpdateLogin1));
  j[GW::kControl] = toStd(controlDigest(f.passwordRemote));
  j[GW::kIdRemote] = toStd(f.idRemote);
  j[GW::kPasswordRemote] = toStd(f.passwordRemote);
  j[GW::kRemoteGuid] = toStd(f.remoteGuid);
  j["organization_name"] = toStd(f.organizationName);
  j["computer_descr"] = toStd(f.computerDescr);
  j[GW::kOperatorUser] = toStd(f.operatorUser);
  j[GW::kOperatorPwd] = toStd(f.operatorPwd);
  j[GW::kTokenUser] = toStd(env_.GetToken(env_.CurrentAccountUser(), QStringLiteral("S")));
  // Flags travel as the texts "1" and "0", not as JSON booleans.
  j["allowonlyviewing"] = f.allowOnlyViewing ? "1" : "0";
  j["notallowaddaddressbook"] = f.notAllowAddAddressBook ? "1" : "0";
  return asciiText(j);
}

// The result tells only whether the link took the text. The gateway's answer arrives later and is
// handled in updateLoginResponse.
bool TConnectionController::UpdateLogin() { return WebSocket.WriteData(QString::fromUtf8(UpdateLoginMessage())); }

QByteArray TConnectionController::UpdateDisplaySettingsMessage() {
  const TJoinFacts f = env_.JoinFacts();
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgUpdateDisplaySettings));
  j[GW::kControl] = toStd(controlDigest(f.passwordRemote));
  j[GW::kIdRemote] = toStd(f.idRemote);
  j[GW::kPasswordRemote] = toStd(f.passwordRemote);
  j[GW::kRemoteGuid] = toStd(f.remoteGuid);
  // Sizes and monitor numbers are sent as decimal text, so a width of 1920 goes out as "1920".
  j["screen_width"] = toStd(QString::number(f.screenWidth));
  j["screen_height"] = toStd(QString::number(f.screenHeight));
  j["num_monitor"] = toStd(QString::number(f.numMonitor));
  j["active_monitor"] = toStd(QString::number(desktopControl_.ActiveMonitor()));
  return MorvaneJson::dump(j, MorvaneJson::Escape::Component);
}

bool TConnectionController::UpdateDisplaySettings() {
  try {
    // Tested before the message is built, so nothing is collected for a link that is down.
    if (!WebSocket.IsConnected()) return false;
    return WebSocket.WriteData(QString::fromUtf8(UpdateDisplaySettingsMessage()));
  } catch (const std::exception& e) {
    log(QStringLiteral("[UpdateDisplaySettings]: Ex ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

QByteArray TConnectionController::AddToBookMessage(const QString& id_host, const QString& password_host,
                                                  const QString& id_group) {
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgAddToBook));
  j[GW::kIdRemote] = toStd(env_.OwnId());
  j[GW::kIdTarget] = toStd(id_host);
  j[GW::kPasswordTarget] = toStd(password_host);
  // The password is sent as it was given, and this flag tells the gateway which of the two forms
  // it has.
  j[GW::kHashedPassword] = toStd(HashedPasswordFlag(password_host));
  // Without a group the member is left out altogether rather than sent empty.
  if (!id_group.isEmpty()) j[GW::kIdGroup] = toStd(id_group);
  return asciiText(j);
}

bool TConnectionController::AddHostToAddressBook(const QString& id_host, const QString& password_host,
                                                 const QString& id_group) {
  try {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook] - GV_IDRemote: ") + env_.OwnId(), true);
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook] - id_target: ") + id_host, true);
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook] - id_host: ") + id_host, true);
    // True means the text was handed to the link, not that the computer was added. The outcome
    // comes as a notification, which informs the viewer or shows the warning. The password stays
    // out of the log lines above.
    return WebSocket.WriteData(QString::fromUtf8(AddToBookMessage(id_host, password_host, id_group)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBook] - Except ") + QString::fromUtf8(e.what()), true);
    return false;
  }
}

QByteArray TConnectionController::AutoAddToBookMessage(const QString& ma_username, const QString& id_host,
                                                      const QString& password) {
  // Names the account by its user name, and unlike AddToBookMessage carries neither this
  // computer's own id nor a group.
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgAutoAddToBook));
  j[GW::kMaUsername] = toStd(ma_username);
  j[GW::kIdTarget] = toStd(id_host);
  j[GW::kPasswordTarget] = toStd(password);
  j[GW::kHashedPassword] = toStd(HashedPasswordFlag(password));
  return MorvaneJson::dump(j, MorvaneJson::Escape::Component);
}

bool TConnectionController::AddHostToAddressBookFromRebranding(const QString& ma_username, const QString& id_host,
                                                               const QString& password) {
  try {
    return WebSocket.WriteData(QString::fromUtf8(AutoAddToBookMessage(ma_username, id_host, password)));
  } catch (const std::exception& e) {
    log(QStringLiteral("[TPrimaryForm.AddHostToAddressBookFromRebranding] - Error: ") + QString::fromUtf8(e.what()),
        true);
    return false;
  }
}

QByteArray TConnectionController::RemFromBookMessage(const QString& addressBookId) {
  Json j = MorvaneJson::gatewayMessage(QString::fromLatin1(GW::kMsgRemFromBook));
  // This computer names itself by both its id and its guid, while the address book to leave goes
  // in the license member.
  j[GW::kIdRemote] = toStd(env_.OwnId());
  j[GW::kIdComputer] = toStd(env_.OwnGuid());
  j[GW::kIdLicense] = toStd(addressBookId);
  return asciiText(j);
}

void TConnectionController::RemoveHostFromAddressBook(const QString& addressBookId) {
  try {
    // The local list is not changed here; the entry goes when the gateway's removal notification
    // is handled in notification().
    WebSocket.WriteData(QString::fromUtf8(RemFromBookMessage(addressBookId)));
  } catch (...) {
    // The options page shows the list the gateway confirms, so the page needs no answer.
    log(QStringLiteral("[RemoveHostFromAddressBook] EX ") + GF_CurrentExceptionText(), true);
  }
}
