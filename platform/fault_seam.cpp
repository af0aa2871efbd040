/*
 * Decides, call by call, whether an operation is to fail on purpose, and can also record the
 * operations, call a hook or kill the process at a chosen step. The arming functions write
 * counters into one shared State, and ShouldFailSlow counts them down. That state is read and
 * changed under its mutex, and g_armed sums up whether anything in it is active.
 */
#include "platform/fault_seam_internal.h"

#include <csignal>
#include <mutex>
#include <utility>

namespace tovplatform::fault {

// Relaxed order is enough for this flag, since it publishes no other data: the details are read
// under the mutex.
std::atomic<bool> g_armed{false};

namespace {

// Per operation: how many calls pass before the one that fails (0 and not
// sticky: unarmed), and whether the failing call is the first of a run
// that lasts until disarmed.
struct Slot {
  unsigned countdown = 0;
  bool sticky = false;
  bool failing = false;  // a sticky run has begun
};

struct State {
  std::mutex mutex;
  Slot slots[static_cast<unsigned>(Op::kCount)] = {};
  bool recording = false;
  std::vector<Op> recorded;
  unsigned crashCountdown = 0;  // 0: no crash armed
  // ArmFromStep: the checks left before the run begins (0 and not
  // stepFailing: unarmed), and which operations it fails.
  unsigned stepCountdown = 0;
  bool stepFailing = false;
  bool stepOps[static_cast<unsigned>(Op::kCount)] = {};
  StepHook hook = nullptr;
  unsigned hookSteps = 0;
};

State& GetState() {
  static State state;
  return state;
}

// The caller holds the mutex. The flag is worked out from the whole state, so disarming one
// operation does not switch it off while another, a recording or a hook still needs it. A sticky
// run has a countdown of 0, which is why `failing` is asked too.
void UpdateArmed(State& state) {
  bool any = state.recording || state.crashCountdown != 0 || state.hook != nullptr ||
             state.stepCountdown != 0 || state.stepFailing;
  for (const Slot& s : state.slots) any = any || s.countdown != 0 || s.failing;
  g_armed.store(any, std::memory_order_relaxed);
}

void Set(Op op, unsigned nth, bool sticky) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Slot& slot = state.slots[static_cast<unsigned>(op)];
  // `nth` counts from 1, and 0 is taken as 1 because a countdown of 0 means unarmed. With 3, two
  // calls pass and the third fails.
  slot.countdown = nth == 0 ? 1 : nth;
  slot.sticky = sticky;
  slot.failing = false;
  UpdateArmed(state);
}

}  // namespace

const char* Name(Op op) {
  switch (op) {
    case Op::kMove: return "move";
    case Op::kDelete: return "delete";
    case Op::kCreateDirectory: return "create directory";
    case Op::kWrite: return "write";
    case Op::kKeyWrite: return "key write";
    case Op::kCertWrite: return "certificate write";
    case Op::kExport: return "export";
    case Op::kCreateSharedObject: return "create shared object";
    case Op::kKeyGenerate: return "key generation";
    case Op::kCreateFile: return "create file";
    case Op::kFileSync: return "file sync";
    case Op::kRename: return "rename";
    case Op::kDirectorySync: return "directory sync";
    case Op::kLink: return "link";
    case Op::kReplace: return "replace";
    case Op::kCount: break;
  }
  return "?";
}

void Arm(Op op, unsigned nth) { Set(op, nth, false); }
void ArmFrom(Op op, unsigned nth) { Set(op, nth, true); }
void ArmAlways(Op op) { Set(op, 1, true); }

// The countdown runs over checks of all operations, but only those in `ops` fail. With `nth` 3 and
// only kWrite listed, a rename as the third check still passes, and each kWrite check after it
// fails.
void ArmFromStep(unsigned nth, std::initializer_list<Op> ops) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (bool& armed : state.stepOps) armed = false;
  for (Op op : ops) state.stepOps[static_cast<unsigned>(op)] = true;
  state.stepCountdown = nth == 0 ? 1 : nth;
  state.stepFailing = false;
  UpdateArmed(state);
}

void Disarm(Op op) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.slots[static_cast<unsigned>(op)] = Slot{};
  UpdateArmed(state);
}

// Recording is left as it is; StopRecording ends it.
void DisarmAll() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (Slot& s : state.slots) s = Slot{};
  state.crashCountdown = 0;
  state.hook = nullptr;
  state.stepCountdown = 0;
  state.stepFailing = false;
  for (bool& armed : state.stepOps) armed = false;
  UpdateArmed(state);
}

// Unlike in Arm, an `nth` of 0 cancels here: no crash is armed.
void ArmCrash(unsigned nth) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.crashCountdown = nth;
  UpdateArmed(state);
}

void SetStepHook(StepHook hook) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.hook = hook;
  state.hookSteps = 0;
  UpdateArmed(state);
}

void StartRecording() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.recording = true;
  state.recorded.clear();
  UpdateArmed(state);
}

std::vector<Op> StopRecording() {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.recording = false;
  std::vector<Op> recorded = std::move(state.recorded);
  // A moved-from vector has no promised content, so it is emptied explicitly.
  state.recorded.clear();
  UpdateArmed(state);
  return recorded;
}

bool ShouldFailSlow(Op op) {
  State& state = GetState();
  StepHook hook = nullptr;
  unsigned step = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    hook = state.hook;
    step = ++state.hookSteps;
  }
  // The hook runs with the mutex free, because std::mutex is not recursive and a hook that arms or
  // disarms something would deadlock. What it arms already counts for this same call.
  if (hook != nullptr) hook(op, step);
  std::lock_guard<std::mutex> lock(state.mutex);
  // Recorded before the outcome is known, so calls that are made to fail are in the list too.
  if (state.recording) state.recorded.push_back(op);
  if (state.crashCountdown != 0 && --state.crashCountdown == 0) {
    // Nothing is unwound, flushed or unlocked by the process itself.
    ::raise(SIGKILL);
  }
  if (state.stepCountdown != 0 && --state.stepCountdown == 0) state.stepFailing = true;
  // Returning here leaves the operation's own slot untouched: a call failed by the step run does
  // not use up its countdown.
  if (state.stepFailing && state.stepOps[static_cast<unsigned>(op)]) return true;
  Slot& slot = state.slots[static_cast<unsigned>(op)];
  if (slot.failing) return true;
  if (slot.countdown == 0) return false;
  if (--slot.countdown != 0) return false;
  // A one-shot slot is now back to unarmed, and later calls pass. A sticky one keeps `failing`
  // set, which answers true above until it is disarmed or armed anew.
  slot.failing = slot.sticky;
  UpdateArmed(state);
  return true;
}

}  // namespace tovplatform::fault
