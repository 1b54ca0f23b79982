/*
 * Fills the home page's strip with up to three tiles from the user database and sends wake-on-LAN
 * packets. A tile knows only its host ID and two callbacks; TLastConnections sets these to move
 * the highlight and to start a connection through the primary form. For waking, WakeOnLanChoice
 * picks the local or the cloud path, and wakeonlan does the local one on a worker thread. That
 * thread reports through shared atomics, which are read once it has finished, back on the thread
 * that owns this object.
 */
#include "mainwindow/last_connections.h"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>
#include <memory>

#include "foundation/date_helpers.h"
#include "foundation/db_user.h"
#include "foundation/globals.h"
#include "foundation/language.h"
#include "foundation/startup_init.h"
#include "foundation/string_helpers.h"
#include "foundation/themed_icon.h"
#include "foundation/txt_file_log.h"
#include "foundation/wake_on_lan.h"
#include "mainwindow/address_book_page.h"
#include "mainwindow/address_book_rules.h"
#include "mainwindow/dialogs/user_prompt.h"
#include "mainwindow/primary_form.h"

namespace {

const QColor kHotColour(0xA0, 0xA0, 0xA4, 150);  // TColor 10789024 at alpha 150

QLabel* plainLabel(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  // The labels show names that come from stored data; as plain text, any markup in them appears
  // literally instead of being rendered.
  l->setTextFormat(Qt::PlainText);
  return l;
}

// Leaving the strip resets every tile.
class TLeaveWatcher : public QObject {
 public:
  TLeaveWatcher(QObject* parent, std::function<void()> onLeave) : QObject(parent), onLeave_(std::move(onLeave)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Leave) onLeave_();
    // The event is only observed: the base class returns false, so the strip still handles it.
    return QObject::eventFilter(o, e);
  }

 private:
  std::function<void()> onLeave_;
};

}  // namespace

TFormLastConnItem::TFormLastConnItem(const QString& idhost, QWidget* parent) : QFrame(parent), _idhost(idhost) {
  setFixedSize(311, 37);
  setCursor(Qt::PointingHandCursor);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(6, 2, 6, 2);
  auto* pc = plainLabel(this, "scGPCharImage_Pc");
  pc->setPixmap(themedIcon(QStringLiteral("computer")).pixmap(24, 24));
  l->addWidget(pc);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(0);
  scGPLabel_IdRemote = plainLabel(this, "scGPLabel_IdRemote");
  scGPLabel_LastConnDate = plainLabel(this, "scGPLabel_LastConnDate");
  texts->addWidget(scGPLabel_IdRemote);
  texts->addWidget(scGPLabel_LastConnDate);
  l->addLayout(texts, 1);
  setHot(false);
}

// The normal colour is read from the Button role, which is never changed here, so a tile can go
// back to it however often the Window role was overwritten.
void TFormLastConnItem::setHot(bool hot) {
  QPalette p = palette();
  p.setColor(QPalette::Window, hot ? kHotColour : p.color(QPalette::Button));
  // Without this a child widget does not paint its Window colour, and the highlight would not
  // show.
  setAutoFillBackground(true);
  setPalette(p);
}

void TFormLastConnItem::enterEvent(QEnterEvent* e) {
  QFrame::enterEvent(e);
  if (onEnter) onEnter(this);
}

void TFormLastConnItem::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && onDblClick) onDblClick(this);
}

TLastConnections::TLastConnections(TPrimaryForm& form) : QObject(&form), form_(form) {
  content_ = form_.scScrollBox_LastConnList->widget();
  // The cast is unchecked: the scroll box must already hold a widget with a QVBoxLayout when this
  // object is made.
  static_cast<QVBoxLayout*>(content_->layout())->setAlignment(Qt::AlignTop);
  // Watches the strip and not the tiles: moving from the strip onto a tile is no Leave for the
  // strip, so this fires when the pointer goes outside. Changes between tiles are handled by
  // LastConnTileMouseEnter.
  form_.scScrollBox_LastConnList->installEventFilter(
      new TLeaveWatcher(this, [this]() { scScrollBox_LastConnListMouseLeave(); }));
}

void TLastConnections::ClearLastConnTiles() {
  QLayout* l = content_->layout();
  while (QLayoutItem* item = l->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      // Detached at once so that findChildren no longer returns the old tile, but deleted later,
      // because the call may come from a handler of that same tile.
      w->setParent(nullptr);
      w->deleteLater();
    }
    // takeAt hands over ownership of the layout item; deleting it does not delete the widget.
    delete item;
  }
}

void TLastConnections::PopulateSearchBoxLastConnHosts() {
  // Hidden first and shown again only if at least one tile was made, so a missing database, an
  // empty history or an exception leaves no empty strip on the page.
  form_.scScrollBox_LastConnList->setVisible(false);
  ClearLastConnTiles();
  try {
    if (!GV_UserDB) return;
    const QList<THistoryEntry> rows = GV_UserDB->GetHistoryEntries(3);
    int k = 0;
    for (const THistoryEntry& e : rows) {
      auto* tile = new TFormLastConnItem(e.hostId, content_);
      tile->setObjectName(QStringLiteral("FR_LastConnItem_%1").arg(k));
      const QString threes = FormatRemoteIdInThrees(e.hostId);
      // The date label carries the grouped ID as well, in the form "<ID> on <date>", while
      // scGPLabel_IdRemote gets the display name.
      tile->scGPLabel_LastConnDate->setText(threes + " on " + CompactStrToDisplayDateTime(e.lastConnection));
      const QString name = LC_TileName(e.alias, e.computerName, e.organization, e.computerDescr);
      tile->scGPLabel_IdRemote->setText(name);
      tile->setToolTip(AB_PlainToolTip(
          LF_TradStrParams(LF_TradStr(QStringLiteral("Double click to connect to @1")), {name + " (" + threes + ")"})));
      tile->onEnter = [this](TFormLastConnItem* t) { LastConnTileMouseEnter(t); };
      tile->onDblClick = [this](TFormLastConnItem* t) { LastConnTileDblClick(t); };
      content_->layout()->addWidget(tile);
      ++k;
    }
    if (k > 0) form_.scScrollBox_LastConnList->setVisible(true);
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.populateSearchBoxLastConnHosts] except ") + QString::fromUtf8(e.what()));
  }
}

void TLastConnections::LastConnTileMouseEnter(TFormLastConnItem* tile) {
  // Sets every tile, not just the entered one, so at most one stays highlighted. With a null tile
  // none matches and all go back to normal.
  for (TFormLastConnItem* t : content_->findChildren<TFormLastConnItem*>(QString(), Qt::FindDirectChildrenOnly))
    t->setHot(t == tile);
}

void TLastConnections::scScrollBox_LastConnListMouseLeave() { LastConnTileMouseEnter(nullptr); }

void TLastConnections::LastConnTileDblClick(TFormLastConnItem* tile) {
  // The target box must be filled before the click below, which gets no ID of its own.
  form_.ed_IDTargetHost->setText(FormatRemoteIdInThrees(tile->_idhost));
  form_.ClickConnettiButton(nullptr);
}

// --------------------------------------------------------------------------- wake-on-LAN ---

void TLastConnections::WakeOnLanChoice(const QString& ipaddress_public, const QString& ipaddress_lan,
                                       const QString& macaddresses, const QString& id) {
  // Without the address the gateway reported, a computer of this very network would only be
  // woken through the cloud, which needs an operator.
  const QString own = ownPublicIp.isEmpty() ? form_.Gateway().PublicAddress() : ownPublicIp;
  // Compares this computer's public and LAN addresses with the target's. The local path uses the
  // MAC list and shows its result; the cloud path gets the addresses and the ID without spaces,
  // but no MAC list.
  if (WOL_IsLocal(own, GF_State()->GV_ComputerInfo.IpLan, ipaddress_public, ipaddress_lan))
    wakeonlan(macaddresses, true);
  else
    form_.WakeOnLanAddBookCardClick(ipaddress_public, ipaddress_lan, RemoveSpaces(id));
}

// Returns as soon as the worker is started; the outcome comes later through QueryFinished and
// onWakeFinished. An empty list returns before the busy bar is shown, so neither of them is
// called.
void TLastConnections::wakeonlan(const QString& macaddresses, bool showmessages) {
  GF_Log(QStringLiteral("[TPrimaryForm.wakeonlan] - macaddresses: ") + macaddresses, true);
  if (macaddresses.isEmpty()) return;
  const QStringList entries = macaddresses.split(QLatin1Char('|'));
  if (entries.isEmpty()) return;
  if (showmessages) form_.ShowThreadBar();
  // Shared pointers, because the worker and the finish handler both use the values and either may
  // outlive this object.
  auto result = std::make_shared<std::atomic<int>>(0);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // Captures copies and the shared results but not this, so the worker can run on after
  // TLastConnections is destroyed.
  QThread* thread = QThread::create([entries, result, failed]() {
    try {
      for (const QString& entry : entries) {
        GF_Log(QStringLiteral("[TPrimaryForm.wakeonlan] - before SF_IsValidMACAddress(card[i]): ") + entry);
        // An invalid entry is skipped without ending the loop: in "x|00:11:22:33:44:55" the second
        // address is still used.
        if (!IsValidMacAddress(entry.trimmed())) continue;
        GF_Log(QStringLiteral("[TPrimaryForm.wakeonlan] - inside SF_IsValidMACAddress(card[i]): ") + entry);
        // The address is passed on with hyphens: "00:11:22:33:44:55" becomes "00-11-22-33-44-55".
        WakeUPComputer(QString(entry.trimmed()).replace(QLatin1Char(':'), QLatin1Char('-')));
        // Set after the first call that returns, and kept if a later one throws; the result is
        // then 1 with failed also true, which QueryFinished reports as a failure.
        result->store(1);
      }
    } catch (const std::exception& e) {
      failed->store(true);
      GF_Log(QStringLiteral("[TPrimaryForm.wakeonlan] EX ") + QString::fromUtf8(e.what()), true);
    }
  });
  // A plain int is enough, as it is raised here and lowered in the finish handler, which runs on
  // this same thread.
  ++running_;
  QPointer<TLastConnections> self(this);
  // The context object is the QThread itself, which belongs to the thread that created it, so the
  // handler runs there and not in the worker. With this object as context, its destruction would
  // drop the connection and the QThread would never be deleted.
  QObject::connect(thread, &QThread::finished, thread, [self, thread, result, failed, showmessages]() {
    thread->deleteLater();
    // The thread is already marked for deletion above, so nothing leaks when the owner is gone.
    if (!self) return;
    --self->running_;
    if (showmessages) self->QueryFinished(failed->load(), result->load());
    if (self->onWakeFinished) self->onWakeFinished(result->load());
  });
  thread->start();
}

// Counterpart of ShowThreadBar in wakeonlan. Exceptions from the message boxes are logged here so
// that the busy bar is still hidden at the end.
void TLastConnections::QueryFinished(bool failed, int result) {
  try {
    if (failed || result != 1)
      form_.prompt().ShowWarning(LF_TradStr(QStringLiteral("Wake-on-lan")),
                                 LF_TradStr(QStringLiteral("Unable to identify the computer on your lan")));
    else
      form_.prompt().ShowInformation(LF_TradStr(QStringLiteral("Wake-on-lan")),
                                     LF_TradStr(QStringLiteral("Wake-On-Lan command sent to the computer")));
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TPrimaryForm.QueryFinished] EX ") + QString::fromUtf8(e.what()), true);
  }
  form_.HideThreadBar();
}
