#pragma once
// Reads HTTP/1.1 requests out of the bytes one connection sent, keeping every bound before a
// byte is kept: the request head is limited in size and fields, a body is refused with 413 from
// its announced length (or, when chunked, as soon as it grows past the route's limit), chunk
// lines and trailers are bounded too. It knows no socket and no clock, so the server drives it
// and a test or a fuzz run can feed it bytes in any pieces: the same bytes give the same
// requests however they are cut.
//
// After a refusal it takes nothing more: the connection answers and closes.
//
// Used from one thread at a time (the connection's).

#include <QByteArray>
#include <functional>

#include "cloudservice/cloud_rest_api.h"

class THttpRequestReader {
 public:
  // What Next() found.
  enum class Step {
    NeedMore,  // the input ends inside a request (or holds nothing): Append more
    Progress,  // part of a request was read; call Next() again
    Continue,  // the head was read and a body follows that the client holds back until it is
               // told "100 Continue"; call Next() again
    Request,   // a whole request: TakeRequest()
    Refused,   // the input breaks a rule or a bound: RefusalStatus(), RefusalText()
  };

  using RouteLimitsFn =
      std::function<TCloudRestApi::TRouteLimits(const QByteArray& method, const QString& path)>;

  THttpRequestReader(qsizetype maxHeadBytes, int maxHeaderFields, RouteLimitsFn routeLimits);

  // Bytes received; dropped once the reader has refused.
  void Append(const QByteArray& bytes);
  Step Next();

  // The request Next() announced, with its method, path, query, headers and body set (the
  // caller sets the source and whether it came secure).
  TRestRequest TakeRequest();
  // Whether the connection closes after the answer to the request just taken.
  bool CloseAfter() const { return closeAfter_; }

  int RefusalStatus() const { return refusalStatus_; }
  const char* RefusalText() const { return refusalText_; }
  bool Refused() const { return phase_ == Phase::Refused; }
  // A request's first byte has come and the request is not whole yet.
  bool RequestBegun() const { return begun_; }
  // Received and not yet taken.
  qsizetype Buffered() const { return input_.size(); }

  // The longest chunk-size line taken (extensions included).
  static constexpr qsizetype kMaxChunkLineBytes = 1024;

 private:
  enum class Phase { Head, Body, Chunks, Refused };
  enum class ChunkStep { Size, Data, Trailer };

  Step readHead();
  Step readBody();
  Step readChunks();
  Step refuse(int status, const char* text);
  Step complete();

  const qsizetype maxHeadBytes_;
  const int maxHeaderFields_;
  const RouteLimitsFn routeLimits_;
  Phase phase_ = Phase::Head;
  ChunkStep chunkStep_ = ChunkStep::Size;
  qint64 chunkLeft_ = 0;
  qsizetype trailerBytes_ = 0;
  QByteArray input_;
  TRestRequest request_;  // head read, body being read
  TRestRequest ready_;    // whole, not yet taken
  qsizetype bodyLimit_ = 0;
  qint64 contentLength_ = 0;
  bool closeAfterCurrent_ = false;
  bool closeAfter_ = false;
  bool begun_ = false;
  int refusalStatus_ = 0;
  const char* refusalText_ = "";
};
