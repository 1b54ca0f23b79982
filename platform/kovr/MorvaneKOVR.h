/*
 * MorvaneKOVR: the native engine library's C interface.
 *
 * A plain C ABI so that the engine can bind it at run time (dlopen + dlsym by
 * export name). Implemented over GStreamer webrtcbin + libnice.
 *
 * Conventions
 * - Handles are opaque 64-bit values (kovr_handle); 0 means "none" / failure.
 *   A handle is looked up in the library's own table on every call, so a stale
 *   or foreign handle gives an error result, never a crash.
 * - Texts are NUL-terminated 8-bit (UTF-8) strings.
 * - Callback records are copied when they are handed over; the caller need not
 *   keep the record alive. Every callback passes back the record's `arg`.
 * - Callbacks arrive on the library's own threads (GStreamer streaming threads,
 *   webrtcbin's task thread, the library's worker thread), never on the caller's
 *   thread during the call that registered them unless stated. A callback may
 *   close the connection (or channel, or source) it reports on: the close
 *   does not wait for the callback that asked for it.
 * - After rtc_close returns, no callback of that connection (peer-connection,
 *   SDP, data-channel, statistics or renderer records registered through it)
 *   is made any more.
 * - int32_t results: 0 = success, negative = error, unless stated otherwise.
 * - A connection reports the loss of its peer through icestate_changed and
 *   removes the remote stream (remove_stream): KOVR_ICE_CLOSED at once when
 *   the other side called rtc_close (it sends DTLS close_notify first),
 *   KOVR_ICE_FAILED after 15 s without a word from the peer once the
 *   library's liveness channel is open (both ends ping every 2 s on a
 *   pre-agreed channel that is never announced), or when ICE's keep-alive
 *   checks fail. Nothing is reported after KOVR_ICE_FAILED or
 *   KOVR_ICE_CLOSED.
 * - ICE agents open no UPnP port mapping and send no discovery.
 *
 * Environment
 * - MORVANE_ICE_LOCAL_ADDRESS: when set (for example "127.0.0.1"), every new
 *   connection's ICE agent gathers candidates on that address only. Tests
 *   always set it so that no packet leaves loopback.
 * - MORVANE_ICE_TRANSPORT_POLICY: "relay" makes new connections use relayed
 *   (TURN) candidates only.
 * - MORVANE_KOVR_DEBUG: when set to 1, the library prints its own trace lines
 *   to stderr (same as rtc_set_debug_level >= 4).
 *
 * Exports with no meaning on Linux (SetSessionNumber, the DirectX flag of
 * rtc_create_source, the excluded window of rtc_create_source_exclude_form,
 * the audio module, audio sources and audio tracks) are accepted and have no
 * effect; they return success so that callers behave as on other platforms.
 */
#ifndef MORVANE_KOVR_H
#define MORVANE_KOVR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KOVR_API __attribute__((visibility("default")))
#else
#define KOVR_API
#endif

typedef uint64_t kovr_handle;

/* Fixed buffer sizes the callers allocate (zero-filled) for the text getters. */
#define KOVR_TEXT_BUFFER_SIZE 4297 /* SDP type, media id, candidate, names */
#define KOVR_SDP_BUFFER_SIZE 30001 /* SDP text */

/* ICE connection states reported through icestate_changed. */
#define KOVR_ICE_NEW 0
#define KOVR_ICE_CHECKING 1
#define KOVR_ICE_CONNECTED 2
#define KOVR_ICE_COMPLETED 3
#define KOVR_ICE_FAILED 4
#define KOVR_ICE_DISCONNECTED 5
#define KOVR_ICE_CLOSED 6
#define KOVR_ICE_MAX 7

/* ICE gathering states reported through icegathering_changed. */
#define KOVR_GATHERING_NEW 0
#define KOVR_GATHERING_GATHERING 1
#define KOVR_GATHERING_COMPLETE 2

/* Data-channel priorities (very low, low, medium, high). */
#define KOVR_DC_PRIORITY_VERY_LOW 0
#define KOVR_DC_PRIORITY_LOW 1
#define KOVR_DC_PRIORITY_MEDIUM 2
#define KOVR_DC_PRIORITY_HIGH 3

/* Camera ids of rtc_create_source: 1000 is the virtual source (use
 * rtc_create_virtual_source), every other id captures the X11 screen. */
#define KOVR_CAMERA_SCREEN 999
#define KOVR_CAMERA_VIRTUAL 1000

/* Largest message accepted on an unordered channel (ordered channels accept
 * any size: the library cuts and reassembles). */
#define KOVR_MAX_UNORDERED_MESSAGE 65535

/* ---- Callback records ------------------------------------------------- */

typedef struct PeerConnectionCallback {
  void* arg;
  /* A remote media stream arrived (stream handle, valid until rtc_close). */
  void (*add_stream)(void* arg, kovr_handle stream);
  /* The remote media stream went away. */
  void (*remove_stream)(void* arg, kovr_handle stream);
  /* The remote side opened a data channel; observe it with
   * rtc_datachannel_observe to receive its messages (messages that arrive
   * before that are kept and delivered on observe). */
  void (*open_datachannel)(void* arg, kovr_handle channel);
  /* ICE connection state: KOVR_ICE_NEW (0) .. KOVR_ICE_MAX (7); see the
   * conventions above for the loss of the peer. */
  void (*icestate_changed)(void* arg, int32_t state);
  /* A local ICE candidate was gathered; read it with rtc_get_candidate. */
  void (*generate_icecandidate)(void* arg, kovr_handle candidate);
  /* ICE gathering state (KOVR_GATHERING_*); may be NULL. */
  void (*icegathering_changed)(void* arg, int32_t state);
} PeerConnectionCallback;

typedef struct SDPCallback {
  void* arg;
  /* Offer or answer created: sdp is a description handle (read it with
   * rtc_get_sdp), error is NULL on success, else a text and sdp is 0. */
  void (*create_sdp)(void* arg, kovr_handle sdp, const char* error);
  /* rtc_set_sdp finished: error is NULL on success. May be NULL. */
  void (*set_sdp)(void* arg, const char* error);
} SDPCallback;

typedef struct DCCallback {
  void* arg;
  /* One whole message (ordered channels: reassembled). The bytes are valid
   * only during the call: copy them. Text and binary messages alike. */
  void (*receive_message)(void* arg, const uint8_t* data, uint32_t length);
} DCCallback;

typedef struct StatsCallback {
  void* arg;
  void* pc; /* the caller's own tag, passed back unchanged */
  /* One statistics value: id of the stats object, timestamp in
   * microseconds since the epoch, type (for example "transport",
   * "data-channel", "inbound-rtp"), key, value (all texts). Types and keys
   * have the standard (W3C webrtc-stats) names; see rtc_get_stats. */
  void (*get_stats)(void* arg, void* pc, const char* id, int64_t timestamp, const char* type,
                    const char* key, const char* value);
  /* All values of one rtc_get_stats request were delivered. May be NULL. */
  void (*complete)(void* arg, void* pc);
} StatsCallback;

typedef struct VideoRendererCallback {
  void* arg;
  /* The frame size changed (called before the first frame of a new size).
   * May be NULL. */
  void (*set_size)(void* arg, int32_t width, int32_t height);
  /* One frame: tightly packed BGRA (B, G, R, A bytes; stride = width * 4),
   * width * height * 4 bytes, valid only during the call: copy it (the engine
   * wraps the copy in a reference-counted frame). */
  void (*render_frame)(void* arg, const uint8_t* frame, int32_t width, int32_t height);
} VideoRendererCallback;

typedef struct VirtualCaptureCallback {
  void* arg;
  /* Asked once per frame interval on a library thread: fill `buffer`
   * (height rows of `stride` bytes, BGRA) and return 1, or return 0 when
   * there is no new picture (the last frame is repeated). */
  int32_t (*capture_frame)(void* arg, uint8_t* buffer, int32_t width, int32_t height,
                           int32_t stride);
} VirtualCaptureCallback;

/* ---- Exports (in the order the engine resolves them) ------------------- */

/* Initialises GStreamer once per process. Safe to call more than once. With
 * glibc it also fixes the allocator's mmap threshold (256 KiB) and caps its
 * arenas at 4, so that the frame buffers sessions allocate are returned to
 * the system instead of piling up in per-thread arenas. */
KOVR_API void rtc_init(void);
/* Factory of peer connections; audio_module is accepted and unused. */
KOVR_API kovr_handle rtc_create_factory(kovr_handle audio_module);
/* Releases the factory (connections made from it stay valid until closed). */
KOVR_API void rtc_destroy_factory(kovr_handle factory);
/* Empty ICE server list. */
KOVR_API kovr_handle rtc_create_iceservers(void);
/* Adds a server: url "stun:host:port", "turn:host:port[?transport=udp|tcp]"
 * or "turns:..."; user name and password (may be empty) for TURN.
 * Returns 0, or negative for a bad handle or a URL it cannot use. */
KOVR_API int32_t rtc_add_iceserver(kovr_handle list, const char* url, const char* username,
                                   const char* password);
KOVR_API void rtc_destroy_iceservers(kovr_handle list);
/* Option set of the constraints: mandatory 1 = mandatory, 0 = optional. The
 * set belongs to the constraints (no destroy of its own). */
KOVR_API kovr_handle rtc_get_options(kovr_handle constraints, int32_t mandatory);
/* Adds or replaces key = value in an option set. */
KOVR_API int32_t rtc_add_option(kovr_handle options, const char* key, const char* value);
/* Local media stream with a label. */
KOVR_API kovr_handle rtc_create_stream(kovr_handle factory, const char* label);
/* Releases a stream (a local one, or a remote one whose handle the caller
 * no longer needs: its decoding stays with the connection); 0 on success. */
KOVR_API int32_t rtc_destroy_stream(kovr_handle stream);
/* Number of capture devices (cameras). This build has none: 0. The screen
 * (camera id 999) and the virtual source (1000) are not counted. */
KOVR_API int32_t rtc_capturer_count(void);
/* Releases a video source (stops its capture); 0 on success. */
KOVR_API int32_t rtc_destroy_source(kovr_handle source);
/* Same as rtc_destroy_source. */
KOVR_API int32_t rtc_destroy_video_source(kovr_handle source);
/* Stops the capture of a source without releasing it; 0 on success. */
KOVR_API int32_t rtc_stop_streaming(kovr_handle source);
/* Writes the names of the capture sources (one a line) into buffer
 * (buffer_size bytes, NUL-terminated); returns their number. */
KOVR_API int32_t rtc_enum_video_source(char* buffer, int32_t buffer_size);
/* Screen capture of the X11 display ($DISPLAY) scaled to width x height at
 * most fps frames per second; constraints may be 0; use_directx has no
 * effect. A frame is taken as soon as the screen changes (the X server's
 * damage reports) and a still screen is sent again once a second; the
 * pointer is not drawn (viewers draw the cursor from the cursor messages).
 * 0 for camera id 1000 (the virtual source has its own export), for sizes
 * outside 1..16383 or a rate outside 1..120, and when there is no X
 * display. */
KOVR_API kovr_handle rtc_create_source(int32_t width, int32_t height, int32_t fps,
                                       int32_t camera_id, kovr_handle constraints,
                                       int32_t use_directx);
/* As rtc_create_source; X11 cannot leave one window out, so window has no
 * effect. */
KOVR_API kovr_handle rtc_create_source_exclude_form(int32_t width, int32_t height, int32_t fps,
                                                    int32_t camera_id, kovr_handle constraints,
                                                    uint64_t window);
/* Video source whose frames come from the callback (copied record); 0 for
 * sizes outside 1..16383 or a rate outside 1..120. */
KOVR_API kovr_handle rtc_create_virtual_source(int32_t width, int32_t height, int32_t fps,
                                               const VirtualCaptureCallback* callback);
/* Video track over a source. */
KOVR_API kovr_handle rtc_create_videotrack(kovr_handle factory, kovr_handle source,
                                           const char* label);
/* Audio track (no audio on this build: the track carries nothing). */
KOVR_API kovr_handle rtc_create_audiotrack(kovr_handle factory, const char* label);
KOVR_API int32_t rtc_add_videotrack(kovr_handle stream, kovr_handle track);
KOVR_API int32_t rtc_remove_videotrack(kovr_handle stream, kovr_handle track);
/* Remote candidate: media id, m-line index, candidate line ("candidate:..."
 * with or without the "a=" prefix). */
KOVR_API kovr_handle rtc_create_candidate(const char* mid, int32_t mline_index,
                                          const char* candidate);
/* Description: type "offer" / "answer" / "pranswer" (any case), SDP text.
 * 0 when the type or the text cannot be parsed. */
KOVR_API kovr_handle rtc_create_sdp(const char* type, const char* sdp);
/* Adds a remote candidate to the connection; 0 on success. */
KOVR_API int32_t rtc_add_candidate(kovr_handle pc, kovr_handle candidate);
/* Empty constraints with a mandatory and an optional option set. */
KOVR_API kovr_handle rtc_create_constraints(void);
KOVR_API void rtc_destroy_constraints(kovr_handle constraints);
/* Trace level: 0 none .. 4 and above also prints the library's trace lines. */
KOVR_API void rtc_set_debug_level(int32_t level);
KOVR_API int32_t rtc_add_audiotrack(kovr_handle stream, kovr_handle track);
KOVR_API int32_t rtc_remove_audiotrack(kovr_handle stream, kovr_handle track);
/* Enables (1) or disables (0) a track; a disabled video track sends nothing. */
KOVR_API int32_t rtc_track_setstate(kovr_handle track, int32_t enabled);
/* Attaches a renderer to a track: a remote video track delivers its decoded
 * frames, a local video track its captured frames (copied record). */
KOVR_API int32_t rtc_add_renderer(kovr_handle track, const VideoRendererCallback* callback);
/* New peer connection with the factory's settings, the ICE server list
 * (may be 0) and the callback record (copied). 0 on failure. */
KOVR_API kovr_handle rtc_create_peerconnection(kovr_handle factory, kovr_handle iceservers,
                                               const PeerConnectionCallback* callback);
/* Sends the stream's video track on the connection (before the offer); a
 * track already sent on it is not added twice. */
KOVR_API int32_t rtc_add_stream(kovr_handle pc, kovr_handle stream);
/* Creates the answer (after the remote offer is set). Bit rates in bits per
 * second (0 = not set) go to the video encoder: start is the initial target,
 * clamped to [min, max]. The description arrives through create_sdp. */
KOVR_API int32_t rtc_create_answer(kovr_handle pc, const SDPCallback* callback,
                                   int32_t start_bitrate, int32_t min_bitrate,
                                   int32_t max_bitrate);
/* Creates the offer; as rtc_create_answer. */
KOVR_API int32_t rtc_create_offer(kovr_handle pc, const SDPCallback* callback,
                                  int32_t start_bitrate, int32_t min_bitrate,
                                  int32_t max_bitrate);
/* Applies a description: local 1 = local, 0 = remote. set_sdp reports the
 * result (may come before this call returns). */
KOVR_API int32_t rtc_set_sdp(kovr_handle pc, kovr_handle sdp, int32_t local,
                             const SDPCallback* callback);
/* Track of a stream: kind 0 = video, 1 = audio; 0 when none. */
KOVR_API kovr_handle rtc_get_videotrack(kovr_handle stream, int32_t kind);
/* Reads a candidate: *mline_index, mid (KOVR_TEXT_BUFFER_SIZE bytes),
 * candidate line (KOVR_TEXT_BUFFER_SIZE bytes, "candidate:..."). Texts are
 * NUL-terminated and never longer than the buffers; a text that does not fit
 * gives -1 and empty buffers. */
KOVR_API int32_t rtc_get_candidate(kovr_handle candidate, int32_t* mline_index, char* mid,
                                   char* candidate_text);
/* Reads a description: type (KOVR_TEXT_BUFFER_SIZE bytes) and SDP text
 * (KOVR_SDP_BUFFER_SIZE bytes), NUL-terminated, never beyond the buffers; a
 * text that does not fit gives -1 and empty buffers. */
KOVR_API int32_t rtc_get_sdp(kovr_handle sdp, char* type, char* text);
/* Reads the connection's current local (1) or remote (0) description into
 * the same buffers as rtc_get_sdp; -1 when there is none. */
KOVR_API int32_t rtc_get_pc_sdp(kovr_handle pc, int32_t local, char* type, char* text);
/* Ends the connection and releases it with its channels, descriptions and
 * candidates. A connected peer is told first (DTLS close_notify; the close
 * waits at most 250 ms for it to leave). When it returns, no further
 * callback is made for it (a call from inside one of its callbacks returns
 * at once; that callback is the last). 0, or -1 for an unknown or already
 * closed connection. */
KOVR_API int32_t rtc_close(kovr_handle pc);
/* Asks for statistics; values arrive through get_stats (copied record), then
 * complete, all on the connection's callback thread. Media connections and
 * data-only ones alike report:
 *   "peer-connection"  dataChannelsOpened, dataChannelsClosed
 *   "data-channel"     label, state, messagesSent, bytesSent,
 *                      messagesReceived, bytesReceived, bufferedAmount
 *   "local-candidate", "remote-candidate"
 *                      transportId, ip, address, port, protocol,
 *                      candidateType ("host", "srflx", "prflx", "relay"),
 *                      priority
 *   "candidate-pair"   transportId, localCandidateId, remoteCandidateId,
 *                      state, nominated (the selected pair)
 *   "transport"        dtlsState, iceState, selectedCandidatePairId,
 *                      selectedCandidatePairChanges
 * and media the RTP entries ("inbound-rtp", "outbound-rtp", ...) with their
 * standard keys. The transport entry comes last and
 * "selectedCandidatePairChanges" is the last value of every report. */
KOVR_API int32_t rtc_get_stats(kovr_handle pc, const StatsCallback* callback);
/* New data channel: ordered 1/0, priority 0..3 (KOVR_DC_PRIORITY_*). Its
 * messages reach callback->receive_message (copied record). 0 on failure. */
KOVR_API kovr_handle rtc_create_datachannel(kovr_handle pc, const char* label,
                                            const DCCallback* callback, int32_t ordered,
                                            int32_t priority);
/* Closes a channel; no receive_message for it after this returns. */
KOVR_API int32_t rtc_close_datachannel(kovr_handle channel);
/* Sends a text message (length bytes). Returns 1 when queued, 0 when it
 * failed (closed channel, unordered message larger than
 * KOVR_MAX_UNORDERED_MESSAGE, ordered message above 64 MiB, send error) or
 * the channel's send queue has no room for it: the bytes already queued
 * plus the message would pass the capacity rtc_get_dc_statistics reports
 * (an empty queue takes any one message). A refused send may be tried
 * again once the queue has drained. */
KOVR_API int32_t rtc_send_data(kovr_handle channel, const char* data, uint32_t length);
/* Sends a binary message; as rtc_send_data. */
KOVR_API int32_t rtc_send_dataByte(kovr_handle channel, const uint8_t* data, uint32_t length);
/* Sets the receiver of a channel the remote side opened (copied record);
 * messages that arrived before are delivered now, in order. */
KOVR_API int32_t rtc_datachannel_observe(kovr_handle channel, const DCCallback* callback);
/* Audio device module (no audio on this build; the handle is a placeholder). */
KOVR_API kovr_handle rtc_create_audio_module(void);
KOVR_API void rtc_destroy_audio_module(kovr_handle audio_module);
/* Number of audio sources: 0. */
KOVR_API int32_t rtc_audio_source_count(kovr_handle audio_module);
/* Audio module reading a file (placeholder, no audio on this build). */
KOVR_API kovr_handle rtc_create_file_audio_module(const char* file_name);
/* Name of an audio source into name (KOVR_TEXT_BUFFER_SIZE); -1: none. */
KOVR_API int32_t rtc_audio_source_name(kovr_handle audio_module, int32_t index, char* name);
/* Chooses the audio source; accepted, no effect. */
KOVR_API int32_t rtc_set_audio_source(kovr_handle audio_module, int32_t index);
/* Name of capture device index into name (KOVR_TEXT_BUFFER_SIZE); -1: none. */
KOVR_API int32_t rtc_capturer_name(int32_t index, char* name);
/* Number of capture profiles of a device: 0. */
KOVR_API int32_t rtc_capturer_profile_count(int32_t index);
/* Reads one capture profile; -1: none. */
KOVR_API int32_t rtc_capturer_profile(int32_t index, int32_t profile, int32_t* width,
                                      int32_t* height, int32_t* fps);
/* Chooses the captured monitor (0 = first); the capture becomes the crop of
 * the X11 screen that monitor covers (the whole screen when the display has
 * no monitor list). 0 on success, -1 for a bad source or monitor index. */
KOVR_API int32_t rtc_set_monitor(kovr_handle source, int32_t monitor);
/* Bytes queued on the channel and not yet sent; -2 on failure. */
KOVR_API int64_t rtc_get_buffered_amount(kovr_handle channel);
/* Channel statistics: the send queue's capacity in bytes (what a sender
 * paces against: keep rtc_get_buffered_amount plus the next message below
 * it), messages and bytes sent and received (whole messages, as the caller
 * sent or received them). Any out pointer may be NULL. 1 on success, 0 on
 * failure. */
KOVR_API int32_t rtc_get_dc_statistics(kovr_handle channel, int64_t* max_send_queue_size,
                                       uint32_t* messages_sent, uint32_t* messages_received,
                                       int64_t* bytes_sent, int64_t* bytes_received);
/* Windows session number; accepted, no effect on Linux. */
KOVR_API void SetSessionNumber(int32_t session_number);
/* Changes the frame rate of a source; 0 on success, -1 for a bad source or
 * a rate outside 1..120. */
KOVR_API int32_t rtc_set_fps(kovr_handle source, int32_t fps);

/* ---- Function-pointer types for the run-time binding ------------------- */

typedef void (*rtc_init_fn)(void);
typedef kovr_handle (*rtc_create_factory_fn)(kovr_handle);
typedef void (*rtc_destroy_factory_fn)(kovr_handle);
typedef kovr_handle (*rtc_create_iceservers_fn)(void);
typedef int32_t (*rtc_add_iceserver_fn)(kovr_handle, const char*, const char*, const char*);
typedef void (*rtc_destroy_iceservers_fn)(kovr_handle);
typedef kovr_handle (*rtc_get_options_fn)(kovr_handle, int32_t);
typedef int32_t (*rtc_add_option_fn)(kovr_handle, const char*, const char*);
typedef kovr_handle (*rtc_create_stream_fn)(kovr_handle, const char*);
typedef int32_t (*rtc_destroy_stream_fn)(kovr_handle);
typedef int32_t (*rtc_capturer_count_fn)(void);
typedef int32_t (*rtc_destroy_source_fn)(kovr_handle);
typedef int32_t (*rtc_destroy_video_source_fn)(kovr_handle);
typedef int32_t (*rtc_stop_streaming_fn)(kovr_handle);
typedef int32_t (*rtc_enum_video_source_fn)(char*, int32_t);
typedef kovr_handle (*rtc_create_source_fn)(int32_t, int32_t, int32_t, int32_t, kovr_handle,
                                            int32_t);
typedef kovr_handle (*rtc_create_source_exclude_form_fn)(int32_t, int32_t, int32_t, int32_t,
                                                         kovr_handle, uint64_t);
typedef kovr_handle (*rtc_create_virtual_source_fn)(int32_t, int32_t, int32_t,
                                                    const VirtualCaptureCallback*);
typedef kovr_handle (*rtc_create_videotrack_fn)(kovr_handle, kovr_handle, const char*);
typedef kovr_handle (*rtc_create_audiotrack_fn)(kovr_handle, const char*);
typedef int32_t (*rtc_add_videotrack_fn)(kovr_handle, kovr_handle);
typedef int32_t (*rtc_remove_videotrack_fn)(kovr_handle, kovr_handle);
typedef kovr_handle (*rtc_create_candidate_fn)(const char*, int32_t, const char*);
typedef kovr_handle (*rtc_create_sdp_fn)(const char*, const char*);
typedef int32_t (*rtc_add_candidate_fn)(kovr_handle, kovr_handle);
typedef kovr_handle (*rtc_create_constraints_fn)(void);
typedef void (*rtc_destroy_constraints_fn)(kovr_handle);
typedef void (*rtc_set_debug_level_fn)(int32_t);
typedef int32_t (*rtc_add_audiotrack_fn)(kovr_handle, kovr_handle);
typedef int32_t (*rtc_remove_audiotrack_fn)(kovr_handle, kovr_handle);
typedef int32_t (*rtc_track_setstate_fn)(kovr_handle, int32_t);
typedef int32_t (*rtc_add_renderer_fn)(kovr_handle, const VideoRendererCallback*);
typedef kovr_handle (*rtc_create_peerconnection_fn)(kovr_handle, kovr_handle,
                                                    const PeerConnectionCallback*);
typedef int32_t (*rtc_add_stream_fn)(kovr_handle, kovr_handle);
typedef int32_t (*rtc_create_answer_fn)(kovr_handle, const SDPCallback*, int32_t, int32_t,
                                        int32_t);
typedef int32_t (*rtc_create_offer_fn)(kovr_handle, const SDPCallback*, int32_t, int32_t,
                                       int32_t);
typedef int32_t (*rtc_set_sdp_fn)(kovr_handle, kovr_handle, int32_t, const SDPCallback*);
typedef kovr_handle (*rtc_get_videotrack_fn)(kovr_handle, int32_t);
typedef int32_t (*rtc_get_candidate_fn)(kovr_handle, int32_t*, char*, char*);
typedef int32_t (*rtc_get_sdp_fn)(kovr_handle, char*, char*);
typedef int32_t (*rtc_get_pc_sdp_fn)(kovr_handle, int32_t, char*, char*);
typedef int32_t (*rtc_close_fn)(kovr_handle);
typedef int32_t (*rtc_get_stats_fn)(kovr_handle, const StatsCallback*);
typedef kovr_handle (*rtc_create_datachannel_fn)(kovr_handle, const char*, const DCCallback*,
                                                 int32_t, int32_t);
typedef int32_t (*rtc_close_datachannel_fn)(kovr_handle);
typedef int32_t (*rtc_send_data_fn)(kovr_handle, const char*, uint32_t);
typedef int32_t (*rtc_send_dataByte_fn)(kovr_handle, const uint8_t*, uint32_t);
typedef int32_t (*rtc_datachannel_observe_fn)(kovr_handle, const DCCallback*);
typedef kovr_handle (*rtc_create_audio_module_fn)(void);
typedef void (*rtc_destroy_audio_module_fn)(kovr_handle);
typedef int32_t (*rtc_audio_source_count_fn)(kovr_handle);
typedef kovr_handle (*rtc_create_file_audio_module_fn)(const char*);
typedef int32_t (*rtc_audio_source_name_fn)(kovr_handle, int32_t, char*);
typedef int32_t (*rtc_set_audio_source_fn)(kovr_handle, int32_t);
typedef int32_t (*rtc_capturer_name_fn)(int32_t, char*);
typedef int32_t (*rtc_capturer_profile_count_fn)(int32_t);
typedef int32_t (*rtc_capturer_profile_fn)(int32_t, int32_t, int32_t*, int32_t*, int32_t*);
typedef int32_t (*rtc_set_monitor_fn)(kovr_handle, int32_t);
typedef int64_t (*rtc_get_buffered_amount_fn)(kovr_handle);
typedef int32_t (*rtc_get_dc_statistics_fn)(kovr_handle, int64_t*, uint32_t*, uint32_t*,
                                            int64_t*, int64_t*);
typedef void (*SetSessionNumber_fn)(int32_t);
typedef int32_t (*rtc_set_fps_fn)(kovr_handle, int32_t);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* MORVANE_KOVR_H */
