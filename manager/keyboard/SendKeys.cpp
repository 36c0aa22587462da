#include "keyboard/SendKeys.h"

#include "os/TSOSInterface.h"

std::atomic<int32_t> KeyDelay{15};

namespace {

// The repeat count of "{NAME n}": a decimal integer (1 when it is not one), limited to what a
// 16-bit count holds; a negative count types nothing.
unsigned ParseCount(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return 1;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 1;
    if (value <= 65535) value = value * 10 + (text[i] - '0');
  }
  if (negative) return 0;
  return value > 65535 ? 65535u : static_cast<unsigned>(value);
}

// Keys the key sender typed since BeginTyping are released again on every way out; Finish tells
// whether they all went as meant.
class TTypingScope {
 public:
  explicit TTypingScope(TKeyPoster& poster) : poster_(poster) { poster_.BeginTyping(); }
  ~TTypingScope() {
    if (open_) poster_.EndTyping();
  }
  bool Finish() {
    open_ = false;
    return poster_.EndTyping();
  }

 private:
  TKeyPoster& poster_;
  bool open_ = true;
};

}  // namespace

uint16_t TSendKeys::KeyNameToCode(const std::string& name) {
  for (const auto& key : KeyNameTable) {
    if (key.Name == name) return key.VKey;
  }
  ShowKeyError("Invalid Key Name: " + name);
  return kInvalidKeyWord;
}

void TSendKeys::ShowKeyError(const std::string& msg) {
  // The box takes the focus: nothing may stay pressed while it is open.
  if (!poster_.EndTyping()) typingFailed_ = true;
  os_.MyShowMessage(msg);
  poster_.BeginTyping();
}

void TSendKeys::PressKey(uint16_t keyWord, char literal, unsigned count, bool wait) {
  TKeyEvent e;
  e.vkey = keyWord & 0xFF;
  e.mods = keyWord >> 8;
  e.ch = e.vkey == kNoKeyCode ? literal : 0;
  for (unsigned n = 0; n < count; ++n) {
    e.keyUp = false;
    poster_.PostKeyboardEvent(e);
    if (wait) poster_.PostPause(2);
    e.keyUp = true;
    poster_.PostKeyboardEvent(e);
    if (wait) poster_.PostPause(KeyDelay.load());
  }
}

bool TSendKeys::SendKeyString(const std::string& keys, bool /*unused*/, bool wait) {
  if (keys.empty()) return false;
  bool group = false, shift = false, control = false, option = false;
  auto pending = [&]() -> uint16_t {
    return ((shift ? kModShift : 0) | (control ? kModControl : 0) | (option ? kModOption : 0)) << 8;
  };
  auto releaseModifiers = [&] {
    if (!group) shift = control = option = false;
  };
  // A character without a key travels as itself (kNoKeyCode plus the character).
  auto typeChar = [&](char c, unsigned count) {
    uint16_t word = CharToKeyWord(c);
    PressKey(word | pending(), c, count, wait);
    releaseModifiers();
  };

  typingFailed_ = false;
  TTypingScope scope(poster_);
  const size_t n = keys.size();
  size_t i = 0;
  // After a piece that could not be typed as meant, nothing more: the rest would follow a gap.
  while (i < n && !typingFailed_) {
    const char c = keys[i];
    switch (c) {
      case '+':
        shift = true;
        ++i;
        break;
      case '^':
        control = true;
        ++i;
        break;
      case '%':
        option = true;
        ++i;
        break;
      case '(':
        group = true;
        ++i;
        break;
      case ')':
        group = false;
        releaseModifiers();
        ++i;
        break;
      case '~':
        PressKey(kEnterKeyCode | pending(), 0, 1, wait);
        releaseModifiers();
        ++i;
        break;
      case '{': {
        if (i + 1 < n && keys[i + 1] == '{') {
          // "{{}": the opening brace, typed as a character; the third byte is not examined.
          PressKey(kNoKeyCode | (kModShift << 8) | (pending() & ((kModOption | kModControl) << 8)), '{', 1, wait);
          releaseModifiers();
          i += 3;
          break;
        }
        const size_t close = keys.find('}', i + 1);
        if (close == std::string::npos) {
          ShowKeyError("No Close");
          if (!scope.Finish()) typingFailed_ = true;
          return false;
        }
        if (close + 1 < n && keys[close + 1] == '}') {
          // "{}}": the closing brace; whatever stood before it is dropped.
          PressKey(kNoKeyCode | (kModShift << 8) | (pending() & ((kModOption | kModControl) << 8)), '}', 1, wait);
          releaseModifiers();
          i = close + 2;
          break;
        }
        std::string name = keys.substr(i + 1, close - i - 1);
        for (char& ch : name) {
          if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        }
        unsigned count = 1;
        const size_t blank = name.find(' ');
        if (blank != std::string::npos) {
          count = ParseCount(name.substr(blank + 1));
          name.resize(blank);
        }
        if (name.size() == 1) {
          typeChar(name[0], count);
        } else {
          const uint16_t word = KeyNameToCode(name);
          if (word != kInvalidKeyWord) {
            PressKey(word | pending(), 0, count, wait);
            releaseModifiers();
          }
        }
        i = close + 1;
        break;
      }
      default:
        typeChar(c, 1);
        ++i;
        break;
    }
  }
  // Keys are sent when the typing ends: that is where most failures are found.
  if (!scope.Finish()) typingFailed_ = true;
  return !typingFailed_;
}
