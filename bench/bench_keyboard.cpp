// Typing speed into a real window, side by side with xdotool: characters per second typed by
// the key sender (no pause between keys) and by `xdotool type --delay 0` of the same text,
// under the Italian and the US layout, and whether every character arrived.
// Needs an X display ($DISPLAY, e.g. Xvfb :N -noreset) and xdotool.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Fakes.h"
#include "RecordingWindow.h"
#include "XTestSupport.h"
#include "core/Ansi.h"
#include "keyboard/SendKeys.h"
#include "platform/DesktopBackend.h"

extern char** environ;

namespace {

// What a card usually puts through the keyboard, and the same with the Italian letters.
const char* kTexts[] = {
    "ROSSI MARIO RSSMRA80A01H501U 01/01/1980 ROMA RM 00100 VIA ROMA 1 ",
    "Nicolò Sciarà Perché Più Così Città Virtù Caffè Lunedì Però ",
};
const char* kTextNames[] = {"ascii", "accented"};
const char* kLayouts[] = {"it", "us"};

TRecordingWindow& TheWindow() {
  static TRecordingWindow window;
  return window;
}

bool RunXdotool(const std::string& text) {
  const char* argv[] = {"xdotool", "type", "--delay", "0", "--", text.c_str(), nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Type(benchmark::State& state, bool xdotool) {
  const std::string text = std::string(kTexts[state.range(1)]) + kTexts[state.range(1)];
  TLayoutGuard layout;
  if (!layout.Set(kLayouts[state.range(0)])) {
    state.SkipWithError("setxkbmap non riuscito");
    return;
  }
  TRecordingWindow& window = TheWindow();
  TFakeOS os;
  auto sender = CreateKeySender(os);
  const std::string keys = Utf8ToAnsi(text);
  const size_t chars = Utf8Length(text);
  int64_t exact = 0;
  for (auto _ : state) {
    window.Clear();
    if (xdotool) {
      if (!RunXdotool(text)) {
        state.SkipWithError("xdotool non disponibile");
        return;
      }
    } else {
      sender->SendKeyString(keys, true, false);
    }
    // Done when every character has arrived (or after the time-out, then it is not exact).
    window.WaitForPresses(chars, 5000);
    state.PauseTiming();
    exact += window.Text() == text;
    state.ResumeTiming();
  }
  state.counters["chars_per_s"] =
      benchmark::Counter(static_cast<double>(chars * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["exact"] = static_cast<double>(exact) / static_cast<double>(state.iterations());
  state.SetLabel(std::string(kLayouts[state.range(0)]) + "/" + kTextNames[state.range(1)]);
}

void BM_KeySender(benchmark::State& state) { Type(state, false); }
void BM_Xdotool(benchmark::State& state) { Type(state, true); }

void Args(benchmark::internal::Benchmark* b) {
  for (int layout = 0; layout < 2; ++layout) {
    for (int text = 0; text < 2; ++text) b->Args({layout, text});
  }
  b->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_KeySender)->Apply(Args);
BENCHMARK(BM_Xdotool)->Apply(Args);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!std::getenv("DISPLAY") || !TheWindow().Ok()) {
    std::fprintf(stderr, "bench_keyboard: serve un display X11 (DISPLAY)\n");
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
