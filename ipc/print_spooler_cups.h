#pragma once
// The print spooler over CUPS (libcups, IPP to the local scheduler).
//
// Printers are the scheduler's queues (CUPS-Get-Printers: local queues and classes, no network
// discovery). A printer's job notifications are a printer subscription with the "ippget" pull
// method: the watch asks the scheduler for the events after the last one it saw
// (Get-Notifications) once per poll interval, so every job-created, job-state-changed,
// job-progress and job-completed event arrives in order, with the job's state and pages at
// the moment of the event; the job's other details (host, user, copies, orientation, sizes)
// come from the job itself. The subscription is leased for a few minutes and renewed while the
// watch lives, so a program that dies leaves nothing behind for long; it is cancelled when the
// watch ends. Each watch has its own connection and is used on one thread.

#include <QByteArray>
#include <QString>

#include "ipc/print_spooler.h"

// The status a CUPS job event reports: the event's keyword and the job's state (IPP
// job-state) carried with it. A finished job is reported by its job-completed event only: as
// completed, or as aborted when it was cancelled, or as an error when the system aborted it.
TPBJobStatus PB_JobStatusOfCupsEvent(const QString& event, int jobState);

// Kilobytes as the job reports them to bytes, saturated at the largest 32-bit value.
int PB_BytesOfKOctets(int kOctets);

class TCupsPrintSpooler : public IPrintSpooler {
 public:
  // server: a host name or the path of the scheduler's local socket; empty for the one the
  // client configuration names (CUPS_SERVER, client.conf, the default socket). port: 0 for the
  // configured one.
  explicit TCupsPrintSpooler(const QString& server = QString(), int port = 0, int pollIntervalMs = 250);

  std::optional<QList<TSpoolerPrinter>> printers() override;
  std::unique_ptr<IPrinterJobWatch> watchJobs(const TSpoolerPrinter& printer, const std::atomic<bool>* cancelled,
                                             QString* error) override;

  // A held job's document handed over: the job's first document (CUPS-Get-Document, which the
  // job's owner or an administrator may ask for) is written to `path` whole or not at all,
  // then the job is cancelled so the queue does not keep it. A document still arriving (a job
  // made with Create-Job whose Send-Document is under way) is waited for up to waitMs.
  // false with *error when there is no document; the job is then left as it was.
  bool takeDocument(int jobId, const QString& path, int waitMs, QString* error);
  // Cancels a job (a document nobody will take); false with *error when the scheduler refuses.
  bool cancelJob(int jobId, QString* error);

  QString server() const { return QString::fromUtf8(server_); }
  int port() const { return port_; }

 private:
  QByteArray server_;
  int port_ = 0;
  int pollIntervalMs_ = 250;
};
