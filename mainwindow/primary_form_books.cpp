// The window's address book, history and home strip: made at creation, and the operations of
// the call-back interface that reach them (queued to the user-interface thread).

#include <QPointer>
#include <QPushButton>

#include "foundation/gui_thread.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/history_page.h"
#include "mainwindow/last_connections.h"
#include "mainwindow/primary_form.h"

void TPrimaryForm::buildBookPages() {
  addressBook_ = new TAddressBookPage(*this);
  history_ = new THistoryPage(*this);
  lastConnections_ = new TLastConnections(*this);
  onLoadAddressBook = [this](QObject* sender) { addressBook_->RefreshAddressBook(sender); };
  onLoadHistory = [this](bool) { history_->scGPCharGlyphButton_UpdateHistoryClick(); };
  onRefreshLastHosts = [this]() { lastConnections_->PopulateSearchBoxLastConnHosts(); };
  onRefreshAddressBookRelations = [this]() { addressBook_->populateScrollBoxAddressBookRelation(); };
  QObject::connect(scGPCharGlyphButton_LockAddressBook, &QPushButton::clicked, this,
                   [this]() { addressBook_->scGPCharGlyphButton_LockAddressBookClick(); });
}

void TPrimaryForm::SetGroupIndex(int aValue) { addressBook_->_groupIndex = aValue; }
int TPrimaryForm::GetGroupIndex() { return addressBook_->_groupIndex; }
void TPrimaryForm::SetGroupOffSet(int aValue) { addressBook_->_groupOffset = aValue; }
int TPrimaryForm::GetGroupOffSet() { return addressBook_->_groupOffset; }
void TPrimaryForm::SetComputerIndex(int value) { addressBook_->_computerIndex = value; }
int TPrimaryForm::GetComputerIndex() { return addressBook_->_computerIndex; }
void TPrimaryForm::SetComputerOffSet(int value) { addressBook_->_computerOffset = value; }
int TPrimaryForm::GetComputerOffSet() { return addressBook_->_computerOffset; }

void TPrimaryForm::ToggleComputerDetailsPanel(const QString& what) {
  runOnGuiThreadQueued(this, [this, what]() { addressBook_->ToggleComputerDetailsPanel(what); });
}

void TPrimaryForm::RemoveFromHistory(const QString& id, const QString& alias) {
  runOnGuiThreadQueued(this, [this, id, alias]() { history_->RemoveFromHistory(id, alias); });
}

void TPrimaryForm::wakeonlan(QObject*, const QString& macaddresses, bool showmessages) {
  runOnGuiThreadQueued(this, [this, macaddresses, showmessages]() { lastConnections_->wakeonlan(macaddresses, showmessages); });
}

void TPrimaryForm::PopulateScrollBoxGroups() {
  runOnGuiThreadQueued(this, [this]() { addressBook_->PopulateScrollBoxGroups(); });
}

void TPrimaryForm::PopulateScrollBoxComputer(const QString& filter) {
  runOnGuiThreadQueued(this, [this, filter]() { addressBook_->PopulateScrollBoxComputer(filter); });
}

void TPrimaryForm::RefreshAddressBook(QObject* Sender) {
  // The load tells fresh requests from paging by the sender's name; a sender that is gone by
  // the time the queued load runs (a paging frame rebuilt meanwhile) still counts by it.
  const QString senderName = Sender ? Sender->objectName() : QString();
  QPointer<QObject> sender(Sender);
  runOnGuiThreadQueued(this, [this, sender, senderName]() {
    if (sender || senderName.isEmpty()) {
      addressBook_->RefreshAddressBook(sender.data());
      return;
    }
    QObject stand;
    stand.setObjectName(senderName);
    addressBook_->RefreshAddressBook(&stand);
  });
}

QThread* TPrimaryForm::RefreshComputersInGroup() {
  // The load runs on the window's REST queue; there is no loader thread to hand back.
  runOnGuiThreadQueued(this, [this]() { addressBook_->RefreshComputersInGroup(); });
  return nullptr;
}
