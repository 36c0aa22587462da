#pragma once
// What the channels do with an expanded template: the byte channels (UDP, TCP, HTTP, file)
// turn the tokens left in it into bytes; the keyboard channel types it through the key sender,
// pausing at "{WAIT" + digit + "}".
#include <functional>
#include <string>
#include <string_view>

class TCardRecord;
class TKeySender;
struct TTSCfg;

// {0}..{255} (decimal, or hex after "$", "x", "0x") become that byte, tokens beginning "WAIT"
// vanish, other numbers vanish (except -1, kept as text), any other token gives its own text.
// Never fails.
std::string ConvertDataTokens(std::string_view text);

// Waits the given number of seconds (0 to 9). Tests pass one that records instead.
using TSecondsSleeper = std::function<void(int seconds)>;
void SleepSeconds(int seconds);

// Expands `stringtokeyb` (trimmed) over `card` with `cfg.klowercase`, turns '`' into '\'', wraps
// the text in "{CAPSLOCK}" when Caps Lock is on, and sends it in pieces split at the pause tokens,
// sleeping at each. Errors of the expander pass through before any key is sent.
void SendKeyboard(const TCardRecord& card, std::string_view stringtokeyb, const TTSCfg& cfg, TKeySender& sender,
                  const TSecondsSleeper& sleep = SleepSeconds);
