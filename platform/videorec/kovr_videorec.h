/* The video-recorder library: writes a session recording (".wmv", WMV2 video in an ASF
 * container) from raw frames.
 *
 * Calling order: Initialize once per process; per recording CreateVideoRec,
 * VideoRecStartRecordingVideo, VideoRecAppendFrame for every frame,
 * VideoRecStopRecordingVideo, DestroyVideoRec; Finalize once at the end.
 *
 * Frames are width x height pixels of 4 bytes each (blue, green, red, unused), rows top-down,
 * no padding: exactly width * height * 4 bytes, where width and height are those given to
 * VideoRecStartRecordingVideo. Every appended frame lasts 1/fps seconds in the file.
 *
 * Every call returns 0 on success, else one of the KOVR_VIDEOREC_* codes below. A recorder
 * may be used from one thread at a time; different recorders from different threads. */
#ifndef KOVR_VIDEOREC_H
#define KOVR_VIDEOREC_H

#include <stdint.h>

#if defined(__GNUC__)
#define KOVR_VIDEOREC_API __attribute__((visibility("default")))
#else
#define KOVR_VIDEOREC_API
#endif

#define KOVR_VIDEOREC_OK 0
#define KOVR_VIDEOREC_NOT_INITIALIZED 1
#define KOVR_VIDEOREC_BAD_INDEX 2
#define KOVR_VIDEOREC_BAD_ARGUMENT 3
#define KOVR_VIDEOREC_PIPELINE_ERROR 4
#define KOVR_VIDEOREC_NOT_RECORDING 5
#define KOVR_VIDEOREC_ALREADY_RECORDING 6

#ifdef __cplusplus
extern "C" {
#endif

KOVR_VIDEOREC_API int32_t Initialize(void);
KOVR_VIDEOREC_API int32_t Finalize(void);
KOVR_VIDEOREC_API int32_t CreateVideoRec(int32_t* index);
KOVR_VIDEOREC_API int32_t DestroyVideoRec(int32_t index);
/* fileName: UTF-8, NUL-terminated. fps below 1 records at 25 frames per second; bitRate in
 * bits per second, 0 or less for the encoder's default. */
KOVR_VIDEOREC_API int32_t VideoRecStartRecordingVideo(int32_t index, const char* fileName, int32_t width,
                                                      int32_t height, int32_t fps, int32_t bitRate);
KOVR_VIDEOREC_API int32_t VideoRecAppendFrame(int32_t index, const void* pixels);
KOVR_VIDEOREC_API int32_t VideoRecStopRecordingVideo(int32_t index);

#ifdef __cplusplus
}
#endif

#endif
