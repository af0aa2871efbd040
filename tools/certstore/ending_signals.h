// The signals that end certstore at an operator's word (Ctrl-C, kill, a
// closed terminal), caught for a while so that what certstore has under
// way (a terminal without echo, a deploy hook) is put right before it ends
// as the signal would have ended it.
#pragma once

#include <csignal>
#include <cstddef>
#include <initializer_list>

namespace certstore {

// CaughtSignals hands each of `signals` (at most four) to `handler` for
// its lifetime, except one that was ignored when it began: an ignored
// signal stays ignored. The handler runs with all of them blocked. The
// former dispositions are back when it goes.
class CaughtSignals {
 public:
  CaughtSignals(std::initializer_list<int> signals, void (*handler)(int));
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;
  ~CaughtSignals();

 private:
  static constexpr std::size_t kMost = 4;
  int signals_[kMost] = {};
  struct sigaction saved_[kMost] {};
  bool caught_[kMost] = {};
  std::size_t count_ = 0;
};

// EndBySignal ends certstore by `signal` with its default action, as it
// would have ended had the signal not been caught. It is safe in a signal
// handler.
[[noreturn]] void EndBySignal(int signal);

}  // namespace certstore
