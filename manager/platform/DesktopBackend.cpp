#include "platform/DesktopBackend.h"

#include "hotkeys/GlobalHotkey.h"
#include "keyboard/SendKeys.h"
#include "platform/null/NullGlobalHotkeys.h"
#include "platform/null/NullKeyPoster.h"

namespace {

struct TPosterHolder {
  std::unique_ptr<TKeyPoster> poster;
};

// The sender that owns its poster (the holder is built first, so the poster exists before the
// sender refers to it).
class TOwningSendKeys : private TPosterHolder, public TSendKeys {
 public:
  TOwningSendKeys(std::unique_ptr<TKeyPoster> p, TTS_OSInterface& os)
      : TPosterHolder{std::move(p)}, TSendKeys(*poster, os) {}
};

}  // namespace

std::unique_ptr<TKeySender> CreateKeySender(TTS_OSInterface& os) {
  std::string reason;
  std::unique_ptr<TKeyPoster> poster = OpenDesktopKeyPoster(reason);
  if (!poster) poster = std::make_unique<TNullKeyPoster>(os, reason);
  return std::make_unique<TOwningSendKeys>(std::move(poster), os);
}

std::unique_ptr<TGlobalHotkeys> CreateGlobalHotkeys(TTS_OSInterface& os) {
  std::string reason;
  if (auto hotkeys = OpenDesktopHotkeys(os, reason)) return hotkeys;
  return std::make_unique<TNullGlobalHotkeys>(os, reason);
}
