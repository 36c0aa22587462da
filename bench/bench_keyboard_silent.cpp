// Typing into one application while another cannot answer (_NET_WM_PING listed, never answered):
// how long a typing into the one that answers takes when the other holds half the spare key codes
// (it should not wait on it), how long a typing that needs a code only the silent one reads takes
// to fail the first time and the times after, and how long the key sender takes to go with several
// silent windows holding codes. The same with the other application answering, for comparison.
// Needs an X display ($DISPLAY, e.g. Xvfb :N -noreset).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Fakes.h"
#include "LogLines.h"
#include "RecordingWindow.h"
#include "XTestSupport.h"
#include "keyboard/SendKeys.h"
#include "platform/DesktopBackend.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Typed after a text, it shows that everything before it has arrived.
void WaitArrived(TKeySender& sender, TRecordingWindow& window) {
  sender.SendKeyString("{F9}", true, false);
  window.WaitForMarker("<F9>", 10000);
  window.Clear();
}

// Half the codes read by the other window, then typings into an answering one that need more
// characters than the free codes hold.
void IntoAnotherWindow(TPing other, const std::string& lacking, int spare) {
  TFakeOS os;
  std::vector<double> times;
  bool exact = true;
  for (int round = 0; round < 5; ++round) {
    // Made first, gone last: the windows are closed by then, and it frees their codes.
    auto sender = CreateKeySender(os);
    TRecordingWindow first({0, other});
    const size_t half = spare / 2;
    sender->SendKeyString(lacking.substr(0, half), true, false);
    WaitArrived(*sender, first);
    TRecordingWindow second;
    for (int typing = 0; typing < 4; ++typing) {
      const std::string text = lacking.substr(half + (typing % 2) * spare, spare);
      const auto start = Clock::now();
      exact = sender->SendKeyString(text, true, false) && exact;
      times.push_back(MsSince(start));
      WaitArrived(*sender, second);
    }
    TakeLogMessages();
  }
  std::printf("other window %-15s typing into one that answers: median %6.1f ms%s\n",
              other == TPing::kAnswers ? "answers," : "never answers,", Median(times),
              exact ? "" : " (some typings failed)");
}

// Every code read by a window that never answers: each typing into another window fails.
void NoCodeLeft(const std::string& lacking, int spare) {
  TFakeOS os;
  auto sender = CreateKeySender(os);
  TRecordingWindow silent({0, TPing::kIgnores});
  sender->SendKeyString(lacking.substr(0, spare), true, false);
  WaitArrived(*sender, silent);
  TRecordingWindow other;
  for (int typing = 0; typing < 3; ++typing) {
    const auto start = Clock::now();
    const bool ok = sender->SendKeyString(lacking.substr(spare + typing, 1), true, false);
    std::printf("typing %d that needs a code only a silent window reads: %s after %7.1f ms\n", typing + 1,
                ok ? "typed" : "failed", MsSince(start));
  }
  TakeLogMessages();
}

// The sender goes while `windows` silent windows hold codes.
void Closing(int windows, const std::string& lacking, int spare) {
  TFakeOS os;
  std::vector<std::unique_ptr<TRecordingWindow>> silent;
  auto sender = CreateKeySender(os);
  const int each = std::max(1, spare / windows);
  for (int w = 0; w < windows; ++w) {
    silent.push_back(std::make_unique<TRecordingWindow>(TWindowBehaviour{0, TPing::kIgnores}));
    sender->SendKeyString(lacking.substr(w * each, each), true, false);
    WaitArrived(*sender, *silent.back());
  }
  const auto start = Clock::now();
  sender.reset();
  std::printf("key sender gone with %d silent windows holding codes: %7.1f ms\n", windows, MsSince(start));
  TakeLogMessages();
}

}  // namespace

int main() {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "bench_keyboard_silent: serve un display X11 (DISPLAY)\n");
    return 0;
  }
  TLayoutGuard layout;
  if (!layout.Set("us")) {
    std::fprintf(stderr, "bench_keyboard_silent: setxkbmap non riuscito\n");
    return 1;
  }
  const int spare = SpareKeyCodes();
  const std::string lacking = CharactersTheKeymapLacks();
  if (spare < 4 || static_cast<int>(lacking.size()) < 2 * spare + spare / 2) {
    std::fprintf(stderr, "bench_keyboard_silent: troppo pochi codici liberi o caratteri mancanti\n");
    return 1;
  }
  std::printf("%d spare codes, %zu characters the layout lacks\n", spare, lacking.size());
  IntoAnotherWindow(TPing::kAnswers, lacking, spare);
  IntoAnotherWindow(TPing::kIgnores, lacking, spare);
  NoCodeLeft(lacking, spare);
  for (int windows : {1, 3, 5}) {
    // The codes of the last round stay bound (their keys are unread): a fresh keymap.
    layout.Set("us");
    Closing(windows, lacking, spare);
  }
  return 0;
}
