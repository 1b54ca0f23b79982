/*
 * Puts the reseller's own icon into captions and image lists. Each entry point first checks the
 * rebranded state, and the caption ones also the "ic" option, then decodes the carried resource
 * afresh; when there is no usable icon, the widgets and lists stay as they were. The main-window
 * variant also stores a large copy under largeIconLock, which GV_RebrandingLargeIcon hands out
 * later.
 */
#include "foundation/rebranding.h"

// The rebranded icons in captions and image lists: the widget side of the rebranding unit,
// kept in the GUI target.

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <mutex>

#include "foundation/globals.h"
#include "foundation/resource_extraction.h"
#include "foundation/startup_init.h"
#include "foundation/txt_file_log.h"

namespace {

std::mutex largeIconLock;  // guards largeIcon
// An image, not a pixmap: it may exist before the application object does.
QImage largeIcon;

// A missing resource and undecodable bytes both give a null icon, which callers must test before
// changing anything.
QIcon customIcon() {
  bool found = false;
  const QByteArray bytes = GF_ReadCarriedResource(QStringLiteral("MAINICON"), &found);
  QPixmap pixmap;
  if (!found || !pixmap.loadFromData(bytes)) return {};
  return QIcon(pixmap);
}

void showInCaption(QLabel* caption, const QIcon& icon, int iconSize) {
  if (!caption) return;
  caption->setFixedSize(20, 20);
  // Without scaling, a 16 x 16 icon sits centred with a 2 pixel margin on each side, while a 20 x
  // 20 one fills the frame.
  caption->setScaledContents(false);
  caption->clear();
  caption->setAlignment(Qt::AlignCenter);
  caption->setPixmap(icon.pixmap(iconSize, iconSize));
}

}  // namespace

void GF_ApplyRebrandedImageListIcons(QList<QIcon>& ImageList) {
  if (!GF_State()->GV_bIsRebranded) return;
  try {
    const QIcon icon = customIcon();
    if (icon.isNull()) return;
    const QIcon small(icon.pixmap(16, 16));
    while (ImageList.size() < 5) ImageList.append(QIcon());
    // Entry 3 is left alone. The list was padded to five entries first, since index 4 must exist.
    for (const int i : {0, 1, 2, 4}) ImageList[i] = small;
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_ConfigureCaptionBarIcon] - Errore(): " + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_ConfigureCaptionBarIcon(QLabel* CaptionImage, QList<QIcon>& ImageList) {
  if (!GF_State()->GV_bIsRebranded || !GF_GetRebrandingCustomIcon()) return;
  try {
    const QIcon icon = customIcon();
    if (icon.isNull()) return;
    // A null caption is skipped inside, so the large copy and the image list are still updated.
    showInCaption(CaptionImage, icon, 16);
    {
      std::lock_guard<std::mutex> lock(largeIconLock);
      largeIcon = icon.pixmap(60, 60).toImage();
    }
    const QIcon small(icon.pixmap(16, 16));
    while (ImageList.size() < 4) ImageList.append(QIcon());
    for (int i = 0; i < 4; ++i) ImageList[i] = small;
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_ConfigureCaptionBarIcon] - Errore(): " + QString::fromLocal8Bit(e.what()), true);
  }
}

void GF_ConfigureCaptionBarIcon(QLabel* CaptionImage) {
  if (!GF_State()->GV_bIsRebranded || !GF_GetRebrandingCustomIcon()) return;
  try {
    const QIcon icon = customIcon();
    if (!icon.isNull()) showInCaption(CaptionImage, icon, 20);
  } catch (const std::exception& e) {
    GF_Log("[UN_GlobalFunctions.GF_ConfigureCaptionBarIcon] - Errore(): " + QString::fromLocal8Bit(e.what()), true);
  }
}

// Builds a new pixmap from the stored image on each call, so the caller owns its copy and no lock
// is held afterwards.
QPixmap GV_RebrandingLargeIcon() {
  std::lock_guard<std::mutex> lock(largeIconLock);
  return largeIcon.isNull() ? QPixmap() : QPixmap::fromImage(largeIcon);
}
