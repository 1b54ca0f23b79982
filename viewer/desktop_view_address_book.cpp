// TDesktopView: adding the remote computer to the address book of the operator's account.

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <exception>

#include "engine/core/host_pc.h"
#include "engine/session/win_viewer.h"
#include "foundation/gui_thread.h"
#include "foundation/language.h"
#include "foundation/txt_file_log.h"
#include "viewer/address_book_offer.h"
#include "viewer/desktop_toolbar.h"
#include "viewer/desktop_view.h"
#include "viewer/pipe_server.h"
#include "viewer/viewer_globals.h"

// These accessors use atomic loads and stores because the polling thread and the user-interface
// thread both touch the flags.
bool TDesktopView::QueryCanPopulateGroups() { return addressBook_->canPopulate.load(); }
void TDesktopView::AssignCanPopulateGroups(bool Value) { addressBook_->canPopulate = Value; }
bool TDesktopView::isAassignedForm_GroupPromptForAddAB() { return addressBook_->dialogOpen.load(); }
bool TDesktopView::QueryADBListPopulated() { return addressBook_->listPopulated.load(); }
void TDesktopView::AssignADBListPopulated(bool Value) { addressBook_->listPopulated = Value; }

// Call this before a new run of AddToADDBList, which only appends; otherwise the old groups stay
// in the list and show up beside the new ones.
void TDesktopView::ResetADDBList() { addressBook_->groups.clear(); }

void TDesktopView::AddToADDBList(const QString& id, const QString& name) {
  addressBook_->groups.append(TGroupLite{id, name});
}

void TDesktopView::StartPopulateGroupsPopMenu() {
  // Both flags are set before polling starts, so its first round can't see values left over from
  // an earlier dialog.
  addressBook_->listPopulated = false;
  addressBook_->canPopulate = true;
  addressBook_->StartPolling();
}

// Clears the list and asks the main program for the account's groups. From the polling
// thread the work is handed to the user-interface thread, once however many rounds ask.
void TDesktopView::GetGroupsPopupMenu() {
  addressBook_->canPopulate = false;
  if (!isGuiThread()) {
    // exchange gives the previous value, so the first caller finds false and queues the work,
    // while a second and third find true and just return. The queued call clears the flag before
    // it sends the request, so a later round can queue again.
    if (!addressBook_->requestQueued.exchange(true))
      runOnGuiThreadQueued(this, [this] {
        addressBook_->requestQueued = false;
        GetGroupsPopupMenu();
      });
    return;
  }
  pipe_->RequestABGroups();
}

void TDesktopView::PopulateGroupsPopupMenu() {
  // Tested before the hand-over and again in the queued call, since the dialog may close between
  // the two.
  if (!addressBook_->dialogOpen.load()) return;
  if (!isGuiThread()) {
    if (!addressBook_->fillQueued.exchange(true))
      runOnGuiThreadQueued(this, [this] {
        addressBook_->fillQueued = false;
        PopulateGroupsPopupMenu();
      });
    return;
  }
  TForm_GroupPromptForAddAB* dialog = addressBook_->dialog.data();
  if (!dialog || !dialog->scGPComboBox_Groups) return;
  try {
    addressBook_->listPopulated = false;
    // An empty list changes the dialog's title label and returns with listPopulated still false;
    // an exception sets it to true instead.
    if (addressBook_->groups.isEmpty()) {
      dialog->scGPLabel_TitleGroupAB->setText(LF_TradStr(QStringLiteral("There are no groups to show")));
      GF_Log(QStringLiteral("[TFMain.PopulateGroupsPopupMenu] _GroupListAddressBook count 0 "));
      return;
    }
    dialog->FillGroups(addressBook_->groups);
  } catch (const std::exception& e) {
    addressBook_->listPopulated = true;
    GF_Log(QStringLiteral("[TFMain.PopulateGroupsPopupMenu] Form_GroupPromptForAddAB ex: ") +
               QString::fromLocal8Bit(e.what()),
           true);
  }
}

void TDesktopView::butFVAddAddressBookClick() {
  try {
    for (const char* name : {"scGPPanel_MenuMaintenance", "scGPPanel_MonitorAdapt"})
      if (QWidget* panel = findChild<QWidget*>(QString::fromLatin1(name))) panel->hide();
    const THostPC& host = viewer_->HostPC();
    // Both refusals come before the dialog opens, so the operator never picks a group in vain. A
    // host already in the book gets that notice even if it also forbids being added.
    if (host.getIsOnBook()) {
      if (NotifyUser)
        NotifyUser(LF_TradStr(QStringLiteral("Notice")),
                   LF_TradStr(QStringLiteral("The remote computer is already in your address book")));
      return;
    }
    if (host.getNotAllowAddAddressbook()) {
      if (NotifyUser)
        NotifyUser(LF_TradStr(QStringLiteral("Warning")),
                   LF_TradStr(QStringLiteral(
                       "The remote computer has explicitly disabled the permission to be added to an address book")));
      return;
    }
    addressBook_->listPopulated = true;  // the dialog starts from the list already loaded
    bool add = false;
    QString groupId, groupName;
    {
      // The dialog lives only in this inner block. Its answers are copied out before the closing
      // brace destroys it, and the confirmation in AddToAddressBook is asked once it is gone. The
      // pointer is set before dialogOpen turns true and cleared after it turns false.
      TForm_GroupPromptForAddAB dialog(this, this);
      addressBook_->dialog = &dialog;
      addressBook_->dialogOpen = true;
      addressBook_->RunDialog(dialog);
      addressBook_->dialogOpen = false;
      addressBook_->dialog = nullptr;
      add = dialog.addToAddBook;
      groupId = dialog.group_id;
      groupName = dialog.group_name;
    }
    if (add) AddToAddressBook(groupId, groupName);
  } catch (const std::exception& e) {
    // Without this an exception inside the block would leave the dialog marked as open.
    addressBook_->dialogOpen = false;
    GF_Log(QStringLiteral("[TDesktopView.butFVAddAddressBookClick] error ") + QString::fromLocal8Bit(e.what()), true);
  }
}

void TDesktopView::AddToAddressBook(const QString& id_group, const QString& group_name) {
  // The connection may have ended while the group was being chosen, so nothing is asked or sent
  // unless it still stands.
  if (viewer_->Status() != ViewerStatus::Connected) return;
  const THostPC& host = viewer_->HostPC();
  const QString question = GF_AddToAddressBookQuestion(host.getPCName(), GV_Viewer().GV_IdHost, group_name);
  // A missing AskUser hook counts as a no. The group's name serves only this question; the request
  // carries its id.
  if (!AskUser || !AskUser(LF_TradStr(QStringLiteral("Confirm")), question)) return;
  pipe_->SendAddHostToAddressBook(host.getPasswordRemote(), id_group);
}
