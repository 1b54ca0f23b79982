/*
 * Defines the storage for the header's globals; the layout dictionary is built during static
 * initialization, the cursor tables start empty.
 */
#include "engine/core/mrtc_global_vars.h"

#include "engine/core/keyboard_layouts.h"

TMRTCVideoQualitySettings GV_VideoQualitySettings;
QMap<QString, QString> GV_KeyboardLayouts = BuildKeyboardLayoutDictionary();
std::vector<TScreenInfoIcon> GV_StandardCursors;
TScreenInfoIcon GV_DefaultCursor;
std::vector<std::shared_ptr<TTFileToPrint>> GV_FilesToPrint;
std::mutex GV_FilesToPrintLock;
