// A recorder library that lacks "VideoRecAppendFrame".
#include <cstdint>
extern "C" {
// The other entry points are exported and succeed, so the lookup of the absent function is what
// fails, and the binding test can expect its exact error text.
__attribute__((visibility("default"))) int32_t Initialize() { return 0; }
__attribute__((visibility("default"))) int32_t Finalize() { return 0; }
// Hands out a nonzero index, distinct from a variable left at 0.
__attribute__((visibility("default"))) int32_t CreateVideoRec(int32_t* index) { *index = 7; return 0; }
__attribute__((visibility("default"))) int32_t DestroyVideoRec(int32_t) { return 0; }
__attribute__((visibility("default"))) int32_t VideoRecStartRecordingVideo(int32_t, const char*, int32_t, int32_t,
                                                                           int32_t, int32_t) { return 0; }
__attribute__((visibility("default"))) int32_t VideoRecStopRecordingVideo(int32_t) { return 0; }
}
