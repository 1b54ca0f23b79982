// mrfgpb: the pipe bridge. The main program starts it in the user's desktop session with
//   -version=<v> -pid=<main program pid> -name="<product>" -service=<0|1> [-rebranded=1] -debug=<0|1>
// It joins the main program's master pipe as the bridge, shows the tray menu and the balloons
// the main program sends, opens web links in the user's browser, brings windows forward,
// reports the session's proxy, and answers COMMANDLINE on its own pipe. It ends when the main
// program ends, closes its pipe or sends REQCPIPE.
//
// Exit codes: 0 asked to end or the main program went away; 1 the main program's pipe could
// not be reached (or the bridge's own pipe could not be served); 2 no main program named.

#include <QApplication>
#include <QMetaObject>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QUrl>
#include <cstdio>

#include "morvane_version.h"
#include "platform/helpers/pipe_bridge.h"
#include "platform/helpers/pipe_bridge_tray.h"
#include "platform/os/exe_version_record.h"
#include "platform/os/platform_desktop_qt.h"
#include "platform/os/platform_os.h"
#include "platform/x11/x11_window_activation.h"

// The main program finds the bridge of its session by this record's OriginalFileName.
MORVANE_EXE_VERSION_RECORD("FileVersion=" MORVANE_VERSION_TEXT "\n" "ProductVersion=" MORVANE_VERSION_TEXT "\n"
                           "OriginalFileName=mrfgpb.exe\n" "FileDescription=Morvane Remote pipe bridge\n"
                           "ProductName=Morvane Remote\n" "InternalName=mrfgpb\n")

namespace {

// As long as a companion waits for the main program's pipe before it gives up.
constexpr int kConnectBoundMs = 10000;

void logLine(const QString& text) {
  std::fprintf(stderr, "[mrfgpb] %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// The proxy this session uses for the web (environment, or the desktop's settings where Qt
// reads them); none for a direct connection.
std::optional<TPipeBridgeProxy> sessionProxy() {
  const QList<QNetworkProxy> proxies =
      QNetworkProxyFactory::systemProxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("https://www.example.com/"))));
  for (const QNetworkProxy& proxy : proxies) {
    if (proxy.type() != QNetworkProxy::HttpProxy && proxy.type() != QNetworkProxy::Socks5Proxy) continue;
    if (proxy.hostName().isEmpty()) continue;
    return TPipeBridgeProxy{proxy.hostName(), int(proxy.port())};
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  OS_IgnoreClosedOutput();
  // The command line as given, before the application object takes its own switches out.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);

  // Without any display the widget application would abort at once, and the watchdog would
  // start us again and again: the bridge then runs without a tray and still speaks its pipes.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    logLine(QStringLiteral("no display: running without a tray"));
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  const TPipeBridgeSettings settings = PB_ReadSettings(arguments);
  if (settings.mainPid <= 0) {
    logLine(QStringLiteral("no main program named (-pid=): nothing to serve"));
    return 2;
  }

  TPipeBridgeTray tray(settings.productName);
  // Balloons of this process appear at the bridge's own icon, the one with the menu.
  PlatformDesktop platformCalls = qtPlatformDesktop();
  platformCalls.showNotification = [&tray](const QString&, const QString& title, const QString& body) {
    return tray.ShowBalloon(title, body);
  };
  setPlatformDesktop(platformCalls);

  TPipeBridgeDesktop desktop;
  desktop.setTrayMenu = [&tray](const TPipeBridgeMenu& menu) { tray.SetMenu(menu); };
  desktop.showBalloon = [&settings](const QString& title, const QString& text) {
    return PlatformOS().showNotification(settings.productName, title, text);
  };
  // The desktop's own opener picks the user's browser; the link is one argument, no shell.
  desktop.openUrl = [](const QUrl& url) {
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
  };
  desktop.activateWindow = [](quint64 window, QString* error) { return X11ActivateWindow(window, error); };
  desktop.systemProxy = sessionProxy;

  TPipeBridge bridge(settings, desktop);
  bridge.OnLog = logLine;
  // Queued: the end can come before the event loop runs (no main program at all).
  bridge.OnEnd = [&app](int exitCode, const QString&) {
    QMetaObject::invokeMethod(&app, [exitCode]() { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
  };
  tray.OnChoose = [&bridge](int index) { bridge.ChooseMenuEntry(index); };
  tray.OnActivate = [&bridge]() { bridge.RequestMainWindow(); };

  QString error;
  if (!bridge.ServeOwnPipe(&error)) {
    logLine(error);
    return 1;
  }
  logLine(QStringLiteral("started for the main program ") + QString::number(settings.mainPid));
  bridge.ConnectToMainProgram(kConnectBoundMs);
  return app.exec();
}
