/*
 * Turns the bytes buffered in input_ into requests with a state machine: Next() runs one step of
 * the current phase and removes from input_ what that step used up. A step that lacks bytes
 * returns NeedMore and is tried again after Append(). The head settles the body's framing and
 * limit, then the request grows in request_ until complete() moves it to ready_. Call
 * TakeRequest() before the next Next(), because a later request overwrites ready_; bytes received
 * behind a finished request stay in input_ and begin the following one.
 */
#include "cloudservice/cloud_http_request_reader.h"

#include <QUrl>

#include <optional>

namespace {

// A method or header name: a token of visible characters without separators.
bool isToken(const QByteArray& s) {
  // readHead() passes an empty name for a line without a usable colon and relies on this refusal.
  if (s.isEmpty()) return false;
  static const QByteArray separators("()<>@,;:\\\"/[]?={} \t");
  for (char c : s)
    if (c <= 32 || c >= 127 || separators.contains(c)) return false;
  return true;
}

// A decimal length of at most 18 digits; nothing for anything else.
std::optional<qint64> decimalLength(const QByteArray& text) {
  const QByteArray t = text.trimmed();
  // Eighteen digits always fit a qint64, so the conversion below cannot overflow.
  if (t.isEmpty() || t.size() > 18) return std::nullopt;
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  return t.toLongLong();
}

QByteArray withoutCr(QByteArray line) {
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace

// routeLimits must hold a callable: readHead() calls it without a check, and an empty
// std::function throws.
THttpRequestReader::THttpRequestReader(qsizetype maxHeadBytes, int maxHeaderFields,
                                       RouteLimitsFn routeLimits)
    : maxHeadBytes_(maxHeadBytes), maxHeaderFields_(maxHeaderFields), routeLimits_(std::move(routeLimits)) {}

void THttpRequestReader::Append(const QByteArray& bytes) {
  if (phase_ != Phase::Refused) input_ += bytes;
}

THttpRequestReader::Step THttpRequestReader::Next() {
  switch (phase_) {
    case Phase::Head: return readHead();
    case Phase::Body: return readBody();
    case Phase::Chunks: return readChunks();
    case Phase::Refused: return Step::Refused;
  }
  return Step::NeedMore;
}

TRestRequest THttpRequestReader::TakeRequest() {
  TRestRequest r = std::move(ready_);
  ready_ = TRestRequest();
  return r;
}

// Final: no path leaves Phase::Refused. The text is kept as a pointer, not copied, so pass a
// literal or something that outlives the reader.
THttpRequestReader::Step THttpRequestReader::refuse(int status, const char* text) {
  phase_ = Phase::Refused;
  refusalStatus_ = status;
  refusalText_ = text;
  begun_ = false;
  request_ = TRestRequest();
  input_.clear();
  return Step::Refused;
}

THttpRequestReader::Step THttpRequestReader::complete() {
  phase_ = Phase::Head;
  begun_ = false;
  ready_ = std::move(request_);
  request_ = TRestRequest();
  // Published only now, so parsing the next head, which sets closeAfterCurrent_, does not change
  // the answer for this request.
  closeAfter_ = closeAfterCurrent_;
  return Step::Request;
}

THttpRequestReader::Step THttpRequestReader::readHead() {
  // Blank lines before a request line are allowed.
  qsizetype blank = 0;
  while (blank < input_.size() && (input_.at(blank) == '\r' || input_.at(blank) == '\n')) ++blank;
  // Blank lines go before begun_ is set, so they neither start a request nor count towards the
  // head's bound.
  if (blank > 0) input_.remove(0, blank);
  if (input_.isEmpty()) return Step::NeedMore;
  begun_ = true;
  qsizetype end = -1;
  qsizetype bodyStart = -1;
  // Looks for an LF followed by an empty line, ended by LF or CR LF. For "GET / HTTP/1.1\r\n\r\n"
  // the first LF is at 15, so end is 15 and bodyStart is 18.
  for (qsizetype i = input_.indexOf('\n'); i >= 0 && i <= maxHeadBytes_; i = input_.indexOf('\n', i + 1)) {
    if (i + 1 < input_.size() && input_.at(i + 1) == '\n') {
      end = i;
      bodyStart = i + 2;
      break;
    }
    if (i + 2 < input_.size() && input_.at(i + 1) == '\r' && input_.at(i + 2) == '\n') {
      end = i;
      bodyStart = i + 3;
      break;
    }
  }
  if (end < 0) {
    // A blank line may begin right at the bound: until the two bytes after it are here, a
    // head ending there cannot be told from one that is too large.
    if (input_.size() <= maxHeadBytes_ + 2) return Step::NeedMore;
    // With a bound of 100, an LF at index 100 needs bytes 101 and 102 to be judged, so refusal
    // starts at 103 buffered bytes.
    return refuse(431, "Request head too large");
  }
  const QList<QByteArray> lines = input_.left(end).split('\n');
  input_.remove(0, bodyStart);

  // Splitting at single spaces makes a doubled space yield an empty fourth part, which the count
  // refuses.
  const QList<QByteArray> parts = withoutCr(lines.first()).split(' ');
  if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/'))
    return refuse(400, "Malformed request line");
  const QByteArray& version = parts[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0")
    return refuse(version.startsWith("HTTP/") ? 505 : 400, "Only HTTP/1.1 is served");
  if (lines.size() - 1 > maxHeaderFields_) return refuse(431, "Too many header fields");
  TRestRequest r;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = withoutCr(lines[i]);
    const qsizetype colon = line.indexOf(':');
    const QByteArray name = colon > 0 ? line.left(colon).toLower() : QByteArray();
    // A folded line (starting with a blank) is not accepted: it hides what a field says.
    if (!isToken(name)) return refuse(400, "Malformed header field");
    const QByteArray value = line.mid(colon + 1).trimmed();
    // Repeated fields become one comma-separated value: two lengths of 5 read "5, 5", which the
    // Content-Length check below splits again.
    auto existing = r.headers.find(name);
    if (existing == r.headers.end())
      r.headers.insert(name, value);
    else
      existing.value() += ", " + value;
  }
  const QUrl url(QString::fromLatin1(parts[1]));
  if (!url.isValid()) return refuse(400, "Malformed request target");
  r.method = parts[0];
  r.path = url.path(QUrl::FullyDecoded);
  r.query = QUrlQuery(url);

  const QList<QByteArray> connection = r.headers.value("connection").toLower().split(',');
  // HTTP/1.0 closes unless asked to keep alive, and there the later of "close" and "keep-alive"
  // wins; on HTTP/1.1 "close" stands wherever it appears.
  bool close = version == "HTTP/1.0";
  for (const QByteArray& token : connection) {
    if (token.trimmed() == "close") close = true;
    if (token.trimmed() == "keep-alive" && version == "HTTP/1.0") close = false;
  }
  closeAfterCurrent_ = close;

  // The body's bound is known from the route before any of it is read.
  const TCloudRestApi::TRouteLimits routeLimits = routeLimits_(r.method, r.path);
  const bool hasLength = r.headers.contains("content-length");
  const QByteArray encoding = r.headers.value("transfer-encoding").trimmed().toLower();
  bool chunked = false;
  qint64 length = 0;
  // Tests presence, not the value, so an empty Transfer-Encoding is refused instead of being taken
  // as no body.
  if (r.headers.contains("transfer-encoding")) {
    if (hasLength) return refuse(400, "Both Content-Length and Transfer-Encoding");
    if (encoding != "chunked") return refuse(501, "Transfer encoding not supported");
    chunked = true;
  } else if (hasLength) {
    // Repeated lengths must agree.
    std::optional<qint64> agreed;
    for (const QByteArray& piece : r.headers.value("content-length").split(',')) {
      const auto n = decimalLength(piece);
      if (!n || (agreed && *agreed != *n)) return refuse(400, "Malformed Content-Length");
      agreed = n;
    }
    // Set for certain: split() yields at least one piece, and an empty piece was refused above.
    length = *agreed;
    if (length > routeLimits.maxBodyBytes) return refuse(413, "Request body too large");
  }
  const bool wantsContinue = r.headers.value("expect").trimmed().toLower() == "100-continue";
  request_ = std::move(r);
  bodyLimit_ = routeLimits.maxBodyBytes;
  contentLength_ = length;
  if (chunked) {
    phase_ = Phase::Chunks;
    // A previous chunked request on this connection left the step at Trailer and its byte count
    // behind.
    chunkStep_ = ChunkStep::Size;
    trailerBytes_ = 0;
  } else if (length > 0) {
    phase_ = Phase::Body;
  } else {
    // Without a body there is nothing to hold back, so an Expect header gets no Continue step.
    return complete();
  }
  return wantsContinue ? Step::Continue : Step::Progress;
}

THttpRequestReader::Step THttpRequestReader::readBody() {
  // The length was checked against the route's limit in readHead(), so waiting for the whole body
  // here is bounded.
  if (input_.size() < contentLength_) return Step::NeedMore;
  request_.body = input_.left(contentLength_);
  input_.remove(0, contentLength_);
  return complete();
}

THttpRequestReader::Step THttpRequestReader::readChunks() {
  switch (chunkStep_) {
    case ChunkStep::Size: {
      const qsizetype lf = input_.indexOf('\n');
      if (lf < 0 || lf > kMaxChunkLineBytes) {
        // An LF at index 1024 is the last one accepted, so 1025 bytes without any can no longer
        // become a valid line.
        if (lf < 0 && input_.size() <= kMaxChunkLineBytes) return Step::NeedMore;
        return refuse(400, "Malformed chunk");
      }
      QByteArray line = withoutCr(input_.left(lf));
      input_.remove(0, lf + 1);
      const qsizetype semicolon = line.indexOf(';');
      if (semicolon >= 0) line.truncate(semicolon);
      line = line.trimmed();
      // Fifteen hex digits stay below 2^60 and fit a qint64. A minus sign still parses, hence the
      // test for a negative size.
      bool ok = line.size() <= 15 && !line.isEmpty();
      const qint64 size = ok ? line.toLongLong(&ok, 16) : 0;
      if (!ok || size < 0) return refuse(400, "Malformed chunk");
      if (size == 0) {
        chunkStep_ = ChunkStep::Trailer;
      } else if (request_.body.size() + size > bodyLimit_) {
        // With a limit of 10 and 8 bytes stored, a chunk of 3 is refused from its size line,
        // before its data is awaited.
        return refuse(413, "Request body too large");
      } else {
        chunkLeft_ = size;
        chunkStep_ = ChunkStep::Data;
      }
      return Step::Progress;
    }
    case ChunkStep::Data: {
      // Needs the data plus one byte of its line ending, or at(chunkLeft_) would read past the
      // buffer.
      if (input_.size() < chunkLeft_ + 1) return Step::NeedMore;
      qsizetype ending = 0;
      if (input_.at(chunkLeft_) == '\n') {
        ending = 1;
      } else if (input_.at(chunkLeft_) == '\r') {
        // Nothing has been removed yet, so the next call examines the same chunk again once the LF
        // can be seen.
        if (input_.size() < chunkLeft_ + 2) return Step::NeedMore;
        ending = input_.at(chunkLeft_ + 1) == '\n' ? 2 : 0;
      }
      if (ending == 0) return refuse(400, "Malformed chunk");
      request_.body += input_.left(chunkLeft_);
      input_.remove(0, chunkLeft_ + ending);
      chunkStep_ = ChunkStep::Size;
      return Step::Progress;
    }
    case ChunkStep::Trailer: {
      const qsizetype lf = input_.indexOf('\n');
      if (lf < 0) {
        // The bound covers the trailer lines together, not each one: bytes already read past count
        // along with the unfinished line.
        if (trailerBytes_ + input_.size() <= maxHeadBytes_) return Step::NeedMore;
        return refuse(431, "Request head too large");
      }
      const QByteArray line = withoutCr(input_.left(lf));
      input_.remove(0, lf + 1);
      trailerBytes_ += lf + 1;
      if (trailerBytes_ > maxHeadBytes_) return refuse(431, "Request head too large");
      if (line.isEmpty()) return complete();  // trailer fields are read past, not used
      return Step::Progress;
    }
  }
  return Step::NeedMore;
}
