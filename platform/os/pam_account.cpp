/*
 * Checks an account's password in a PAM transaction under a service file created on demand.
 * pamCheckPassword() needs effective root, makes sure the service file is there and starts PAM
 * with conversation() as callback. The callback reads the password through a pointer to
 * ConversationData on pamCheckPassword()'s stack, so that object has to outlive pam_end(). Its
 * buffer is overwritten only afterwards, when PAM can ask no more.
 */
#include "platform/os/pam_account.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace {

struct ConversationData {
  QByteArray password;
};

// PAM asks for the password (and may print messages): every echo-off prompt gets it.
int conversation(int count, const struct pam_message** messages, struct pam_response** responses, void* appData) {
  if (count <= 0 || !messages || !responses || !appData) return PAM_CONV_ERR;
  const auto* data = static_cast<const ConversationData*>(appData);
  // PAM frees the answers with free(): they are made with calloc/strdup.
  auto* answers = static_cast<struct pam_response*>(calloc(size_t(count), sizeof(struct pam_response)));
  if (!answers) return PAM_BUF_ERR;
  // Answers match messages by index, and messages that are not prompts keep the null resp from
  // calloc: an info line followed by a password prompt gives null, then the password. Echo-on
  // prompts get the password as well.
  for (int i = 0; i < count; ++i) {
    if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF || messages[i]->msg_style == PAM_PROMPT_ECHO_ON) {
      answers[i].resp = strdup(data->password.constData());
      if (!answers[i].resp) {
        // PAM receives no answers on this path, so the copies made for earlier prompts are wiped
        // and freed here.
        for (int j = 0; j < i; ++j) {
          if (answers[j].resp) {
            explicit_bzero(answers[j].resp, strlen(answers[j].resp));
            free(answers[j].resp);
          }
        }
        free(answers);
        return PAM_BUF_ERR;
      }
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

}  // namespace

QString pamServiceFileText() {
  return QStringLiteral(
      "# Morvane Remote: checks the password of an account that is to run the program as\n"
      "# administrator. The system's own password check and account rules.\n"
      "auth     required pam_unix.so\n"
      "account  required pam_unix.so\n");
}

bool ensurePamServiceFile(const QString& folder) {
  QString dir = folder;
  if (!dir.endsWith(u'/')) dir += u'/';
  const QString path = dir + QString::fromLatin1(kPamServiceName);
  // An existing file is kept whatever its content, so a changed pamServiceFileText() does not
  // reach a machine that already has one.
  if (QFileInfo(path).isFile()) return true;
  // A temporary file renamed over the name: nothing placed there is followed.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(pamServiceFileText().toUtf8());
  // Permissions are set before commit() renames the file, so it appears under its name with mode
  // 0644 already. commit() also reports an earlier write error, which is why the result of write()
  // is not looked at.
  return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                             QFileDevice::ReadOther) &&
         file.commit();
}

PlatformLogonResult pamCheckPassword(const QString& user, const QString& password, QString* errorText) {
  auto fail = [errorText](PlatformLogonResult result, const QString& text) {
    if (errorText) *errorText = text;
    return result;
  };
  if (geteuid() != 0) return fail(PlatformLogonResult::NotPossible, QStringLiteral("only root checks another account"));
  if (user.isEmpty()) return fail(PlatformLogonResult::Failed, QStringLiteral("no account name"));
  if (!ensurePamServiceFile())
    return fail(PlatformLogonResult::NotPossible, QStringLiteral("the PAM service file cannot be written"));
  ConversationData data{password.toUtf8()};
  const struct pam_conv conv = {conversation, &data};
  pam_handle_t* handle = nullptr;
  const QByteArray userName = user.toUtf8();
  int rc = pam_start(kPamServiceName, userName.constData(), &conv, &handle);
  if (rc != PAM_SUCCESS) {
    data.password.fill('\0');
    return fail(PlatformLogonResult::NotPossible, QStringLiteral("pam_start failed"));
  }
  rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // The account rules are asked only once the password has passed, so rc keeps the first failure.
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
  // pam_strerror() needs the handle, so the text is copied before pam_end() releases it.
  const QString reason = QString::fromLocal8Bit(pam_strerror(handle, rc));
  pam_end(handle, rc);
  data.password.fill('\0');
  if (rc == PAM_SUCCESS) return PlatformLogonResult::Valid;
  return fail(PlatformLogonResult::Failed, reason);
}
