#include "platform/DesktopBackend.h"
#include "platform/x11/X11GlobalHotkeys.h"
#include "platform/x11/X11KeyPoster.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason) { return TX11KeyPoster::Open(reason); }

std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface& os, std::string& reason) {
  return TX11GlobalHotkeys::Open(os, reason);
}

bool HasDesktopBackend() { return true; }

bool ButtonPressAt(const void* event, TButtonPress& press) {
  const auto* e = static_cast<const xcb_generic_event_t*>(event);
  if (!e) return false;
  switch (e->response_type & 0x7F) {
    case XCB_BUTTON_PRESS: {
      const auto* core = static_cast<const xcb_button_press_event_t*>(event);
      press = {core->root_x, core->root_y, core->time};
      return true;
    }
    case XCB_GE_GENERIC: {
      // Qt takes the mouse through XInput 2; its positions are 16.16 fixed point. (The event is
      // not matched to the extension's number: a press of another extension would at worst be
      // taken for a click.)
      if (static_cast<const xcb_ge_generic_event_t*>(event)->event_type != XCB_INPUT_BUTTON_PRESS) return false;
      const auto* xi = static_cast<const xcb_input_button_press_event_t*>(event);
      press = {xi->root_x >> 16, xi->root_y >> 16, xi->time};
      return true;
    }
    default:
      return false;
  }
}

namespace {

// xcb hands its replies over to be freed by the caller.
struct TFreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class R>
using TReply = std::unique_ptr<R, TFreeReply>;

// The connection is the toolkit's: an error of ours is taken here and freed, never left in its
// event queue. (`error` is read once the reply has been waited for.)
template <class R>
TReply<R> Checked(R* reply, xcb_generic_error_t** error) {
  std::free(*error);
  *error = nullptr;
  return TReply<R>(reply);
}

xcb_atom_t AtomNamed(xcb_connection_t* c, const char* name) {
  xcb_generic_error_t* e = nullptr;
  auto r =
      Checked(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), &e), &e);
  if (!r) return XCB_ATOM_NONE;
  return r->atom;
}

// The 32-bit items of a property; empty when it is missing (or the window is gone).
std::vector<uint32_t> Items32(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  xcb_generic_error_t* e = nullptr;
  auto r = Checked(xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), &e), &e);
  if (!r || r->format != 32 || r->type != type) return {};
  const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  return std::vector<uint32_t>(items, items + xcb_get_property_value_length(r.get()) / 4);
}

// A window manager runs and says it answers requests for frame extents: its check window is
// there and names itself (one that died leaves the root's properties behind).
bool ManagerAnswersFrameRequests(xcb_connection_t* c, xcb_window_t root, xcb_atom_t request) {
  const xcb_atom_t check = AtomNamed(c, "_NET_SUPPORTING_WM_CHECK");
  const xcb_atom_t supported = AtomNamed(c, "_NET_SUPPORTED");
  if (check == XCB_ATOM_NONE || supported == XCB_ATOM_NONE) return false;
  const std::vector<uint32_t> wm = Items32(c, root, check, XCB_ATOM_WINDOW);
  if (wm.empty()) return false;
  const std::vector<uint32_t> self = Items32(c, wm[0], check, XCB_ATOM_WINDOW);
  if (self.empty() || self[0] != wm[0]) return false;
  for (uint32_t a : Items32(c, root, supported, XCB_ATOM_ATOM))
    if (a == request) return true;
  return false;
}

}  // namespace

bool AskFrameExtents(void* connection, unsigned long window, int waitMs, TFrameExtents& frame) {
  auto* c = static_cast<xcb_connection_t*>(connection);
  if (!c || !window || xcb_connection_has_error(c)) return false;
  const auto w = static_cast<xcb_window_t>(window);
  xcb_generic_error_t* e = nullptr;
  auto geometry = Checked(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), &e), &e);
  if (!geometry) return false;
  const xcb_window_t root = geometry->root;
  const xcb_atom_t request = AtomNamed(c, "_NET_REQUEST_FRAME_EXTENTS");
  const xcb_atom_t extents = AtomNamed(c, "_NET_FRAME_EXTENTS");
  if (request == XCB_ATOM_NONE || extents == XCB_ATOM_NONE || !ManagerAnswersFrameRequests(c, root, request))
    return false;
  // What the window kept from an earlier frame (a window manager may leave zeros when the window
  // leaves the screen) is no answer.
  xcb_delete_property(c, w, extents);
  xcb_client_message_event_t ask{};
  ask.response_type = XCB_CLIENT_MESSAGE;
  ask.format = 32;
  ask.window = w;
  ask.type = request;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ask));
  xcb_flush(c);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const std::vector<uint32_t> v = Items32(c, w, extents, XCB_ATOM_CARDINAL);
    if (v.size() == 4) {
      // Left, right, top, bottom.
      frame = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}
