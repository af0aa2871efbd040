/*
 * Swaps in a handler for some signals while an object lives, and ends the process by a signal's
 * default action. The constructor saves each former disposition, and the destructor puts back
 * those it replaced. EndBySignal uses none of that saved state, so a handler can call it while the
 * signals are still caught.
 */
#include "ending_signals.h"

#include <signal.h>
#include <unistd.h>

namespace certstore {

CaughtSignals::CaughtSignals(std::initializer_list<int> signals, void (*handler)(int)) {
  struct sigaction caught {};
  caught.sa_handler = handler;
  ::sigemptyset(&caught.sa_mask);
  for (const int signal : signals) ::sigaddset(&caught.sa_mask, signal);
  for (const int signal : signals) {
    if (count_ == kMost) break;
    const std::size_t i = count_++;
    signals_[i] = signal;
    // The first call only reads the present disposition. A signal that was ignored, or on which a
    // call fails, stays false here and the destructor leaves it alone.
    caught_[i] = ::sigaction(signal, nullptr, &saved_[i]) == 0 && saved_[i].sa_handler != SIG_IGN &&
                 ::sigaction(signal, &caught, nullptr) == 0;
  }
}

CaughtSignals::~CaughtSignals() {
  for (std::size_t i = 0; i < count_; ++i)
    if (caught_[i]) ::sigaction(signals_[i], &saved_[i], nullptr);
}

// The closing _exit is reached only if raise did not end the process; its status follows the
// shell's convention, 130 for SIGINT (2).
void EndBySignal(int signal) {
  struct sigaction end {};
  end.sa_handler = SIG_DFL;
  ::sigemptyset(&end.sa_mask);
  ::sigaction(signal, &end, nullptr);
  // Within its handler the signal is blocked: raised unblocked, it is
  // delivered at once.
  sigset_t only;
  ::sigemptyset(&only);
  ::sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

}  // namespace certstore
