#pragma once
// The X CLIPBOARD selection held by the clipboard helper: it takes the selection, says which
// formats it offers (TARGETS), answers TIMESTAMP and the system's marker format at once, and
// hands every other request to the program, which answers it when it can: a paste of remote
// files waits for them to arrive, and the requesting program waits for its answer.
//
// Runs on the thread that created it: the X connection is read when its socket has data
// (and whatever Xlib already queued is read after each of our own calls). An X error (a
// requesting window that went away before its answer) is logged and does not end the program.

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QSocketNotifier;

namespace ClipboardUtils {

class TX11ClipboardOwner : public QObject {
 public:
  // One request of another program, as it came (X ids as plain numbers).
  struct Request {
    unsigned long requestor = 0;
    unsigned long selection = 0;
    unsigned long target = 0;
    unsigned long property = 0;
    unsigned long time = 0;
  };

  explicit TX11ClipboardOwner(QObject* parent = nullptr);
  ~TX11ClipboardOwner() override;
  TX11ClipboardOwner(const TX11ClipboardOwner&) = delete;
  TX11ClipboardOwner& operator=(const TX11ClipboardOwner&) = delete;

  // Connects to `display` ($DISPLAY when empty) and makes the helper's window.
  bool Open(const QString& display, QString* error);
  // The formats offered besides TARGETS, TIMESTAMP and the marker (by name: "text/uri-list").
  void SetFormats(const QStringList& formats) { formats_ = formats; }
  // Takes the CLIPBOARD; false when the server gave it to somebody else.
  bool Take(QString* error);
  bool Owns() const { return owned_; }
  // Gives the CLIPBOARD up when this helper still holds it.
  void Release();

  // Gives `data` as the request's answer (its type is the asked format); false when the
  // answer could not be placed (too large for one property), which the requestor sees as a
  // refusal.
  bool Answer(const Request& request, const QByteArray& data);
  void Refuse(const Request& request);

  // A request for one of the formats set above, to be answered with Answer or Refuse.
  std::function<void(const Request& request, const QString& format)> OnRequest;
  // Another program took the CLIPBOARD.
  std::function<void()> OnLost;
  // Lines for the helper's log.
  std::function<void(const QString& line)> OnLog;

 private:
  void readEvents();
  // Xlib reads whatever the server has sent whenever it flushes or waits for a reply, and
  // queues it: the socket is then empty, so its notifier stays quiet while a paste request
  // waits in the queue. Every such call outside readEvents() is followed by this.
  void readQueuedEventsLater();
  void handleRequest(const Request& request);
  void notify(const Request& request, unsigned long property);
  unsigned long serverTime();

  void* display_ = nullptr;  // Display*
  unsigned long window_ = 0;
  unsigned long clipboard_ = 0, targets_ = 0, timestamp_ = 0, multiple_ = 0, marker_ = 0, atomType_ = 0,
                integer_ = 0, stampProperty_ = 0;
  unsigned long ownedSince_ = 0;
  QStringList formats_;
  bool owned_ = false;
  QSocketNotifier* notifier_ = nullptr;  // owned through the Qt parent
};

}  // namespace ClipboardUtils
