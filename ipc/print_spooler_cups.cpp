/*
 * Talks to a CUPS scheduler by IPP requests: it lists queues, follows one queue's jobs, hands over
 * a held job's document and cancels jobs. Each operation of the spooler opens its own connection,
 * so its calls share only the server, port and interval fixed at construction. A watch gets its
 * connection from watchJobs, must subscribe before its first take, and then turns each event into
 * a change through a fixed chain: sequence check, status, job number, details of the job. Results
 * of requests are judged by libcups' last error, which the next request overwrites, so it is read
 * right after each exchange.
 */
#include "ipc/print_spooler_cups.h"

#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QThread>
#include <QVariant>
#include <chrono>
#include <climits>
#include <cups/cups.h>
#include <cups/ipp.h>

#include "foundation/txt_file_log.h"

namespace {

// The subscription's lease and when it is renewed.
constexpr int kLeaseSeconds = 600;
// 600 / 2 gives 300 seconds, so a renewal that fails can be tried again at each take for another
// 300 seconds before the lease runs out.
constexpr auto kRenewAfter = std::chrono::seconds(kLeaseSeconds / 2);
// Connection and answer time-out towards the scheduler; a watch looks at its cancel flag every
// kCancelCheckSeconds while it waits for an answer.
constexpr int kConnectTimeoutMs = 5000;
constexpr double kReadTimeoutSeconds = 10.0;
constexpr double kCancelCheckSeconds = 0.25;

// These are the keywords PB_JobStatusOfCupsEvent tells apart; an event added here but not there
// becomes jsNone and is dropped by take.
const char* const kJobEvents[] = {"job-created", "job-completed", "job-state-changed", "job-progress"};
// The scheduler is asked for just these attributes, so whatever addJobDetails looks up has to be
// named here, or it is never found.
const char* const kJobDetails[] = {"job-printer-uri", "job-originating-host-name", "job-originating-user-name", "job-name",
                                   "job-impressions", "job-k-octets", "job-k-octets-processed",
                                   "copies", "orientation-requested", "landscape"};
const char* const kPrinterDetails[] = {"printer-name", "device-uri", "printer-is-shared"};

struct HttpCloser {
  void operator()(http_t* http) const { httpClose(http); }
};
using Http = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using Ipp = std::unique_ptr<ipp_t, IppDeleter>;

// Gives a blocking connection, or null with *error set. The connect time-out bounds only the
// connecting; the read time-out set afterwards bounds each wait for an answer, so a silent
// scheduler cannot hold the caller for good. CupsJobWatch replaces that second time-out with its
// own.
Http connectTo(const QByteArray& server, int port, QString* error) {
  Http http(httpConnect2(server.constData(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr));
  if (!http) {
    if (error) *error = QStringLiteral("the print spooler at %1 cannot be reached").arg(QString::fromUtf8(server));
    return nullptr;
  }
  httpSetTimeout(http.get(), kReadTimeoutSeconds, nullptr, nullptr);
  return http;
}

// libcups keeps its last error per thread, so this must run on the thread that made the request
// and before that thread makes another one.
QString lastError() {
  return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(cupsLastErrorString())).arg(int(cupsLastError()));
}

// The caller owns the request until it goes to cupsDoRequest, which frees it whatever the outcome.
// A null printerUri leaves the target out, as for the printer list, which concerns no single
// queue.
ipp_t* newRequest(ipp_op_t operation, const char* printerUri) {
  ipp_t* request = ippNewRequest(operation);
  if (printerUri)
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// Takes the first value only; a missing attribute and one without text both give a null QString,
// so callers need no check of their own.
QString textOf(ipp_attribute_t* attribute) {
  const char* text = attribute ? ippGetString(attribute, 0, nullptr) : nullptr;
  return text ? QString::fromUtf8(text) : QString();
}

// One event of a Get-Notifications answer: its attributes by name (integers and texts).
using Event = QMap<QByteArray, QVariant>;

// Splits the flat attribute list into events. Between two groups libcups yields an attribute
// without a name, and that closes the event being gathered: operation attributes, separator, event
// A, separator, event B gives two entries. The texts are copied, so the events do not depend on
// the response.
QList<Event> eventsOf(ipp_t* response) {
  QList<Event> events;
  Event current;
  // Runs for each attribute outside an event as well, so an empty event has to be passed over
  // rather than appended.
  auto finish = [&]() {
    if (!current.isEmpty()) events.append(current);
    current.clear();
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_EVENT_NOTIFICATION || !name) {
      finish();
      continue;
    }
    switch (ippGetValueTag(a)) {
      case IPP_TAG_INTEGER:
      case IPP_TAG_ENUM:
        current.insert(name, ippGetInteger(a, 0));
        break;
      case IPP_TAG_BOOLEAN:
        current.insert(name, bool(ippGetBoolean(a, 0)));
        break;
      default:
        // ippGetString gives null for values that are not texts, such as dates; those attributes
        // are left out of the event.
        if (const char* text = ippGetString(a, 0, nullptr)) current.insert(name, QString::fromUtf8(text));
        break;
    }
  }
  finish();
  return events;
}

// The watch of one printer (see the header). The subscription is the scheduler's, not the
// printer's: CUPS gives a printer subscription only the events of jobs it is printing, so a job
// cancelled while it waits would never be seen to end. Each job is matched to its printer by
// the job's own printer URI, once.
class CupsJobWatch : public IPrinterJobWatch {
 public:
  CupsJobWatch(Http http, QString printerName, int pollIntervalMs, const std::atomic<bool>* cancelled)
      : http_(std::move(http)), printerName_(std::move(printerName)), pollIntervalMs_(pollIntervalMs),
        cancelled_(cancelled) {
    // Replaces the time-out from connectTo. libcups now calls keepWaiting with this object's
    // address, so the watch must stay where it was made; watchJobs keeps it on the heap for that
    // reason.
    httpSetTimeout(http_.get(), kCancelCheckSeconds, &CupsJobWatch::keepWaiting, this);
  }
  ~CupsJobWatch() override {
    // Zero means subscribe never succeeded and the scheduler has nothing to cancel. Otherwise the
    // cancel goes out on http_, which is still open here because members are destroyed after this
    // body.
    if (subscriptionId_ <= 0) return;
    ipp_t* request = newRequest(IPP_OP_CANCEL_SUBSCRIPTION, kServerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscriptionId_);
    Ipp(doRequest(request));
  }

  // Used by watchJobs for the first subscription and by take when the scheduler no longer knows
  // the old one. The fields change only on success, and all three belong together: a new id means
  // numbering from 1 again and a fresh lease.
  bool subscribe(QString* error) {
    ipp_t* request = newRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, kServerUri);
    ippAddString(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method", nullptr, "ippget");
    ippAddStrings(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events", int(std::size(kJobEvents)),
                  nullptr, kJobEvents);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    const Ipp response(doRequest(request));
    ipp_attribute_t* id = response ? ippFindAttribute(response.get(), "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    if (!response || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || !id) {
      if (error) *error = QStringLiteral("no subscription: ") + lastError();
      return false;
    }
    subscriptionId_ = ippGetInteger(id, 0);
    nextSequence_ = 1;
    leasedAt_ = std::chrono::steady_clock::now();
    return true;
  }

  int pollIntervalMs() const override { return pollIntervalMs_; }

  // One turn: renew the lease if due, fetch the events from nextSequence_ on, and append those of
  // this printer. A missing answer or a passing error gives true with nothing appended, and
  // because nextSequence_ has not moved, the same events are asked for next time.
  bool take(std::vector<TSpoolerJobChange>& changes) override {
    renewWhenDue();
    ipp_t* request = newRequest(IPP_OP_GET_NOTIFICATIONS, kServerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", subscriptionId_);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers", nextSequence_);
    const Ipp response(doRequest(request));
    // Kept in a variable because addJobDetails sends requests of its own below, and the final test
    // of the status would otherwise see their outcome.
    const ipp_status_t status = cupsLastError();
    if (!response) return true;  // the scheduler did not answer this time; the next turn asks again
    if (status == IPP_STATUS_ERROR_NOT_FOUND) {
      // The subscription is gone (its lease ran out while the scheduler could not be reached).
      QString error;
      // The new subscription has no events to read yet, so this turn ends here and the next one
      // asks with the new id.
      if (subscribe(&error)) return true;
      GF_Log(QStringLiteral("[TCupsPrintSpooler] ") + printerName_ + QStringLiteral(": ") + error);
      return false;
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) return true;
    for (const Event& event : eventsOf(response.get())) {
      const int sequence = event.value("notify-sequence-number").toInt();
      // Guards against events seen before. With nextSequence_ at 5 and events 4, 5 and 6 in the
      // answer, 4 is skipped, 5 and 6 are handled and nextSequence_ ends at 7. An event without a
      // number reads as 0 and is skipped too.
      if (sequence < nextSequence_) continue;
      // Moves on before the filters below, so an event they reject is not fetched again.
      nextSequence_ = sequence + 1;
      const QString keyword = event.value("notify-subscribed-event").toString();
      TSpoolerJobChange change;
      change.status = PB_JobStatusOfCupsEvent(keyword, event.value("job-state").toInt());
      change.jobId = event.value("notify-job-id").toInt();
      // The cheap tests come first: an event that says nothing, or a job known to belong
      // elsewhere, costs no further request to the scheduler.
      if (change.status == jsNone || change.jobId <= 0 || foreignJobs_.contains(change.jobId)) continue;
      // The name carried by the event wins; addJobDetails fills in the job's own name only while
      // this is unset. The page count has no such second source.
      if (event.contains("job-name")) change.document = event.value("job-name").toString();
      if (event.contains("job-impressions-completed")) change.pages = event.value("job-impressions-completed").toInt();
      if (!addJobDetails(change)) continue;
      changes.push_back(change);
    }
    // Events complete means the subscription will send no more, so the worker ends. The last
    // events have been appended by then, so the caller has to use changes even when the result is
    // false.
    return status != IPP_STATUS_OK_EVENTS_COMPLETE;
  }

 private:
  static constexpr const char* kServerUri = "ipp://localhost/";
  // Jobs of other printers remembered at most; the oldest go first.
  static constexpr int kForeignJobsKept = 1000;

  // Called by libcups each kCancelCheckSeconds without an answer: go on waiting unless the
  // worker is being ended or the answer is overdue.
  static int keepWaiting(http_t*, void* data) {
    auto* self = static_cast<CupsJobWatch*>(data);
    // Returning 0 makes libcups give up the request. With a look every 0.25 seconds, a cancelled
    // watch stops waiting after about that long, and one that is not cancelled after about 10
    // seconds from requestStarted_.
    if (self->cancelled_ && self->cancelled_->load()) return 0;
    return std::chrono::steady_clock::now() - self->requestStarted_ <
                   std::chrono::duration<double>(kReadTimeoutSeconds)
               ? 1
               : 0;
  }

  // Sends one request (freed here) and returns the answer; null when none came.
  ipp_t* doRequest(ipp_t* request) {
    if (cancelled_ && cancelled_->load()) {
      // Ending: only the subscription's cancel still goes out, with one short wait.
      if (ippGetOperation(request) != IPP_OP_CANCEL_SUBSCRIPTION) {
        // cupsDoRequest would have freed the request; on this way out it is not called, so it is
        // freed here.
        ippDelete(request);
        return nullptr;
      }
    }
    // Must be set before sending, since keepWaiting measures from it; an old value would make the
    // answer look overdue at the first look.
    requestStarted_ = std::chrono::steady_clock::now();
    return cupsDoRequest(http_.get(), request, "/");
  }

  void renewWhenDue() {
    // leasedAt_ moves only when a renewal succeeds, so after a failure the next take tries again
    // at once instead of waiting another half lease.
    if (std::chrono::steady_clock::now() - leasedAt_ < kRenewAfter) return;
    ipp_t* request = newRequest(IPP_OP_RENEW_SUBSCRIPTION, kServerUri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", subscriptionId_);
    ippAddInteger(request, IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration", kLeaseSeconds);
    if (Ipp(doRequest(request)) && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE)
      leasedAt_ = std::chrono::steady_clock::now();
  }

  // True when the job's printer ("ipp://host/printers/NAME" or ".../classes/NAME") is ours.
  bool isOurPrinter(const QString& jobPrinterUri) const {
    const QString path = QUrl(jobPrinterUri).path();
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 && path.mid(slash + 1) == printerName_;
  }

  // The job's details that do not change while it prints; false when the job is not one of
  // this printer's (or is gone already).
  bool addJobDetails(TSpoolerJobChange& change) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    // The host in this URI only names the job; the request travels over http_, to whichever
    // scheduler that is connected to.
    const QByteArray jobUri = QByteArray("ipp://localhost/jobs/") + QByteArray::number(change.jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(kJobDetails)),
                  nullptr, kJobDetails);
    const Ipp job(doRequest(request));
    // The job is not noted as foreign here, because without an answer its printer is unknown; its
    // next event asks again.
    if (!job || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return false;
    auto find = [&job](const char* name, ipp_tag_t tag) { return ippFindAttribute(job.get(), name, tag); };
    if (!isOurPrinter(textOf(find("job-printer-uri", IPP_TAG_URI)))) {
      // The set is emptied whole once it holds 1000 jobs, which bounds its memory. Forgetting a
      // job costs one more request at its next event, not a wrong result.
      if (foreignJobs_.size() >= kForeignJobsKept) foreignJobs_.clear();
      foreignJobs_.insert(change.jobId);
      return false;
    }
    if (ipp_attribute_t* a = find("job-originating-host-name", IPP_TAG_NAME)) change.computer = textOf(a);
    if (ipp_attribute_t* a = find("job-originating-user-name", IPP_TAG_NAME)) change.user = textOf(a);
    if (!change.document)
      if (ipp_attribute_t* a = find("job-name", IPP_TAG_NAME)) change.document = textOf(a);
    if (ipp_attribute_t* a = find("job-impressions", IPP_TAG_INTEGER)) change.totalPages = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = find("job-k-octets", IPP_TAG_INTEGER)) change.totalBytes = PB_BytesOfKOctets(ippGetInteger(a, 0));
    if (ipp_attribute_t* a = find("job-k-octets-processed", IPP_TAG_INTEGER))
      change.bytesPrinted = PB_BytesOfKOctets(ippGetInteger(a, 0));
    ipp_attribute_t* copies = find("copies", IPP_TAG_INTEGER);
    // Copies and orientation are set in either case, with 1 and portrait when the job does not
    // say; the details above stay unset when their attribute is missing.
    change.copies = copies ? ippGetInteger(copies, 0) : 1;
    ipp_attribute_t* orientation = find("orientation-requested", IPP_TAG_ENUM);
    ipp_attribute_t* landscape = find("landscape", IPP_TAG_BOOLEAN);
    // Zero is none of the IPP orientation values, so a job without the attribute is landscape only
    // if its "landscape" option is true.
    const int requested = orientation ? ippGetInteger(orientation, 0) : 0;
    change.orientation = (requested == IPP_ORIENT_LANDSCAPE || requested == IPP_ORIENT_REVERSE_LANDSCAPE ||
                          (landscape && ippGetBoolean(landscape, 0)))
                             ? 1
                             : 0;
    return true;
  }

  Http http_;
  QString printerName_;
  int pollIntervalMs_ = 250;
  int subscriptionId_ = 0;
  int nextSequence_ = 1;
  std::chrono::steady_clock::time_point leasedAt_;
  const std::atomic<bool>* cancelled_ = nullptr;
  std::chrono::steady_clock::time_point requestStarted_;
  QSet<int> foreignJobs_;  // jobs of other printers, skipped without asking again
};

}  // namespace

// Pure mapping, with jsNone for whatever should not be passed on. A held job gives jsPaused, and
// once it prints it gives jsProcessing; jsResumed is not produced here. An event without a state
// reads as 0, which is jsCompleted for job-completed and jsNone for a state change.
TPBJobStatus PB_JobStatusOfCupsEvent(const QString& event, int jobState) {
  if (event == QLatin1String("job-created")) return jsNew;
  if (event == QLatin1String("job-completed")) {
    if (jobState == IPP_JSTATE_CANCELED) return jsAborted;
    if (jobState == IPP_JSTATE_ABORTED) return jsError;
    return jsCompleted;
  }
  if (event == QLatin1String("job-state-changed") || event == QLatin1String("job-progress")) {
    switch (jobState) {
      case IPP_JSTATE_PROCESSING:
        return jsProcessing;
      case IPP_JSTATE_HELD:
        return jsPaused;
      case IPP_JSTATE_STOPPED:
        return jsError;
      default:
        // Waiting in the queue says nothing new; the end comes with job-completed.
        return jsNone;
    }
  }
  return jsNone;
}

int PB_BytesOfKOctets(int kOctets) {
  if (kOctets <= 0) return 0;
  // Compared before multiplying, since signed overflow is undefined. INT_MAX / 1024 is 2097151:
  // that many kilobytes give 2147482624 bytes, while 2097152 would no longer fit and gives
  // INT_MAX.
  return kOctets > INT_MAX / 1024 ? INT_MAX : kOctets * 1024;
}

TCupsPrintSpooler::TCupsPrintSpooler(const QString& server, int port, int pollIntervalMs)
    : server_(server.isEmpty() ? QByteArray(cupsServer()) : server.toUtf8()),
      port_(port > 0 ? port : ippPort()),
      pollIntervalMs_(pollIntervalMs) {}

// An empty list means the scheduler answered and has no queues; nullopt means the queues are
// unknown. Callers must not take the second for "all printers removed".
std::optional<QList<TSpoolerPrinter>> TCupsPrintSpooler::printers() {
  QString error;
  const Http http = connectTo(server_, port_, &error);
  if (!http) return std::nullopt;
  ipp_t* request = newRequest(IPP_OP_CUPS_GET_PRINTERS, nullptr);
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", int(std::size(kPrinterDetails)),
                nullptr, kPrinterDetails);
  const Ipp response(cupsDoRequest(http.get(), request, "/"));
  // No queue at all is an answer too.
  if (!response) return std::nullopt;
  if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) return QList<TSpoolerPrinter>();
  if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) return std::nullopt;
  // A printer of this computer has no server name.
  const bool local = server_.startsWith('/') || server_ == "localhost" || server_ == "127.0.0.1" || server_ == "::1";
  QList<TSpoolerPrinter> list;
  TSpoolerPrinter printer;
  bool shared = false;
  // Closes one printer's group. The attributes may come in any order, so server and share are
  // worked out only here, when the name and the shared flag are both known; resetting shared keeps
  // it from leaking into the next printer.
  auto finish = [&]() {
    if (!printer.name.isEmpty()) {
      printer.server = local ? QString() : QString::fromUtf8(server_);
      printer.share = shared ? printer.name : QString();
      list.append(printer);
    }
    printer = TSpoolerPrinter();
    shared = false;
  };
  for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a; a = ippNextAttribute(response.get())) {
    const char* name = ippGetName(a);
    if (ippGetGroupTag(a) != IPP_TAG_PRINTER || !name) {
      finish();
      continue;
    }
    const QByteArray key(name);
    if (key == "printer-name")
      printer.name = textOf(a);
    else if (key == "device-uri")
      printer.port = textOf(a);
    else if (key == "printer-is-shared")
      shared = ippGetBoolean(a, 0);
  }
  finish();
  return list;
}

// The connection passes into the watch. Subscribing before returning means that jobs made between
// this call and the first take are already recorded. If it fails, the watch is destroyed with no
// subscription to cancel.
std::unique_ptr<IPrinterJobWatch> TCupsPrintSpooler::watchJobs(const TSpoolerPrinter& printer,
                                                                const std::atomic<bool>* cancelled, QString* error) {
  Http http = connectTo(server_, port_, error);
  if (!http) return nullptr;
  auto watch = std::make_unique<CupsJobWatch>(std::move(http), printer.name, pollIntervalMs_, cancelled);
  if (!watch->subscribe(error)) return nullptr;
  return watch;
}

namespace {

ipp_t* newJobRequest(ipp_op_t operation, int jobId) {
  ipp_t* request = ippNewRequest(operation);
  const QByteArray jobUri = QByteArray("ipp://localhost/jobs/") + QByteArray::number(jobId);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, jobUri.constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// One CUPS-Get-Document exchange: the document follows the answer on the connection and goes
// into `out`. The answer's status; IPP_STATUS_ERROR_INTERNAL when the connection broke.
ipp_status_t fetchDocument(http_t* http, int jobId, QSaveFile& out, QString* error) {
  ipp_t* request = newJobRequest(IPP_OP_CUPS_GET_DOCUMENT, jobId);
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "document-number", 1);
  const http_status_t sent = cupsSendRequest(http, request, "/", ippLength(request));
  // Unlike cupsDoRequest, cupsSendRequest leaves the request with the caller.
  ippDelete(request);
  if (sent != HTTP_STATUS_CONTINUE && sent != HTTP_STATUS_OK) {
    if (error) *error = QStringLiteral("the request did not go out: ") + lastError();
    return IPP_STATUS_ERROR_INTERNAL;
  }
  // Reads only the IPP answer and leaves the document's bytes on the connection, for
  // cupsReadResponseData to fetch below.
  const Ipp response(cupsGetResponse(http, "/"));
  const ipp_status_t status = cupsLastError();
  if (!response || status > IPP_STATUS_OK_CONFLICTING) {
    if (error) *error = lastError();
    // The rest of a refused answer is dropped so the connection can be used again.
    httpFlush(http);
    return response ? status : IPP_STATUS_ERROR_INTERNAL;
  }
  char buffer[32768];
  ssize_t n = 0;
  // A positive count is data, 0 the end of the document and a negative count a broken transfer, so
  // n has to be looked at after the loop before the file counts as whole.
  while ((n = cupsReadResponseData(http, buffer, sizeof buffer)) > 0) {
    if (out.write(buffer, n) != n) {
      if (error) *error = QStringLiteral("cannot write ") + out.fileName() + QStringLiteral(": ") + out.errorString();
      httpFlush(http);
      return IPP_STATUS_ERROR_INTERNAL;
    }
  }
  if (n < 0) {
    if (error) *error = QStringLiteral("the document broke off");
    return IPP_STATUS_ERROR_INTERNAL;
  }
  return status;
}

}  // namespace

bool TCupsPrintSpooler::takeDocument(int jobId, const QString& path, int waitMs, QString* error) {
  // The deadline is tested after an attempt, so there is one attempt even with waitMs 0. With 500
  // and quick answers the attempts fall at about 0, 200, 400 and 600 ms, and the last one gives
  // up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const Http http = connectTo(server_, port_, error);
    if (!http) return false;
    // A new file each round: a QSaveFile destroyed without commit drops what was written and
    // leaves `path` untouched, so no partial document survives a failed attempt.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) {
      if (error) *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
      return false;
    }
    const ipp_status_t status = fetchDocument(http.get(), jobId, out, error);
    if (status <= IPP_STATUS_OK_CONFLICTING) {
      if (out.size() == 0) {
        if (error) *error = QStringLiteral("the job's document is empty");
        return false;
      }
      // The file is committed before the job is cancelled; the other way round, a failed commit
      // would lose the document. A refused cancel is only logged, as the document has been
      // delivered by then.
      if (!out.commit()) {
        if (error) *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + out.errorString();
        return false;
      }
      QString why;
      if (!cancelJob(jobId, &why))
        GF_Log(QStringLiteral("[TCupsPrintSpooler.takeDocument] job ") + QString::number(jobId) +
                   QStringLiteral(" stays queued: ") + why,
               true);
      return true;
    }
    // A document sent after its job was made is not there until it has arrived whole.
    if (status != IPP_STATUS_ERROR_NOT_FOUND || std::chrono::steady_clock::now() >= deadline) return false;
    QThread::msleep(200);
  }
}

// Opens a connection of its own, so it works both by itself and from takeDocument, whose
// connection is still open at that point.
bool TCupsPrintSpooler::cancelJob(int jobId, QString* error) {
  const Http http = connectTo(server_, port_, error);
  if (!http) return false;
  const Ipp response(cupsDoRequest(http.get(), newJobRequest(IPP_OP_CANCEL_JOB, jobId), "/jobs/"));
  if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    if (error) *error = lastError();
    return false;
  }
  return true;
}

// Each call makes a new spooler, which reads the client configuration at that moment.
std::shared_ptr<IPrintSpooler> GF_SystemPrintSpooler() { return std::make_shared<TCupsPrintSpooler>(); }
