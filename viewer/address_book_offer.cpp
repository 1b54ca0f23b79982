/*
 * Asks the user which address book group the remote computer should go to, and polls the window
 * from a background thread for group lists to fetch or show. The dialog starts with an empty combo
 * box and a wait title. FillGroups loads the list later, and the button handlers leave the answer
 * in public fields before they end the modal run. TAddressBookOffer owns the polling thread, which
 * calls the view and touches neither the dialog nor the list itself. Both hold the view as a plain
 * pointer, so it must outlive them.
 */
#include "viewer/address_book_offer.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainterPath>
#include <QPushButton>
#include <QRegion>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "foundation/language.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"
#include "viewer/common/common_routines.h"
#include "viewer/desktop_view_interface.h"

namespace {

const char* const kWaitTitle = "Please wait for groups loading";

}  // namespace

TForm_GroupPromptForAddAB::TForm_GroupPromptForAddAB(QWidget* owner, IRemoterdDesktopView* main)
    : QDialog(owner), main_(main) {
  // An exception while building is logged and not passed on, so the caller still gets a dialog,
  // though the widget pointers not yet reached stay null. Widgets made so far have the dialog as
  // parent and are deleted with it.
  try {
    setObjectName(QStringLiteral("Form_GroupPromptForAddAB"));
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QHBoxLayout;
    auto* captionText = new QLabel(QStringLiteral("Add to addressbook"), this);
    captionText->setObjectName(QStringLiteral("scGPLabel_Caption"));
    caption->addWidget(captionText, 1);
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("CloseButton_GR"));
    close->setText(QStringLiteral("\u2715"));
    connect(close, &QToolButton::clicked, this, [this] { btnAnnullaClick(); });
    caption->addWidget(close);
    layout->addLayout(caption);

    auto* row = new QHBoxLayout;
    scGPLabel_TitleGroupAB = new QLabel(LF_TradStr(QString::fromLatin1(kWaitTitle)), this);
    scGPLabel_TitleGroupAB->setObjectName(QStringLiteral("scGPLabel_TitleGroupAB"));
    row->addWidget(scGPLabel_TitleGroupAB, 1);
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu = new QToolButton(this);
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setObjectName(
        QStringLiteral("scGPCharGlyphButton_UpdateAddressBookListInFloatMenu"));
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setToolTip(QStringLiteral("Refresh List"));
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setText(QStringLiteral("\u21BB"));
    connect(scGPCharGlyphButton_UpdateAddressBookListInFloatMenu, &QToolButton::clicked, this,
            [this] { RefreshClick(); });
    row->addWidget(scGPCharGlyphButton_UpdateAddressBookListInFloatMenu);
    layout->addLayout(row);

    scGPComboBox_Groups = new QComboBox(this);
    scGPComboBox_Groups->setObjectName(QStringLiteral("scGPComboBox_Groups"));
    scGPComboBox_Groups->setCurrentIndex(-1);
    layout->addWidget(scGPComboBox_Groups);

    auto* buttons = new QHBoxLayout;
    btnAnnulla = new QPushButton(QStringLiteral("Cancel"), this);
    btnAnnulla->setObjectName(QStringLiteral("btnAnnulla"));
    btnOK = new QPushButton(QStringLiteral("Assign"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    buttons->addStretch();
    buttons->addWidget(btnAnnulla);
    buttons->addWidget(btnOK);
    layout->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnAnnulla, &QPushButton::clicked, this, [this] { btnAnnullaClick(); });
    // Runs last, when all widgets exist with their object names and source captions. The false
    // means the texts are also processed when the current language is English.
    LF_LoadFormLanguage(this, 0, false);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TForm_GroupPromptForAddAB.create] error ") + QString::fromLocal8Bit(e.what()));
  }
}

// Rounded top corners, square bottom corners.
void TForm_GroupPromptForAddAB::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QPainterPath path;
  // The radius is 6 / 2.0 = 3 pixels. The path rounds all four corners, so the two small
  // rectangles added next fill the bottom ones again: at height 181 both start at y = 178, the
  // right one at x = 497.
  path.addRoundedRect(QRectF(0, 0, width() + 1, height() + 1), kCornerRadius / 2.0, kCornerRadius / 2.0);
  QRegion region(path.toFillPolygon().toPolygon());
  region += QRegion(0, height() - 3, 3, 4);
  region += QRegion(width() - 3, height() - 3, 3, 3);
  setMask(region);
}

void TForm_GroupPromptForAddAB::FillGroups(const TGroupLiteList& groups) {
  // Read once, so that the controls disabled here are the same ones enabled again below.
  // Re-enabling also ends the disabled state RefreshClick left on the refresh button.
  const bool visible = isVisible();
  if (visible) {
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setEnabled(false);
    scGPComboBox_Groups->setEnabled(false);
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  {
    // Keeps the combo box from signalling index changes while it is emptied and refilled; the
    // block ends with this scope.
    const QSignalBlocker block(scGPComboBox_Groups);
    scGPComboBox_Groups->clear();
    for (const TGroupLite& g : groups) {
      try {
        // The name is the visible text and the id travels as item data, which is where btnOKClick
        // reads it back. A group that throws is logged and skipped, and the rest still load.
        scGPComboBox_Groups->addItem(g.name_group, g.id_group);
      } catch (const std::exception& e) {
        GF_Log(QStringLiteral("[TFMain.PopulateGroupsPopupMenu] scGPComboBox_Groups ex: ") +
               QString::fromLocal8Bit(e.what()));
      }
    }
    // Qt selects the first item added to an empty combo box. Without this reset, pressing Assign
    // untouched would pick the first group instead of the shared one.
    scGPComboBox_Groups->setCurrentIndex(-1);
  }
  QApplication::restoreOverrideCursor();
  if (visible) {
    scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setEnabled(true);
    scGPComboBox_Groups->setEnabled(true);
    scGPComboBox_Groups->setFocus();
  }
  scGPLabel_TitleGroupAB->setText(LF_TradStr(QStringLiteral("Select a group or leave blank to assign to shared group")));
}

void TForm_GroupPromptForAddAB::RefreshClick() {
  scGPLabel_TitleGroupAB->setText(LF_TradStr(QString::fromLatin1(kWaitTitle)) + QStringLiteral(".."));
  scGPCharGlyphButton_UpdateAddressBookListInFloatMenu->setEnabled(false);
  // Only asks for the list. The wait title and the disabled button stay until FillGroups runs on
  // the visible dialog, which prevents a second request by click meanwhile.
  if (main_) main_->GetGroupsPopupMenu();
}

void TForm_GroupPromptForAddAB::btnOKClick() {
  // Removes one override cursor if any is set; Qt ignores the call when there is none.
  QApplication::restoreOverrideCursor();
  const int index = scGPComboBox_Groups->currentIndex();
  // No selection is index -1 and leaves group_id and group_name as they are, empty in a newly
  // built dialog.
  if (index >= 0) {
    group_id = scGPComboBox_Groups->itemData(index).toString();
    group_name = scGPComboBox_Groups->itemText(index);
  }
  addToAddBook = true;  // with no group the computer goes to the shared group
  accept();
}

void TForm_GroupPromptForAddAB::btnAnnullaClick() {
  addToAddBook = false;
  reject();
}

TTHPopulateGroupsPopMenu::TTHPopulateGroupsPopMenu(IRemoterdDesktopView* DesktopView) : view_(DesktopView) {}

// The join has to happen here, while this part of the object still exists, because execute() uses
// view_ until it returns.
TTHPopulateGroupsPopMenu::~TTHPopulateGroupsPopMenu() {
  terminate();
  waitFor();
}

void TTHPopulateGroupsPopMenu::execute() {
  GF_Log(QStringLiteral("[TTHPopulateGroupsPopMenu.Execute] Start "));
  while (!terminated()) {
    // Sleeping comes first, so the first check falls one round after the start, and a null view
    // passes through the sleep each time instead of spinning.
    if (!sleepSlices(kRoundMs, kSliceMs)) break;
    if (!view_) continue;
    try {
      // The loop does not lower either flag. As long as a query answers true, the matching call is
      // repeated every round, so the view has to clear the flag or tolerate repeats.
      if (view_->QueryCanPopulateGroups()) view_->GetGroupsPopupMenu();
      if (view_->QueryADBListPopulated()) view_->PopulateGroupsPopupMenu();
    } catch (const std::exception& e) {
      GF_Log(QStringLiteral("[TTHPopulateGroupsPopMenu.Execute] Exception: ") + QString::fromLocal8Bit(e.what()), true);
    }
  }
  GF_Log(QStringLiteral("[TTHPopulateGroupsPopMenu.Execute END "));
}

TAddressBookOffer::TAddressBookOffer(IRemoterdDesktopView* view)
    : RunDialog([](TForm_GroupPromptForAddAB& d) { d.exec(); }), view_(view) {}

TAddressBookOffer::~TAddressBookOffer() { Stop(); }

void TAddressBookOffer::StartPolling() {
  if (thread_ && thread_->running()) return;
  // A thread that has ended, for example after Stop, is replaced by a new object; the old one is
  // joined by its destructor before the new one starts.
  thread_ = std::make_unique<TTHPopulateGroupsPopMenu>(view_);
  thread_->start();
}

void TAddressBookOffer::Stop() {
  if (!thread_) return;
  // KillThread only requests the end; waitFor blocks until the current round is over. The object
  // is kept, so a second Stop is harmless and StartPolling can follow.
  thread_->KillThread();
  thread_->waitFor();
}

bool TAddressBookOffer::Polling() const { return thread_ && thread_->running(); }

QString GF_AddToAddressBookQuestion(const QString& pcName, const QString& idHost, const QString& groupName) {
  // The placeholder numbers shift with the name: with one, the id is @2 and the group @3; without
  // one, the id is @1 and the group @2. Each template is translated before its values are filled
  // in, so the lookup text stays constant.
  const QString id = FormatRemoteIdInThrees(idHost);
  if (!pcName.isEmpty()) {
    if (groupName.isEmpty())
      return LF_TradStrParams(LF_TradStr(QStringLiteral("Add @1 (@2) to your address book?")), {pcName, id});
    return LF_TradStrParams(LF_TradStr(QStringLiteral("Add @1 (@2) to group @3 of your address book?")),
                            {pcName, id, groupName});
  }
  if (groupName.isEmpty()) return LF_TradStrParams(LF_TradStr(QStringLiteral("Add @1 to your address book?")), {id});
  return LF_TradStrParams(LF_TradStr(QStringLiteral("Add @1 to group @2 of your address book?")), {id, groupName});
}
