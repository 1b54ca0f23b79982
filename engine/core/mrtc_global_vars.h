#pragma once
// The engine's global objects: the video-quality presets, the keyboard-layout dictionary,
// the cursor table and the list of files being printed.
//
// GV_VideoQualitySettings and GV_KeyboardLayouts are filled before main() and read-only
// afterwards. The cursor table is filled on the thread that connects the session component
// and only read while the host's cursor thread runs. GV_FilesToPrint is guarded by GV_FilesToPrintLock.

#include "engine/core/mrtc_utils.h"
#include "engine/core/video_quality.h"

#include <QMap>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

class TTFileToPrint;

extern TMRTCVideoQualitySettings GV_VideoQualitySettings;
// Windows layout name (eight hex digits) -> short DOS keyboard code, upper case.
extern QMap<QString, QString> GV_KeyboardLayouts;
extern std::vector<TScreenInfoIcon> GV_StandardCursors;
extern TScreenInfoIcon GV_DefaultCursor;
extern std::vector<std::shared_ptr<TTFileToPrint>> GV_FilesToPrint;
extern std::mutex GV_FilesToPrintLock;
