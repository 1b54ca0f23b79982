#include "foundation/themed_icon.h"

#include <QAbstractButton>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QStandardPaths>
#include <QStringList>
#include <mutex>

#include "foundation/txt_file_log.h"

static void initThemedIconResources() { Q_INIT_RESOURCE(themed_icons); }

namespace {

constexpr const char* kFallbackTheme = "Adwaita";

QString bundledPath(const QString& name) { return QStringLiteral(":/morvane/icons/") + name + QStringLiteral(".svg"); }

void prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    initThemedIconResources();
    // Without a desktop session Qt names no theme, or only hicolor, which holds application
    // icons and no action images: then the common desktop theme is ours (it falls back on
    // hicolor itself). A theme the desktop set keeps precedence.
    // Some platforms of Qt (the off-screen one) look for themes only in the program's own
    // resources; the desktop's icon folders are where the installed themes are.
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                        QStandardPaths::LocateDirectory))
      if (!paths.contains(dir)) paths << dir;
    QIcon::setThemeSearchPaths(paths);
    const QString named = QIcon::themeName();
    if (named.isEmpty() || named == QLatin1String("hicolor")) QIcon::setThemeName(QString::fromLatin1(kFallbackTheme));
  });
}

}  // namespace

bool hasBundledIcon(const QString& name) {
  prepare();
  return QFile::exists(bundledPath(name));
}

QIcon themedIcon(const QString& name) {
  prepare();
  // Some themes carry an action only in its one-colour form.
  for (const QString& candidate : {name, name + QStringLiteral("-symbolic")})
    if (QIcon::hasThemeIcon(candidate)) return QIcon::fromTheme(candidate);
  const QString bundled = bundledPath(name);
  if (QFile::exists(bundled)) return QIcon(bundled);
  GF_Log(QStringLiteral("[themedIcon] no image named ") + name, true);
  return {};
}

QIcon tintedIcon(const QIcon& icon, const QColor& colour, const QSize& size) {
  QPixmap pixmap = icon.pixmap(size);
  if (pixmap.isNull()) return icon;
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), colour);
  painter.end();
  return QIcon(pixmap);
}

void setButtonImage(QAbstractButton* button, const QString& iconName, const QString& hint, bool keepCaption) {
  if (!button) return;
  button->setIcon(themedIcon(iconName));
  if (!hint.isEmpty()) button->setToolTip(hint);
  if (!keepCaption) button->setText(QString());
}
