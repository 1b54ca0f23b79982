#pragma once
// Putting the remote computer into the address book of the operator's cloud account from the
// viewer. The viewer has no link to the cloud: the main program lists the account's groups
// (GRPADB), the user picks one in TForm_GroupPromptForAddAB, and the main program adds the
// computer (ADDTAB) and confirms (TABADD).
//
// TTHPopulateGroupsPopMenu polls the window's two flags every 100 ms: a request for the
// groups, and a complete group list to put into the dialog. It only flags work: the list is
// cleared, requested and put into the dialog on the user-interface thread, so the pipe's
// reply and the dialog never meet a list that another thread is changing. One polling
// thread runs per window however often the host is described again.

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

#include "foundation/looping_thread.h"

class IRemoterdDesktopView;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;

struct TGroupLite {
  QString id_group;
  QString name_group;
};
using TGroupLiteList = QList<TGroupLite>;

class TForm_GroupPromptForAddAB : public QDialog {
 public:
  static constexpr int kWidth = 500;
  static constexpr int kHeight = 181;
  static constexpr int kCornerRadius = 6;

  TForm_GroupPromptForAddAB(QWidget* owner, IRemoterdDesktopView* main);

  // The user's choice: add, and to which group (empty = the shared group).
  bool addToAddBook = false;
  QString group_id;
  QString group_name;

  QLabel* scGPLabel_TitleGroupAB = nullptr;
  QToolButton* scGPCharGlyphButton_UpdateAddressBookListInFloatMenu = nullptr;
  QComboBox* scGPComboBox_Groups = nullptr;
  QPushButton* btnAnnulla = nullptr;
  QPushButton* btnOK = nullptr;

  // Puts the groups into the combo box, in list order, none selected.
  void FillGroups(const TGroupLiteList& groups);
  void RefreshClick();
  void btnOKClick();
  void btnAnnullaClick();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  IRemoterdDesktopView* main_;  // not owned
};

class TTHPopulateGroupsPopMenu : public TLoopingThread {
 public:
  static constexpr int kRoundMs = 100;
  static constexpr int kSliceMs = 50;
  explicit TTHPopulateGroupsPopMenu(IRemoterdDesktopView* DesktopView);
  ~TTHPopulateGroupsPopMenu() override;
  void KillThread() { terminate(); }

 protected:
  void execute() override;

 private:
  IRemoterdDesktopView* view_;  // not owned; outlives the thread
};

// The window's state of the flow.
class TAddressBookOffer {
 public:
  explicit TAddressBookOffer(IRemoterdDesktopView* view);
  ~TAddressBookOffer();

  // Starts the polling thread unless it runs already.
  void StartPolling();
  // Stops and joins the polling thread.
  void Stop();
  bool Polling() const;

  std::atomic<bool> canPopulate{false};    // the groups are to be requested
  std::atomic<bool> listPopulated{false};  // a complete list waits for the dialog
  std::atomic<bool> dialogOpen{false};
  std::atomic<bool> requestQueued{false};
  std::atomic<bool> fillQueued{false};
  TGroupLiteList groups;  // user-interface thread only
  QPointer<TForm_GroupPromptForAddAB> dialog;
  // Shows the dialog modally; tests answer it instead.
  std::function<void(TForm_GroupPromptForAddAB&)> RunDialog;

 private:
  IRemoterdDesktopView* view_;
  std::unique_ptr<TTHPopulateGroupsPopMenu> thread_;
};

// The confirmation question: with the computer's name "Add @1 (@2) ...", without it
// "Add @1 ..."; with a group "... to group @n of your address book?". Translated.
QString GF_AddToAddressBookQuestion(const QString& pcName, const QString& idHost, const QString& groupName);
