#include "platform/fault_seam_internal.h"

#include <mutex>

namespace tovplatform::fault {

std::atomic<bool> g_armed{false};

namespace {

constexpr unsigned kAlways = ~0u;

struct State {
  std::mutex mutex;
  unsigned countdown[static_cast<unsigned>(Op::kCount)] = {};
};

State& GetState() {
  static State state;
  return state;
}

void UpdateArmed(State& state) {
  bool any = false;
  for (unsigned c : state.countdown) any = any || c != 0;
  g_armed.store(any, std::memory_order_relaxed);
}

}  // namespace

void Arm(Op op, unsigned nth) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.countdown[static_cast<unsigned>(op)] = nth == 0 ? 1 : nth;
  UpdateArmed(state);
}

void ArmAlways(Op op) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.countdown[static_cast<unsigned>(op)] = kAlways;
  UpdateArmed(state);
}

void Disarm(Op op) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.countdown[static_cast<unsigned>(op)] = 0;
  UpdateArmed(state);
}

void DisarmAll() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (unsigned& c : state.countdown) c = 0;
  UpdateArmed(state);
}

bool ShouldFailSlow(Op op) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  unsigned& c = state.countdown[static_cast<unsigned>(op)];
  if (c == 0) return false;
  if (c == kAlways) return true;
  if (--c == 0) {
    UpdateArmed(state);
    return true;
  }
  return false;
}

}  // namespace tovplatform::fault
