/*
 * Builds the information bar of the viewer window and keeps its controls in step with the host.
 * Reports from the host redraw the monitor buttons and refill the resolution list, while clicks
 * and selections go back out through the viewer object that viewer() gives. Since filling a combo
 * box also fires its change signal, ReceivingResolutions_ and fillingQuality_ mark changes made by
 * the code, and the handlers ignore those. UpdateHostInterface refreshes hints, version, quality
 * choice and update advice together, and may ask the user to update the host.
 */
#include "viewer/viewer_info_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>
#include <exception>

#include "engine/core/host_pc.h"
#include "engine/core/peer.h"
#include "engine/core/video_quality.h"
#include "engine/session/win_viewer.h"
#include "foundation/clock.h"
#include "foundation/language.h"
#include "foundation/rebranding.h"
#include "foundation/string_helpers.h"
#include "foundation/txt_file_log.h"

namespace {

constexpr const char* kMonitorButtonPrefix = "scGPCharGlyphButton_Monitor";
// The quality items in list order; the session qualities 1, 2, 3 pick them in this order.
constexpr const char* kQualityTexts[] = {"Higher video quality (sharper)", "Balanced between frame rate and quality",
                                         "Higher frame rate (smoother)"};
constexpr int kMonitorButtonWidth = TViewerInfoPanel::kMonitorButtonWidth;
constexpr int kMonitorButtonHeight = TViewerInfoPanel::kMonitorButtonHeight;

void logEx(const char* tag, const std::exception& e) {
  GF_Log(QString::fromLatin1(tag) + QString::fromLocal8Bit(e.what()), true);
}

QLabel* label(QWidget* parent, const char* name, QLayout* layout) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  layout->addWidget(l);
  return l;
}

// The active monitor's button stands out in the accent colour.
void drawMonitorButton(QToolButton* b, bool active) {
  // A style sheet is parsed again on every change: a button that keeps its look keeps it.
  const QVariant was = b->property("active");
  // A new button has no "active" property yet, so the validity test makes sure it gets its first
  // style even when it is inactive.
  if (was.isValid() && was.toBool() == active) return;
  b->setProperty("active", active);
  b->setStyleSheet(active ? QStringLiteral("QToolButton { background: rgb(255,255,255); color: rgb(244,67,12); "
                                           "border-radius: 5px; font-weight: bold; }")
                          : QStringLiteral("QToolButton { background: rgb(247,247,247); color: rgba(90,90,90,190); "
                                           "border-radius: 5px; }"));
}

}  // namespace

// The panel and its widgets hang under the form through Qt parents, which delete them with it. The
// change signals are connected while the lists are still empty, so later filling must be guarded
// by the flags.
TViewerInfoPanel::TViewerInfoPanel(QWidget* form, THooks hooks) : QObject(form), form_(form), hooks_(std::move(hooks)) {
  container_ = new QFrame(form_);
  container_->setObjectName(QStringLiteral("scGPPanel_ContainerInfo_DW"));
  auto* row = new QHBoxLayout(container_);
  row->setContentsMargins(6, 2, 6, 2);
  row->setSpacing(8);
  monitorPanel_ = new QFrame(container_);
  monitorPanel_->setObjectName(QStringLiteral("TPanel_ChangeMonitor"));
  auto* monitors = new QHBoxLayout(monitorPanel_);
  monitors->setContentsMargins(0, 0, 0, 0);
  monitors->setSpacing(0);
  monitors->setDirection(QBoxLayout::LeftToRight);
  monitorPanel_->setFixedWidth(kSingleMonitorPanelWidth);
  row->addWidget(monitorPanel_);

  resolutionPanel_ = new QFrame(container_);
  resolutionPanel_->setObjectName(QStringLiteral("TPanel_ChangeResolution"));
  auto* res = new QHBoxLayout(resolutionPanel_);
  res->setContentsMargins(0, 0, 0, 0);
  resolutions_ = new QComboBox(resolutionPanel_);
  resolutions_->setObjectName(QStringLiteral("scGPComboBox_ChangeResolutions"));
  res->addWidget(resolutions_);
  // Stays hidden until a list of resolutions arrives from the host.
  resolutionPanel_->hide();
  row->addWidget(resolutionPanel_);
  connect(resolutions_, &QComboBox::currentIndexChanged, this,
          [this](int index) { scGPComboBox_ChangeResolutionsChange(index); });

  quality_ = new QComboBox(container_);
  quality_->setObjectName(QStringLiteral("scGPComboBox_connectionQuality"));
  quality_->hide();
  row->addWidget(quality_);
  connect(quality_, &QComboBox::currentIndexChanged, this,
          [this](int index) { scGPComboBox_connectionQualityChange(index); });
  speedType_ = label(container_, "scGPLabel_ConnectionSpeedType", row);
  speedType_->hide();
  versionLabel_ = label(container_, "scGPLabel_VerRemoteHost", row);
  infoLabel_ = label(container_, "scGPLabel_InfoConnection", row);
  adviceLabel_ = label(container_, "scGPLabel_Advice", row);
  adviceLabel_->setStyleSheet(QStringLiteral("color: rgb(244,67,12);"));
  row->addStretch(1);
}

// ---- monitors ---------------------------------------------------------------------------------

void TViewerInfoPanel::RTCViewerReceiveMonitorsInfo(int NumMonitors, int ActiveMonitor) {
  try {
    // The count is stored before the buttons are drawn because ChangMonitorWithButton checks a
    // click against it. Without a viewer the buttons are still drawn from the numbers given.
    if (TMRTCWinViewer* v = viewer()) {
      v->HostPC().setNumMonitor(NumMonitors);
      v->SetActiveMonitor(ActiveMonitor);
    }
    GF_Log(QStringLiteral("[TFMain.RTCViewerReceiveMonitorsInfo] %1 / %2").arg(ActiveMonitor).arg(NumMonitors));
    ActivateMultimonitorButtons(NumMonitors, ActiveMonitor);
  } catch (const std::exception& e) {
    logEx("[TFMain.RTCViewerReceiveMonitorsInfo] EX ", e);
  }
}

// ActiveMonitor counts from 0 and the buttons from 1: with 3 monitors and ActiveMonitor 0, button
// 1 is highlighted. An active number outside the shown range highlights none. Existing buttons are
// reused, so repeated reports do not add more.
void TViewerInfoPanel::ActivateMultimonitorButtons(int NumMonitors, int ActiveMonitor) {
  GF_Log(QStringLiteral("[TFormTabDesktopView.ActivateMultimonitorButtons] Active Monitor %1 num monitor %2")
             .arg(ActiveMonitor)
             .arg(NumMonitors));
  if (NumMonitors > kMaxMonitorButtons) {
    GF_Log(QStringLiteral("[TFormTabDesktopView.ActivateMultimonitorButtons] %1 monitors announced, buttons for %2")
               .arg(NumMonitors)
               .arg(kMaxMonitorButtons),
           true);
    // The clamped count is used from here on, for the hiding, the loop and the panel width alike.
    NumMonitors = kMaxMonitorButtons;
  }
  // Buttons are kept for a later, larger count; those beyond the count are hidden so the
  // narrower panel shows only monitors the host has.
  for (const TMonitorButton& m : monitorButtons_)
    if (m.number > NumMonitors || NumMonitors < 2) m.button->hide();
  if (NumMonitors < 2) {
    monitorPanel_->setFixedWidth(kSingleMonitorPanelWidth);
    return;
  }
  QToolButton* last = nullptr;
  // Counting down leaves the lowest-numbered button obtained in last, whose width sizes the panel.
  // The creation order does not affect the layout, since CreateMonitorButton inserts by number.
  for (int i = NumMonitors; i >= 1; --i) {
    // The try block sits inside the loop, so a failure at one button does not keep the others from
    // being drawn.
    try {
      QToolButton* b = CreateMonitorButton(i);
      if (!b) continue;
      drawMonitorButton(b, i - 1 == ActiveMonitor);
      b->show();
      last = b;
      container_->update();
    } catch (const std::exception& e) {
      logEx("[TFMain.ActivateMultimonitorButtons] EX ", e);
    }
  }
  const int width = last ? last->width() : kMonitorButtonWidth;
  monitorPanel_->setFixedWidth((width + kMonitorButtonGap) * NumMonitors);
}

// Returns the existing button for the number or makes one. The result is null for a number outside
// 1 to kMaxMonitorButtons or after an exception, and the caller skips that number.
QToolButton* TViewerInfoPanel::CreateMonitorButton(int Number) {
  try {
    if (Number < 1 || Number > kMaxMonitorButtons) return nullptr;
    // The search relies on monitorButtons_ being sorted by number. With buttons 1 and 3 present,
    // asking for 2 stops at 3, so place is 1 and the new button goes between them.
    const auto at = std::lower_bound(monitorButtons_.begin(), monitorButtons_.end(), Number,
                                     [](const TMonitorButton& m, int n) { return m.number < n; });
    if (at != monitorButtons_.end() && at->number == Number) return at->button;
    // Computed before the insertion, which may invalidate the iterator. The layout holds these
    // buttons in the same order as the list, so one index fits both.
    const int place = int(at - monitorButtons_.begin());
    const QString name = QString::fromLatin1(kMonitorButtonPrefix) + QString::number(Number);
    auto* b = new QToolButton(monitorPanel_);
    b->setObjectName(name);
    b->setProperty("number", Number);  // the button's Tag
    b->setText(QString::number(Number));
    QFont f(QStringLiteral("Roboto"));
    f.setPointSize(9);
    b->setFont(f);
    b->setFixedSize(kMonitorButtonWidth, kMonitorButtonHeight);
    b->setContentsMargins(6, 3, 6, 3);
    b->setToolTip(LF_TradStr(QStringLiteral("Monitor")) + u' ' + QString::number(Number));
    connect(b, &QToolButton::clicked, this, [this, b] { ChangMonitorWithButton(b); });
    // In number order from the left, whichever buttons were made before.
    monitorButtons_.insert(at, TMonitorButton{Number, b});
    // The cast holds because the constructor gave monitorPanel_ a QHBoxLayout, which is a
    // QBoxLayout.
    static_cast<QBoxLayout*>(monitorPanel_->layout())->insertWidget(place, b);
    return b;
  } catch (const std::exception& e) {
    logEx("[TFMain.CreateMonitorButton] EX ", e);
  }
  return nullptr;
}

// Sends a request and leaves the highlight alone; the buttons are redrawn when
// ActivateMultimonitorButtons runs with a new active monitor.
void TViewerInfoPanel::ChangMonitorWithButton(QToolButton* Sender) {
  TMRTCWinViewer* v = viewer();
  if (!Sender || !v) return;
  const int n = Sender->property("number").toInt();
  GF_Log(QStringLiteral("[TFMain.ChangMonitorWithButton] - monitor selected %1").arg(n));
  // The count is read at the time of the click, so a button whose monitor has gone since is
  // refused.
  const int count = v->HostPC().getNumMonitor();
  if (n > count) {
    GF_Log(QStringLiteral("[TFMain.ChangMonitorWithButton] - %1 > %2").arg(n).arg(count));
    return;
  }
  // Button numbers start at 1 and the request at 0, so button 2 asks for monitor 1.
  v->RequestChangetActiveMonitor(n - 1);
  GF_Log(QStringLiteral("[TFMain.ChangMonitorWithButton] - RequestChangetActiveMonitor %1").arg(n - 1));
}

// ---- resolutions ------------------------------------------------------------------------------

QString TViewerInfoPanel::ResolutionCaption(const QString& width, const QString& height) {
  // Width left-aligned and height right-aligned in five characters each.
  return QStringLiteral("%1x%2").arg(width, -5).arg(height, 5);
}

void TViewerInfoPanel::RTCViewerReceiveMonitorResolution(const TMRTCScreenResolutions& ScreenSettings) {
  try {
    TMRTCWinViewer* v = viewer();
    // Built with the same padding as the list entries so that the two can be compared. For 1920 by
    // 1080 the caption is "1920 x 1080", for 800 by 600 it is "800  x  600". Without a viewer it
    // stays empty.
    const QString current =
        v ? ResolutionCaption(QString::number(v->DesktopHostWidth()), QString::number(v->DesktopHostHeight()))
          : QString();
    ReceivingResolutions_ = true;
    resolutionPanel_->hide();
    // Stays -1 when no entry matches the host's present size, and the combo box then shows no
    // selection.
    int selected = -1;
    try {
      // Clearing, adding and selecting would each fire the change signal, and the handler could
      // send a resolution nobody chose. The inner catch lifts the block again, as otherwise the
      // combo box would stay silent for the user's own choices too.
      resolutions_->blockSignals(true);
      resolutions_->clear();
      for (const TMRTCScreenResolution& entry : ScreenSettings) {
        const QStringList parts = entry.Name.split(u'x');
        // Names that do not split into exactly two parts are left out: "1920x1080" is listed,
        // "1920x1080x60" is not.
        if (parts.size() != 2) continue;
        const QString caption = ResolutionCaption(parts[0], parts[1]);
        resolutions_->addItem(caption);
        if (caption.trimmed() == current.trimmed()) selected = resolutions_->count() - 1;
      }
      resolutions_->setCurrentIndex(selected);
      resolutions_->blockSignals(false);
      resolutionPanel_->show();
    } catch (const std::exception& e) {
      resolutions_->blockSignals(false);
      logEx("[TFMain.RTCViewerReceiveMonitorResolution] EX1 ", e);
    }
    ReceivingResolutions_ = false;
  } catch (const std::exception& e) {
    ReceivingResolutions_ = false;
    logEx("[TFMain.RTCViewerReceiveMonitorResolution] EX2  ", e);
  }
}

void TViewerInfoPanel::RTCViewerChangeMonitorResolution(int Width, int Height) {
  const QString text = ResolutionCaption(QString::number(Width), QString::number(Height));
  GF_Log(QStringLiteral("[TFMain.RTCViewerChangeMonitorResolution] ") + text);
  // The host confirms a change: the list follows without sending it back.
  ReceivingResolutions_ = true;
  // The exact search works because text has the same padding as the entries. A size missing from
  // the list leaves the selection unchanged. Qt calls the handler inside setCurrentIndex, so the
  // flag is still set when it runs.
  const int index = resolutions_->findText(text, Qt::MatchExactly);
  if (index >= 0) resolutions_->setCurrentIndex(index);
  ReceivingResolutions_ = false;
}

void TViewerInfoPanel::scGPComboBox_ChangeResolutionsChange(int index) {
  try {
    TMRTCWinViewer* v = viewer();
    // Lets through just a real choice on a connected viewer. The index is -1 when the combo box
    // has no selection.
    if (ReceivingResolutions_ || !v || v->Status() != ViewerStatus::Connected || index < 0) return;
    TMRTCScreenResolution entry;
    entry.id = QString::number(index);
    entry.Name = resolutions_->itemText(index);
    v->ChangeScreenResolution(entry);
    // Moves the keyboard focus from the combo box to the viewer, so that the next keys do not
    // change the selection here.
    v->setFocus();
  } catch (const std::exception& e) {
    logEx("[TFMain.scGPComboBox_ChangeResolutionsChange] EX ", e);
  }
}

// ---- video quality ----------------------------------------------------------------------------

void TViewerInfoPanel::SetupQualityChoice() {
  if (device() != QLatin1String("PC")) {
    quality_->hide();
    return;
  }
  // Adding the first item to an empty combo box selects it and fires the change signal. Without
  // this flag, scGPComboBox_connectionQualityChange would send a quality to the host merely
  // because the list was filled.
  fillingQuality_ = true;
  try {
    TMRTCWinViewer* v = viewer();
    const TPeerRef peer = v ? v->Peer() : nullptr;
    // With no viewer or no peer the version counts as 0, and the choice is then made as for any
    // version not above kQualityChoiceVersion.
    const int version = peer ? peer->FullversionRemote() : 0;
    const int session = hooks_.sessionQuality ? hooks_.sessionQuality() : 0;
    if (version > kQualityChoiceVersion) {
      // The method runs again with each UpdateHostInterface, so the texts are added just once.
      if (quality_->count() == 0)
        for (const char* text : kQualityTexts) quality_->addItem(LF_TradStr(QString::fromLatin1(text)));
      // Session quality 2 selects index 1. A value outside 1 to 3, such as the 0 used when the
      // hook is absent, leaves the selection as it is.
      if (session >= 1 && session <= 3) quality_->setCurrentIndex(session - 1);
      speedType_->hide();
      quality_->show();
    } else {
      // Here the quality is shown as plain text instead of a list, so the user can read it but not
      // change it.
      if (session >= 1 && session <= 3) speedType_->setText(LF_TradStr(QString::fromLatin1(kQualityTexts[session - 1])));
      quality_->hide();
      speedType_->show();
    }
  } catch (const std::exception& e) {
    GF_Log(QStringLiteral("[TFMain.SetupQualityChoice] EX ") + QString::fromLocal8Bit(e.what()));
  }
  // Reached after an exception as well, because the catch above does not rethrow; a flag left set
  // would mute the user's choices.
  fillingQuality_ = false;
}

void TViewerInfoPanel::scGPComboBox_connectionQualityChange(int index) {
  if (fillingQuality_) return;
  TMRTCWinViewer* v = viewer();
  if (!v) return;
  switch (index) {
    case 0: v->SendChangeVideoQuality(TMRTCVideoQualty::VQ_Lower); break;
    case 1: v->SendChangeVideoQuality(TMRTCVideoQualty::VQ_Medium); break;
    case 2: v->SendChangeVideoQuality(TMRTCVideoQualty::VQ_Highest); break;
    default: break;
  }
}

// ---- host description -------------------------------------------------------------------------

bool TViewerInfoPanel::AdviceToUpdateHost(const QString& deviceType, int VersionRemote) {
  // Compares for equality: apart from 0, only kOldHostVersion itself counts, not the versions
  // below it. UpdateHostInterface asks the viewer's own method of the same name, not this one.
  return deviceType == QLatin1String("PC") && (VersionRemote == 0 || VersionRemote == kOldHostVersion);
}

void TViewerInfoPanel::setHint(const char* name, const QString& hint) {
  // An absent hook or an unknown control is passed over silently, so a form without one of these
  // buttons still works.
  if (QWidget* w = hooks_.control ? hooks_.control(QString::fromLatin1(name)) : nullptr) w->setToolTip(hint);
}

void TViewerInfoPanel::UpdateHostInterface() {
  TMRTCWinViewer* v = viewer();
  if (!v) return;
  try {
    const QString id = hooks_.remoteId ? hooks_.remoteId() : QString();
    const QString name = v->HostPC().getPCName();
    const QString add = LF_TradStr(QStringLiteral("Add"));
    const QString toBook = LF_TradStr(QStringLiteral("to your address book"));
    // A host without a name is shown by its ID alone; otherwise the name comes first and the ID,
    // grouped in threes, follows in brackets.
    const QString addHint = name.isEmpty() ? add + u' ' + id + u' ' + toBook
                                           : add + u' ' + name + QStringLiteral(" (") + FormatRemoteIdInThrees(id) +
                                                 QStringLiteral(") ") + toBook;
    setHint("butFVAddAddressBook", addHint);
    setHint("butFVAddAddressBook_c", addHint);
    const QString switchWith = LF_TradStr(QStringLiteral("Switch Connection with"));
    setHint("scGPCharGlyphButton_SNFeature", name.isEmpty()
                                                 ? switchWith + u' ' + id
                                                 : switchWith + u' ' + name + QStringLiteral(" (") + id + u')');

    versionLabel_->setText(GF_GetProductName() + u' ' + v->HostPC().getVersionRemote());
    SetupQualityChoice();
    infoLabel_->setText(hooks_.connectionInfo ? hooks_.connectionInfo() : QString());

    // Clearing the label here removes advice left from an earlier call once it no longer applies.
    if (!v->AdviceToUpdateHost()) {
      adviceLabel_->clear();
      return;
    }
    const QString product = GF_GetProductName();
    adviceLabel_->setText(LF_TradStrParams(
        QStringLiteral("Please update @1 also on the remote computer (some features may not work as expected)"),
        {product}));
    // The label above is refreshed on each call that finds advice due, while the question below is
    // held back after the first time.
    if (v->AdviceSent()) return;
    // Asked once per viewer, whatever the answer.
    v->SetAdviceSent(true);
    // The flag is already set at this point, so a call that comes in while the question is open
    // returns early instead of asking twice. An absent hook counts as a no.
    const bool yes =
        hooks_.ask && hooks_.ask(LF_TradStr(QStringLiteral("Remote client update")),
                                 LF_TradStrParams(QStringLiteral("Please update @1 also on the remote computer (some "
                                                                 "features may not work as expected). Do you want to "
                                                                 "update it now? You will be reconnected automatically"),
                                                  {product}));
    if (!yes) return;
    // The contact time is renewed just before the update request goes out; a refusal leaves both
    // undone.
    v->SetLastContact(MorvaneClock::now());
    v->SendAutoUpdate();
  } catch (const std::exception& e) {
    logEx("[TFMain.UpdateHostInterface] EX ", e);
  }
}
