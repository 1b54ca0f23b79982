// The engine library's shared helpers and its small exports: initialisation,
// the factory, ICE server lists, constraints and the audio placeholders.

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <openssl/crypto.h>

#include "platform/kovr/kovr_internal.h"

namespace kovr {

namespace {
std::once_flag gInitOnce;
thread_local bool tlsInStreamingCallback = false;

// The first DTLS element of a process makes the certificate every connection of the process
// then shows (an RSA key: a few hundred milliseconds, more on a busy machine), and the first
// offer or answer waits for it. Made on a thread of its own as soon as the library starts, it
// is ready, or nearly, by the time the first connection negotiates; a connection that comes
// sooner waits inside GStreamer for the same certificate, so every connection still shows one.
// The thread is joined when the process ends, before the cryptographic library cleans up.
class CertificateWarmUp {
 public:
  void start() {
    thread_ = std::thread([] {
      if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) gst_object_unref(gst_object_ref_sink(dtls));
    });
  }
  ~CertificateWarmUp() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};
}  // namespace

void EnsureInit() {
  std::call_once(gInitOnce, [] {
#ifdef __GLIBC__
    // Frames pass through malloc by the megabyte and live for milliseconds.
    // With glibc's adaptive threshold they land in the per-thread arenas,
    // which keep them after they are freed, so every session would leave
    // megabytes behind. A fixed threshold hands them to mmap (returned to
    // the system when freed) and a few arenas keep the rest from spreading.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
    gst_init(nullptr, nullptr);
    // Initialised before the warm-up's holder exists, so that the holder (and its join) is
    // torn down before the cryptographic library's own clean-up at exit. The options must not
    // be empty: OpenSSL returns at once for no options, registering nothing, and its clean-up
    // would then be registered later, by the warm-up itself, and run before the join.
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
    static CertificateWarmUp warmUp;
    warmUp.start();
  });
}

int64_t MonotonicUs() { return g_get_monotonic_time(); }

bool CopyOut(const std::string& text, char* buffer, size_t size) {
  if (!buffer) return false;
  if (text.size() + 1 > size) {
    buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

StreamingCallbackScope::StreamingCallbackScope() : previous_(tlsInStreamingCallback) {
  tlsInStreamingCallback = true;
}

StreamingCallbackScope::~StreamingCallbackScope() { tlsInStreamingCallback = previous_; }

bool StreamingCallbackScope::active() { return tlsInStreamingCallback; }

void StopPipeline(GRef<GstElement> pipeline, std::function<void(GstElement*)> beforeStop) {
  if (!pipeline) return;
  auto stop = [pipeline = std::move(pipeline), beforeStop = std::move(beforeStop)]() mutable {
    GuardedVoid("StopPipeline", [&] {
      if (beforeStop) beforeStop(pipeline.get());
      gst_element_set_state(pipeline.get(), GST_STATE_NULL);
      pipeline.reset();
    });
  };
  if (StreamingCallbackScope::active())
    std::thread(std::move(stop)).detach();
  else
    stop();
}

int CodecThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

int CodecThreadsWhenIdle(unsigned cores, double load) {
  const double idle = double(cores) - std::ceil(std::max(0.0, load)) - 2.0;
  return static_cast<int>(std::clamp(idle / 2.0, 1.0, 4.0));
}

int CodecThreadsWhenIdle() {
  double load = 0;
  if (getloadavg(&load, 1) != 1) load = double(std::thread::hardware_concurrency());
  return CodecThreadsWhenIdle(std::thread::hardware_concurrency(), load);
}

int EncoderThreadsFor(int width, int height, int idle) {
  constexpr int64_t kPixelsPerThread = 1920 * 1080;
  const int64_t pixels = int64_t(std::max(width, 1)) * std::max(height, 1);
  const int64_t wanted = (pixels + kPixelsPerThread - 1) / kPixelsPerThread;
  return static_cast<int>(std::clamp<int64_t>(wanted, 1, std::max(idle, 1)));
}

int TokenPartitionsFor(int threads) {
  int log2 = 0;
  while (log2 < 3 && (1 << log2) < threads) ++log2;
  return log2;
}

void DisconnectHandlers(gpointer instance, std::initializer_list<gpointer> handlers) {
  if (!instance) return;
  for (gpointer handler : handlers)
    g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, handler, nullptr);
}

// "stun:host:port" -> "stun://host:port"; "turn:host:port?transport=udp" with
// user and password -> "turn://user:password@host:port?transport=udp".
bool IceServerUri(const IceServer& server, std::string& uri, bool& isTurn) {
  std::string url = server.url;
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  std::string rest = url.substr(colon + 1);
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  if (rest.empty()) return false;
  if (scheme == "stun" || scheme == "stuns") {
    auto q = rest.find('?');
    if (q != std::string::npos) rest = rest.substr(0, q);
    uri = "stun://" + rest;
    isTurn = false;
    return true;
  }
  if (scheme == "turn" || scheme == "turns") {
    gchar* user = g_uri_escape_string(server.user.c_str(), nullptr, FALSE);
    gchar* pass = g_uri_escape_string(server.password.c_str(), nullptr, FALSE);
    uri = scheme + "://" + std::string(user) + ":" + std::string(pass) + "@" + rest;
    g_free(user);
    g_free(pass);
    isTurn = true;
    return true;
  }
  return false;
}

}  // namespace kovr

using namespace kovr;

extern "C" {

void rtc_init(void) { GuardedVoid("rtc_init", [] { EnsureInit(); }); }

kovr_handle rtc_create_factory(kovr_handle) {
  return Guarded("rtc_create_factory", kovr_handle(0), [] {
    EnsureInit();
    return ObjectTable::instance().add(std::make_shared<Factory>());
  });
}

void rtc_destroy_factory(kovr_handle factory) {
  GuardedVoid("rtc_destroy_factory", [&] {
    if (!ObjectTable::instance().find(factory, Kind::Factory)) return;
    ObjectTable::instance().remove(factory);
    ObjectTable::instance().removeOwnedBy(factory);  // its audio tracks
  });
}

kovr_handle rtc_create_iceservers(void) {
  return Guarded("rtc_create_iceservers", kovr_handle(0),
                 [] { return ObjectTable::instance().add(std::make_shared<IceServers>()); });
}

int32_t rtc_add_iceserver(kovr_handle list, const char* url, const char* username, const char* password) {
  return Guarded("rtc_add_iceserver", int32_t(-1), [&]() -> int32_t {
    auto servers = ObjectTable::instance().get<IceServers>(list, Kind::IceServers);
    if (!servers || !url) return -1;
    IceServer server{url, Str(username), Str(password)};
    std::string uri;
    bool isTurn = false;
    if (!IceServerUri(server, uri, isTurn)) return -1;
    std::lock_guard<std::mutex> guard(servers->listLock_);
    servers->servers_.push_back(std::move(server));
    return 0;
  });
}

void rtc_destroy_iceservers(kovr_handle list) {
  GuardedVoid("rtc_destroy_iceservers", [&] {
    if (ObjectTable::instance().find(list, Kind::IceServers)) ObjectTable::instance().remove(list);
  });
}

kovr_handle rtc_get_options(kovr_handle constraints, int32_t mandatory) {
  return Guarded("rtc_get_options", kovr_handle(0), [&]() -> kovr_handle {
    auto c = ObjectTable::instance().get<Constraints>(constraints, Kind::Constraints);
    if (!c) return 0;
    return mandatory ? c->mandatory_ : c->optional_;
  });
}

int32_t rtc_add_option(kovr_handle options, const char* key, const char* value) {
  return Guarded("rtc_add_option", int32_t(-1), [&]() -> int32_t {
    auto o = ObjectTable::instance().get<Options>(options, Kind::Options);
    if (!o || !key) return -1;
    std::lock_guard<std::mutex> guard(o->optionsLock_);
    for (auto& kv : o->values_) {
      if (kv.first == key) {
        kv.second = Str(value);
        return 0;
      }
    }
    o->values_.emplace_back(key, Str(value));
    return 0;
  });
}

kovr_handle rtc_create_constraints(void) {
  return Guarded("rtc_create_constraints", kovr_handle(0), [] {
    auto c = std::make_shared<Constraints>();
    const uint64_t h = ObjectTable::instance().add(c);
    c->mandatory_ = ObjectTable::instance().add(std::make_shared<Options>(), h);
    c->optional_ = ObjectTable::instance().add(std::make_shared<Options>(), h);
    return h;
  });
}

void rtc_destroy_constraints(kovr_handle constraints) {
  GuardedVoid("rtc_destroy_constraints", [&] {
    if (!ObjectTable::instance().find(constraints, Kind::Constraints)) return;
    ObjectTable::instance().remove(constraints);
    ObjectTable::instance().removeOwnedBy(constraints);
  });
}

void rtc_set_debug_level(int32_t level) { SetTraceLevel(level); }

kovr_handle rtc_create_audio_module(void) {
  return Guarded("rtc_create_audio_module", kovr_handle(0),
                 [] { return ObjectTable::instance().add(std::make_shared<AudioModule>()); });
}

void rtc_destroy_audio_module(kovr_handle audio_module) {
  GuardedVoid("rtc_destroy_audio_module", [&] {
    if (ObjectTable::instance().find(audio_module, Kind::AudioModule)) ObjectTable::instance().remove(audio_module);
  });
}

int32_t rtc_audio_source_count(kovr_handle) { return 0; }

kovr_handle rtc_create_file_audio_module(const char*) { return rtc_create_audio_module(); }

int32_t rtc_audio_source_name(kovr_handle, int32_t, char* name) {
  if (name) name[0] = '\0';
  return -1;
}

int32_t rtc_set_audio_source(kovr_handle, int32_t) { return 0; }

void SetSessionNumber(int32_t) {}

}  // extern "C"
