// ScopedFault arms the fault seam for one scope and always disarms it, on
// every path out of the scope (a failed ASSERT included), so that no test
// leaves a fault armed for the code that runs after it.
#pragma once

#include <initializer_list>

#include "platform/fault_seam_internal.h"

namespace testing_support {

class ScopedFault {
 public:
  using Op = tovplatform::fault::Op;
  enum class Mode { kOnce, kFrom, kAlways };

  // kOnce: the `nth` call of `op` fails, later ones succeed again.
  // kFrom: the `nth` call and every later one fail.
  // kAlways: every call fails (`nth` is ignored).
  explicit ScopedFault(Op op, unsigned nth = 1, Mode mode = Mode::kOnce) {
    switch (mode) {
      case Mode::kOnce: tovplatform::fault::Arm(op, nth); break;
      case Mode::kFrom: tovplatform::fault::ArmFrom(op, nth); break;
      case Mode::kAlways: tovplatform::fault::ArmAlways(op); break;
    }
  }
  static ScopedFault Always(Op op) { return ScopedFault(op, 1, Mode::kAlways); }
  static ScopedFault From(Op op, unsigned nth) { return ScopedFault(op, nth, Mode::kFrom); }
  // FromStep: every call of any of `ops` fails from the `nth` check of
  // the seam on, whatever operation that check is for (see
  // tovplatform::fault::ArmFromStep).
  static ScopedFault FromStep(unsigned nth, std::initializer_list<Op> ops) {
    return ScopedFault(nth, ops);
  }

  ScopedFault(const ScopedFault&) = delete;
  ScopedFault& operator=(const ScopedFault&) = delete;
  ~ScopedFault() { tovplatform::fault::DisarmAll(); }

 private:
  ScopedFault(unsigned nth, std::initializer_list<Op> ops) { tovplatform::fault::ArmFromStep(nth, ops); }
};

}  // namespace testing_support
