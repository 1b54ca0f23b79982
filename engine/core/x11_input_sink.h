#pragma once
// The engine's hook-up of the XTest input sink. The sink itself lives with the other
// platform backends (platform/x11); only a program or session start-up that picks the X
// backend includes this header, and it links platform_x11 for it.

#include "engine/core/input_injection.h"
#include "platform/x11/x11_input_sink.h"

#include <QString>
#include <memory>

// Makes the X display (empty: $DISPLAY) the DE_ routines' sink; false with the reason in
// error when it cannot be opened, leaving the current sink in place.
inline bool DE_InstallX11InputSink(const QString& displayName, QString* error = nullptr) {
  std::unique_ptr<TX11InputSink> sink = TX11InputSink::open(displayName, error);
  if (!sink) return false;
  DE_SetInputSink(std::shared_ptr<IInputSink>(std::move(sink)));
  return true;
}
