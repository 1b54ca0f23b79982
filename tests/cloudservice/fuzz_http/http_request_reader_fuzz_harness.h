#pragma once
// The cloud service's HTTP/1.1 request reader (THttpRequestReader) fed one byte stream per input,
// as a client connection would send it. Shared by the libFuzzer target (clang) and the corpus
// replay test (every compiler).
//
// Input layout: the first byte picks how the rest is cut into pieces; the rest is the stream.
// Each input is read twice, once in one piece and once cut as the first byte says, each time the
// way the server reads: Next() until it needs more, then the next piece.
//
// Besides "no crash" the harness checks what the server relies on:
// - the same bytes give the same requests, interim answers and refusal however they are cut;
// - while the reader waits for more, it holds no more than the largest bound allows (a head, a
//   body of the largest route, a chunk line);
// - a request it hands over keeps the bounds: body within its route's limit, at most the allowed
//   header fields whose names and values fit in the head limit, a token method and a path;
// - once it refused, it hands over nothing more.

#include <QUrlQuery>
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cloudservice/cloud_http_request_reader.h"

namespace HttpRequestReaderFuzz {

// Small bounds, so that short inputs reach them.
constexpr qsizetype kMaxHeadBytes = 400;
constexpr int kMaxHeaderFields = 6;
constexpr qsizetype kSmallBody = 64;
constexpr qsizetype kLargeBody = 300;

inline TCloudRestApi::TRouteLimits routeLimits(const QByteArray&, const QString& path) {
  TCloudRestApi::TRouteLimits limits;
  limits.maxBodyBytes = path.startsWith(QStringLiteral("/big")) ? kLargeBody : kSmallBody;
  return limits;
}

class Harness {
 public:
  using ViolationFn = void (*)(const std::string& reason);

  explicit Harness(ViolationFn onViolation) : violation_(onViolation) {}

  void runOne(const uint8_t* data, size_t size) {
    if (size == 0) return;
    const QByteArray stream(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const std::vector<std::string> whole = read(stream, {stream.size()});
    const std::vector<std::string> cut = read(stream, pieces(data[0], stream.size()));
    if (whole != cut) fail("the same bytes read differently when cut into pieces");
  }

 private:
  void fail(const std::string& reason) {
    if (violation_) violation_(reason);
  }

  // Piece sizes from one byte: a small repeating pattern, never zero.
  static std::vector<qsizetype> pieces(uint8_t seed, qsizetype total) {
    std::vector<qsizetype> sizes;
    uint32_t state = seed * 2654435761u + 1;
    const uint32_t largest = (seed % 7 == 0) ? 1 : (seed % 61) + 1;
    for (qsizetype left = total; left > 0;) {
      state = state * 1103515245u + 12345u;
      const qsizetype n = std::min<qsizetype>(left, 1 + (state >> 16) % largest);
      sizes.push_back(n);
      left -= n;
    }
    return sizes;
  }

  std::vector<std::string> read(const QByteArray& stream, const std::vector<qsizetype>& sizes) {
    THttpRequestReader reader(kMaxHeadBytes, kMaxHeaderFields, &routeLimits);
    std::vector<std::string> events;
    bool refused = false;
    qsizetype offset = 0;
    size_t next = 0;
    // Bounded: every step either takes input or ends a loop.
    for (int steps = 0; steps < 1'000'000; ++steps) {
      const THttpRequestReader::Step step = reader.Next();
      if (refused && step != THttpRequestReader::Step::Refused) fail("reading went on after a refusal");
      switch (step) {
        case THttpRequestReader::Step::Progress: continue;
        case THttpRequestReader::Step::Continue: events.push_back("continue"); continue;
        case THttpRequestReader::Step::Request: events.push_back(checked(reader)); continue;
        case THttpRequestReader::Step::Refused:
          if (!refused) events.push_back("refused " + std::to_string(reader.RefusalStatus()));
          refused = true;
          if (reader.Buffered() != 0) fail("a refusing reader keeps input");
          break;
        case THttpRequestReader::Step::NeedMore: {
          const qsizetype bound =
              std::max({kMaxHeadBytes + 2, kLargeBody + 1, THttpRequestReader::kMaxChunkLineBytes});
          if (reader.Buffered() > bound) fail("more input held than any bound allows");
          break;
        }
      }
      if (next >= sizes.size()) return events;
      reader.Append(stream.mid(offset, sizes[next]));
      offset += sizes[next++];
    }
    fail("the reader does not come to an end");
    return events;
  }

  std::string checked(THttpRequestReader& reader) {
    const TRestRequest r = reader.TakeRequest();
    if (r.body.size() > routeLimits(r.method, r.path).maxBodyBytes) fail("a body past its route's limit");
    if (r.headers.size() > kMaxHeaderFields) fail("more header fields than allowed");
    qsizetype headerBytes = 0;
    for (auto it = r.headers.cbegin(); it != r.headers.cend(); ++it) {
      if (it.key().isEmpty() || it.key() != it.key().toLower()) fail("a header name empty or not in lower case");
      headerBytes += it.key().size() + 1 + it.value().size();
    }
    if (headerBytes > kMaxHeadBytes) fail("header fields larger than the head limit");
    if (r.method.isEmpty() || r.method.contains(' ')) fail("a method that is not a token");
    if (!r.source.isEmpty() || r.secure) fail("the reader made up where a request came from");
    std::string event = "request " + r.method.toStdString() + ' ' + r.path.toStdString() + '?' +
                        r.query.toString(QUrl::FullyEncoded).toStdString() + (reader.CloseAfter() ? " close" : "");
    std::vector<std::string> headers;
    for (auto it = r.headers.cbegin(); it != r.headers.cend(); ++it)
      headers.push_back(it.key().toStdString() + ':' + it.value().toStdString());
    std::sort(headers.begin(), headers.end());
    for (const std::string& h : headers) event += '\n' + h;
    return event + "\n\n" + r.body.toStdString();
  }

  ViolationFn violation_;
};

}  // namespace HttpRequestReaderFuzz
