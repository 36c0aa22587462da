/*
 * Registers nothing; the first registration attempt logs the reason and shows it, and every
 * attempt returns nullptr.
 */
#include "platform/null/NullGlobalHotkeys.h"

#include "log/UTSLog.h"
#include "os/TSOSInterface.h"

EventHotKeyRef TNullGlobalHotkeys::RegisterGlobalHotKey(uint32_t, uint32_t, uint32_t) {
  if (!reported_) {
    reported_ = true;
    LogMessage(reason_);
    os_.MyShowMessage(reason_);
  }
  return nullptr;
}
