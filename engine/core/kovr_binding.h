#pragma once
// Run-time binding of the native engine library libMorvaneKOVR.so. The library is
// loaded only by absolute path from the program's own folder (or from the folder a
// caller set), never through the loader's search path, and every export must be
// present. One binding serves every client of the process: each client binds when it
// is created and unbinds when it is destroyed; the last one out releases the library.
//
// Tests install a table of their own functions (a fake engine) instead of a library.

#include "platform/kovr/MorvaneKOVR.h"

#include <QString>
#include <stdexcept>

// Name of the library file beside the program.
inline constexpr const char* kEngineLibraryFileName = "libMorvaneKOVR.so";

// One function pointer per export, in the order they are resolved.
#define MORVANE_KOVR_EXPORTS(X)                                                               \
  X(rtc_init) X(rtc_create_factory) X(rtc_destroy_factory) X(rtc_create_iceservers)          \
  X(rtc_add_iceserver) X(rtc_destroy_iceservers) X(rtc_get_options) X(rtc_add_option)        \
  X(rtc_create_stream) X(rtc_destroy_stream) X(rtc_capturer_count) X(rtc_destroy_source)     \
  X(rtc_destroy_video_source) X(rtc_stop_streaming) X(rtc_enum_video_source)                 \
  X(rtc_create_source) X(rtc_create_source_exclude_form) X(rtc_create_virtual_source)        \
  X(rtc_create_videotrack) X(rtc_create_audiotrack) X(rtc_add_videotrack)                    \
  X(rtc_remove_videotrack) X(rtc_create_candidate) X(rtc_create_sdp) X(rtc_add_candidate)    \
  X(rtc_create_constraints) X(rtc_destroy_constraints) X(rtc_set_debug_level)                \
  X(rtc_add_audiotrack) X(rtc_remove_audiotrack) X(rtc_track_setstate) X(rtc_add_renderer)   \
  X(rtc_create_peerconnection) X(rtc_add_stream) X(rtc_create_answer) X(rtc_create_offer)    \
  X(rtc_set_sdp) X(rtc_get_videotrack) X(rtc_get_candidate) X(rtc_get_sdp) X(rtc_get_pc_sdp) \
  X(rtc_close) X(rtc_get_stats) X(rtc_create_datachannel) X(rtc_close_datachannel)           \
  X(rtc_send_data) X(rtc_send_dataByte) X(rtc_datachannel_observe) X(rtc_create_audio_module) \
  X(rtc_destroy_audio_module) X(rtc_audio_source_count) X(rtc_create_file_audio_module)      \
  X(rtc_audio_source_name) X(rtc_set_audio_source) X(rtc_capturer_name)                      \
  X(rtc_capturer_profile_count) X(rtc_capturer_profile) X(rtc_set_monitor)                   \
  X(rtc_get_buffered_amount) X(rtc_get_dc_statistics) X(SetSessionNumber) X(rtc_set_fps)

struct TKOVRFunctions {
#define MORVANE_KOVR_FIELD(name) name##_fn name = nullptr;
  MORVANE_KOVR_EXPORTS(MORVANE_KOVR_FIELD)
#undef MORVANE_KOVR_FIELD
};

// The names of the exports in resolution order.
const char* const* EngineExportNames(int* count);

// Raised when the library cannot be found, loaded or fully resolved.
class EEngineLibraryError : public std::runtime_error {
 public:
  explicit EEngineLibraryError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Binds once per process (counted); raises EEngineLibraryError with
// "Can not find dll in <path> ", "Can not load dll ( <path> )  <reason>" or
// "Load module <export> failed!". A failed binding leaves nothing bound.
void BindEngineLibrary();
// Releases one binding; the last one clears every function pointer and the handle.
void UnbindEngineLibrary();
bool EngineLibraryBound();

// The folder the library is loaded from: empty = the program's own folder.
// Must be absolute when set.
void SetEngineLibraryFolder(const QString& folder);
QString EngineLibraryFolder();
// The absolute path the binding loads.
QString EngineLibraryPath();

// The two steps of binding: load by absolute path (raises as above), resolve one export
// (nullptr when missing).
void* LoadEngineLibraryFile(const QString& absolutePath);
void* GetEngineExport(void* handle, const char* exportName);

// The bound functions; valid between BindEngineLibrary and the last UnbindEngineLibrary.
const TKOVRFunctions& KOVR();

// Puts a fake engine in place of the library (nullptr removes it). While set,
// BindEngineLibrary binds the fake and never loads a file.
void SetEngineFunctionsForTesting(const TKOVRFunctions* fake);
