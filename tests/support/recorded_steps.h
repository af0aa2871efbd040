// RecordedSteps records, for one scope, the operations the fault seam is
// asked about, which are the side effects the code under test makes, in
// their order. The recording always ends with the scope.
#pragma once

#include <string>
#include <vector>

#include "platform/fault_seam_internal.h"

namespace testing_support {

class RecordedSteps {
 public:
  RecordedSteps() { tovplatform::fault::StartRecording(); }
  RecordedSteps(const RecordedSteps&) = delete;
  RecordedSteps& operator=(const RecordedSteps&) = delete;
  ~RecordedSteps() {
    if (recording_) tovplatform::fault::StopRecording();
  }

  // Take ends the recording and gives the operations' names in order,
  // separated by ", " ("create file, write, ...").
  std::string Take() {
    recording_ = false;
    std::string out;
    for (tovplatform::fault::Op op : tovplatform::fault::StopRecording()) {
      if (!out.empty()) out += ", ";
      out += tovplatform::fault::Name(op);
    }
    return out;
  }

 private:
  bool recording_ = true;
};

}  // namespace testing_support
