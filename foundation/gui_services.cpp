/*
 * Registers the logon dialog as the prompt, then installs the Qt desktop.
 */
#include "foundation/gui_services.h"

#include "foundation/account_dialog.h"
#include "foundation/account_helpers.h"
#include "platform/os/platform_desktop_qt.h"

void installFoundationGuiServices() {
  WF_SetLogonPrompt(WF_LogonDialog);
  installQtPlatformDesktop();
}
