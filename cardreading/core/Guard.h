#pragma once
// Runs one step of a sequence whose failure must not stop the steps after it: whatever the step
// throws goes to `onError` (anything that is not a std::exception as "errore sconosciuto").
// The readers and the manager use it wherever a step's error becomes a log line or goes to the
// program's exception handler; the Qt program has its own Guarded for its event handlers.
#include <exception>
#include <stdexcept>
#include <utility>

template <class Step, class OnError>
void RunGuarded(Step&& step, OnError&& onError) {
  try {
    std::forward<Step>(step)();
  } catch (const std::exception& e) {
    onError(e);
  } catch (...) {
    onError(std::runtime_error("errore sconosciuto"));
  }
}
