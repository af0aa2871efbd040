// The fault seam lets a test make calls of one platform or toolkit
// operation fail, on the real code path. It is internal: no installed
// header declares it. Unarmed, a check is one relaxed atomic load.
//
// The one rule for the code that asks it: a check sits immediately before
// the side effect it stands for, after the operation's own argument checks.
// An armed fault then fails the real step and nothing after it, and a call
// that would have been refused for its arguments is refused as before.
//
// Tests arm it through testing_support::ScopedFault, which always disarms.
//
// It can also record: while a recording runs, every check notes its
// operation, so that a test sees the side effects of a call and their
// order (an atomic write syncs its file before the rename, its directory
// after it).
#pragma once

#include <atomic>
#include <initializer_list>
#include <vector>

#include "platform/export.h"

namespace tovplatform::fault {

enum class Op : unsigned {
  kMove,                // tovwin::MoveFile
  kDelete,              // tovplatform::FileDelete
  kCreateDirectory,     // tovplatform::CreatePath
  kWrite,               // tovplatform::WriteFileAtomic and WriteNewFileAtomic, before the rename
  kKeyWrite,            // the toolkit's private key writers
  kCertWrite,           // the toolkit's certificate writers (Export, ExportPEM)
  kExport,              // ExportPEM with a key pair
  kCreateSharedObject,  // tovplatform::CreateSharedObject
  kKeyGenerate,         // the toolkit's key generation (CreateSha256)
  kCreateFile,          // the atomic writers' creation of their temporary file
  kFileSync,            // the atomic writers' fsync of their temporary file
  kRename,              // the atomic writers' rename of their temporary file into place
  kDirectorySync,       // the atomic writers' fsync of the directory after the rename
  kLink,                // tovplatform::LinkFile
  kReplace,             // tovplatform::ReplaceFile
  kCount
};

// Name gives the operation's name for test traces ("move", "delete", ...).
TOV_EXPORT const char* Name(Op op);

// Arm makes the `nth` call (1 = the next one) of `op` from now on fail.
// Calls after the failing one succeed again.
TOV_EXPORT void Arm(Op op, unsigned nth = 1);
// ArmFrom makes the `nth` call of `op` and every later one fail until
// disarmed, as if the process had stopped there. ArmFrom(op, 1) is
// ArmAlways(op).
TOV_EXPORT void ArmFrom(Op op, unsigned nth);
// ArmAlways makes every call of `op` fail until disarmed.
TOV_EXPORT void ArmAlways(Op op);
// ArmFromStep makes every check of the operations in `ops` fail from the
// `nth` check on (1 = the next one), the checks counted over every
// operation, until disarmed; checks of the other operations pass. For a
// disk that fills up at one moment of a flow: from there on each write
// and sync fails, whichever of them comes first, while renames and
// deletes still work. It stands beside the per-operation arming; both
// may fail a check.
TOV_EXPORT void ArmFromStep(unsigned nth, std::initializer_list<Op> ops);
TOV_EXPORT void Disarm(Op op);
TOV_EXPORT void DisarmAll();

// ArmCrash makes the process die by SIGKILL at the `nth` check from now
// on, of any operation (1 = the next one): the steps before it happened,
// that one and every later one did not, as if the power had gone there.
// For a child process that a test forks; 0 disarms it.
TOV_EXPORT void ArmCrash(unsigned nth);

// SetStepHook has `hook` called at every check from now on, of any
// operation, with the check's operation and its number (1 = the first
// check after SetStepHook), before the check fails or passes anything and
// with no lock of the seam held, so that it may fork; null removes it. For
// a test that forks at a chosen step a process per later step.
using StepHook = void (*)(Op op, unsigned step);
TOV_EXPORT void SetStepHook(StepHook hook);

// StartRecording makes every check from now on, in any thread, note its
// operation until StopRecording, which gives them back in the order they
// were asked and ends the recording. Recording fails nothing: an armed
// operation fails as before, and is noted too.
TOV_EXPORT void StartRecording();
TOV_EXPORT std::vector<Op> StopRecording();

// ShouldFail is asked by the operation itself: true when this call must fail.
TOV_EXPORT bool ShouldFailSlow(Op op);
// g_armed: some operation is armed, or a recording runs.
extern TOV_EXPORT std::atomic<bool> g_armed;
inline bool ShouldFail(Op op) {
  return g_armed.load(std::memory_order_relaxed) && ShouldFailSlow(op);
}

}  // namespace tovplatform::fault
