// The fault seam lets a test make the Nth call of one platform or toolkit
// operation fail, on the real code path. It is internal: no installed
// header declares it. Unarmed, a check is one relaxed atomic load.
#pragma once

#include <atomic>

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
  kCount
};

// Arm makes the `nth` call (1 = the next one) of `op` from now on fail.
// Calls after the failing one succeed again.
TOV_EXPORT void Arm(Op op, unsigned nth = 1);
// ArmAlways makes every call of `op` fail until disarmed.
TOV_EXPORT void ArmAlways(Op op);
TOV_EXPORT void Disarm(Op op);
TOV_EXPORT void DisarmAll();

// ShouldFail is asked by the operation itself: true when this call must fail.
TOV_EXPORT bool ShouldFailSlow(Op op);
extern TOV_EXPORT std::atomic<bool> g_armed;
inline bool ShouldFail(Op op) {
  return g_armed.load(std::memory_order_relaxed) && ShouldFailSlow(op);
}

}  // namespace tovplatform::fault
