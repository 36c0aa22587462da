#include "platform/DesktopBackend.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/x11/X11KeyPoster.h"

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason) { return TX11KeyPoster::Open(reason); }

std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface& os, std::string& reason) {
  return TX11GlobalHotkeys::Open(os, reason);
}

bool HasDesktopBackend() { return true; }
