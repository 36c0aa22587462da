// Token conversion for the byte channels and the keyboard channel with its pauses.
#include "template/OutputTokens.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "config/TSCfg.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "keyboard/KeySender.h"
#include "template/TemplateExpander.h"

std::string ConvertDataTokens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::string token;
  bool inside = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') {
      // A "{" inside a token is dropped and the token goes on.
      inside = true;
    } else if (!inside) {
      out += c;
    } else if (c == '}') {
      inside = false;
      if (token.empty()) {
        // "{}}" is how a data template writes a "}".
        if (i + 1 < text.size() && text[i + 1] == '}') {
          out += '}';
          ++i;
        }
        continue;
      }
      int32_t number = 0;
      if (TemplateStrToInt(AnsiTrim(token), number) && number != -1) {
        if (number >= 0 && number <= 255) out += static_cast<char>(number);
      } else if (!token.starts_with("WAIT")) {
        out += token;
      }
      token.clear();
    } else {
      token += c;
    }
  }
  return out;
}

void SleepSeconds(int seconds) {
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

void SendKeyboard(const TCardRecord& card, std::string_view stringtokeyb, const TTSCfg& cfg, TKeySender& sender,
                  const TSecondsSleeper& sleep) {
  std::string text = ExpandTemplate(card, AnsiTrim(stringtokeyb), cfg.klowercase);
  for (char& c : text)
    if (c == '`') c = '\'';
  // The key sender presses Caps Lock once before the first key and once after the last.
  const bool capsLock = sender.IsCapsLockOn();
  if (capsLock) text = "{CAPSLOCK}" + text + "{CAPSLOCK}";

  // A piece that could not be typed as meant ends the card: the pieces after it (an {ENTER}
  // among them) would complete a form that holds only part of the data. Caps Lock goes back as
  // the user had it, pressed only when the typing got as far as pressing it at the start.
  auto sendPiece = [&](const std::string& piece) {
    sender.SendKeyString(piece, true, cfg.pausechar);
    if (!sender.LastTypingFailed()) return true;
    if (sender.IsCapsLockOn() != capsLock) sender.SendKeyString("{CAPSLOCK}", true, cfg.pausechar);
    return false;
  };
  for (size_t p = text.find("{WAIT"); p != std::string::npos; p = text.find("{WAIT")) {
    // One digit of seconds; whatever stands in the digit's and the brace's places goes with it.
    const char digit = p + 5 < text.size() ? text[p + 5] : '\0';
    const int seconds = digit >= '0' && digit <= '9' ? digit - '0' : 0;
    if (p > 0 && !sendPiece(text.substr(0, p))) return;
    text.erase(0, std::min(p + 7, text.size()));
    if (seconds > 0) sleep(seconds);
  }
  if (!text.empty()) sendPiece(text);
}
