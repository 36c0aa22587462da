/*
 * Only the first BeginTyping logs the reason and shows it.
 */
#include "platform/null/NullKeyPoster.h"

#include "log/UTSLog.h"
#include "os/TSOSInterface.h"

void TNullKeyPoster::BeginTyping() {
  if (reported_) return;
  reported_ = true;
  LogMessage(reason_);
  os_.MyShowMessage(reason_);
}
