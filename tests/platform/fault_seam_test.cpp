// The fault seam itself: which calls of an armed operation fail.
#include "platform/fault_seam_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/recorded_steps.h"
#include "tests/support/scoped_fault.h"

namespace {

using tovplatform::fault::Op;
using tovplatform::fault::ShouldFail;
using testing_support::ScopedFault;

// The answers of the next `n` checks of `op`, as a string of 'x' (fails)
// and '.' (passes).
std::string Calls(Op op, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += ShouldFail(op) ? 'x' : '.';
  return out;
}

TEST(FaultSeam, ModesFailTheCallsTheySay) {
  const struct {
    const char* what;
    ScopedFault::Mode mode;
    unsigned nth;
    const char* calls;
  } cases[] = {
      {"once, the next call", ScopedFault::Mode::kOnce, 1, "x......"},
      {"once, the third call", ScopedFault::Mode::kOnce, 3, "..x...."},
      {"from the third call on", ScopedFault::Mode::kFrom, 3, "..xxxxx"},
      {"from the first call on", ScopedFault::Mode::kFrom, 1, "xxxxxxx"},
      {"always", ScopedFault::Mode::kAlways, 5, "xxxxxxx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedFault fault(Op::kMove, c.nth, c.mode);
    EXPECT_EQ(Calls(Op::kMove, 7), c.calls);
    // Only the armed operation is affected.
    EXPECT_EQ(Calls(Op::kDelete, 3), "...");
  }
}

// Arming from a step counts the checks of every operation, and fails only
// the chosen ones from there on, beside a per-operation arming.
TEST(FaultSeam, FromAStepTheChosenOperationsFailWhateverCheckedBefore) {
  {
    auto fault = ScopedFault::FromStep(3, {Op::kWrite, Op::kFileSync});
    std::string calls = Calls(Op::kWrite, 1);  // check 1
    calls += Calls(Op::kRename, 1);           // check 2
    calls += Calls(Op::kRename, 1);           // check 3: not chosen, passes
    calls += Calls(Op::kFileSync, 2);
    calls += Calls(Op::kWrite, 1);
    calls += Calls(Op::kDelete, 1);
    EXPECT_EQ(calls, "...xxx.");
  }
  EXPECT_FALSE(tovplatform::fault::g_armed.load());
  EXPECT_EQ(Calls(Op::kWrite, 2), "..");
  {
    auto fromStep = ScopedFault::FromStep(1, {Op::kFileSync});
    tovplatform::fault::Arm(Op::kRename, 2);
    std::string calls = Calls(Op::kRename, 3);
    calls += Calls(Op::kFileSync, 1);
    EXPECT_EQ(calls, ".x.x");
  }
  EXPECT_FALSE(tovplatform::fault::g_armed.load());
}

TEST(FaultSeam, TheGuardDisarmsOnEveryPathOut) {
  {
    auto fault = ScopedFault::From(Op::kWrite, 2);
    EXPECT_EQ(Calls(Op::kWrite, 3), ".xx");
  }
  EXPECT_FALSE(tovplatform::fault::g_armed.load());
  EXPECT_EQ(Calls(Op::kWrite, 3), "...");

  try {
    auto fault = ScopedFault::Always(Op::kKeyWrite);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(Calls(Op::kKeyWrite, 2), "..");
}

TEST(FaultSeam, ARecordingNotesEveryCheckInOrderAndFailsNothing) {
  std::string recorded;
  {
    testing_support::RecordedSteps steps;
    ScopedFault fault(Op::kRename, 2);
    std::string calls = Calls(Op::kCreateFile, 1);
    calls += Calls(Op::kRename, 2);
    calls += Calls(Op::kFileSync, 1);
    EXPECT_EQ(calls, "..x.");
    recorded = steps.Take();
  }
  EXPECT_EQ(recorded, "create file, rename, rename, file sync");
  // Ended, the recording leaves the checks as fast as unarmed ones.
  EXPECT_FALSE(tovplatform::fault::g_armed.load());
  {
    testing_support::RecordedSteps steps;
    EXPECT_EQ(Calls(Op::kDelete, 1), ".");
  }
  EXPECT_FALSE(tovplatform::fault::g_armed.load());
  EXPECT_TRUE(tovplatform::fault::StopRecording().empty());
}

TEST(FaultSeam, EveryOperationHasItsOwnName) {
  std::vector<std::string> names;
  for (unsigned i = 0; i < static_cast<unsigned>(Op::kCount); ++i) {
    const std::string name = tovplatform::fault::Name(static_cast<Op>(i));
    EXPECT_NE(name, "?");
    for (const auto& earlier : names) EXPECT_NE(name, earlier);
    names.push_back(name);
  }
}

}  // namespace
