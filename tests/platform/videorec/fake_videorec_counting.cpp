// A recorder library that counts its initialisations, refuses its first finalisation and
// fails to create recorders.
#include <cstdint>
namespace {
int32_t initializeCount = 0;
int32_t finalizeCount = 0;
}
extern "C" {
// An extra export that lets the binding test look up the count with dlsym in the copy already
// loaded.
__attribute__((visibility("default"))) int32_t FakeInitializeCount() { return initializeCount; }
__attribute__((visibility("default"))) int32_t Initialize() { ++initializeCount; return 0; }
// The first call raises the count to 1 and answers 1, a refusal; the second raises it to 2 and
// answers 0, as does every later one.
__attribute__((visibility("default"))) int32_t Finalize() { return ++finalizeCount == 1 ? 1 : 0; }
// Fails without writing an index, so the caller's variable keeps its value.
__attribute__((visibility("default"))) int32_t CreateVideoRec(int32_t*) { return 9; }
__attribute__((visibility("default"))) int32_t DestroyVideoRec(int32_t) { return 9; }
__attribute__((visibility("default"))) int32_t VideoRecStartRecordingVideo(int32_t, const char*, int32_t, int32_t,
                                                                           int32_t, int32_t) { return 0; }
__attribute__((visibility("default"))) int32_t VideoRecAppendFrame(int32_t, const void*) { return 0; }
__attribute__((visibility("default"))) int32_t VideoRecStopRecordingVideo(int32_t) { return 0; }
}
