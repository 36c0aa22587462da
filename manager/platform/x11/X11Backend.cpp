#include "platform/DesktopBackend.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/x11/X11KeyPoster.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason) { return TX11KeyPoster::Open(reason); }

std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface& os, std::string& reason) {
  return TX11GlobalHotkeys::Open(os, reason);
}

bool HasDesktopBackend() { return true; }

bool ButtonPressAt(const void* event, int& x, int& y) {
  const auto* e = static_cast<const xcb_generic_event_t*>(event);
  if (!e) return false;
  switch (e->response_type & 0x7F) {
    case XCB_BUTTON_PRESS: {
      const auto* press = static_cast<const xcb_button_press_event_t*>(event);
      x = press->root_x;
      y = press->root_y;
      return true;
    }
    case XCB_GE_GENERIC: {
      // Qt takes the mouse through XInput 2; its positions are 16.16 fixed point. (The event is
      // not matched to the extension's number: a press of another extension would at worst be
      // taken for a click.)
      if (static_cast<const xcb_ge_generic_event_t*>(event)->event_type != XCB_INPUT_BUTTON_PRESS) return false;
      const auto* press = static_cast<const xcb_input_button_press_event_t*>(event);
      x = press->root_x >> 16;
      y = press->root_y >> 16;
      return true;
    }
    default:
      return false;
  }
}
