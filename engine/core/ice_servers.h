#pragma once
// Settings objects of the WebRTC client: the ICE server list, the video constraints
// (frame size, frame rates, bit rates) and the connection constraints. The client
// copies them into its own objects when they are set and hands them to the engine
// library at activation, so a change takes effect at the next activation.

#include <QList>
#include <QString>
#include <cstdint>

enum class TVideoCodec { VP8, VP9, H264 };
enum class TAudioCodec { OPUS, ISAC };

class TIceServer {
 public:
  QString Url;
  QString UserName;
  QString Password;

  QString displayName() const { return Url; }
  void Assign(const TIceServer& other) {
    Url = other.Url;
    UserName = other.UserName;
    Password = other.Password;
  }
  bool operator==(const TIceServer& other) const = default;
};

// Ordered collection of ICE servers; the owner is only reported, never used.
class TIceServers {
 public:
  explicit TIceServers(void* owner = nullptr) : owner_(owner) {}

  void* Owner() const { return owner_; }
  int Count() const { return int(items_.size()); }
  TIceServer& Items(int index) { return items_[index]; }
  const TIceServer& Items(int index) const { return items_[index]; }
  TIceServer& Add() { return items_.emplaceBack(); }
  void Add(const QString& url, const QString& userName, const QString& password) {
    items_.append(TIceServer{url, userName, password});
  }
  void Clear() { items_.clear(); }
  // Copies the servers, not the owner.
  void Assign(const TIceServers& other) { items_ = other.items_; }
  const QList<TIceServer>& list() const { return items_; }

 private:
  void* owner_ = nullptr;
  QList<TIceServer> items_;
};

// Sizes in pixels, frame rates per second, bit rates in bits per second; 0 = not set.
class TVideoConstraints {
 public:
  int32_t MaxWidth = 0;
  int32_t MaxHeight = 0;
  int32_t MaxFramerate = 0;
  int32_t MinFramerate = 0;
  int32_t MinBitRate = 0;
  int32_t MaxBitRate = 0;
  int32_t StartBitRate = 0;

  void Assign(const TVideoConstraints& other) { *this = other; }
  bool operator==(const TVideoConstraints& other) const = default;
};

class TPeerConnectionConstraints {
 public:
  bool ReceiveAudio = true;
  bool ReceiveVideo = true;
  bool DtlsSrtpKeyAgreement = true;

  void Assign(const TPeerConnectionConstraints& other) { *this = other; }
  bool operator==(const TPeerConnectionConstraints& other) const = default;
};

// Constraint keys and values as the engine library expects them.
namespace MRTCConstraintKeys {
inline constexpr const char* kOfferToReceiveAudio = "OfferToReceiveAudio";
inline constexpr const char* kOfferToReceiveVideo = "OfferToReceiveVideo";
inline constexpr const char* kDtlsSrtpKeyAgreement = "DtlsSrtpKeyAgreement";
inline const char* boolText(bool value) { return value ? "true" : "false"; }
}  // namespace MRTCConstraintKeys
