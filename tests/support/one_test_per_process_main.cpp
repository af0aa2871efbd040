// The main of the test programs whose tests meet the caches the library
// builds once per process (the catalogue index, the installed feature
// cache, the organisation name, the module object). A second test in the
// same process would find those caches built by the first, so its result
// would depend on which tests ran before it. This main refuses such a run
// before any test starts, with a message that says how to run the tests
// instead; ctest runs each test in a process of its own and is not
// affected, and neither is listing the tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

class OneTestPerProcess : public testing::EmptyTestEventListener {
 public:
  explicit OneTestPerProcess(std::string program) : program_(std::move(program)) {}

  void OnTestIterationStart(const testing::UnitTest& unit_test, int iteration) override {
    const int count = unit_test.test_to_run_count();
    if (count <= 1 && iteration == 0) return;
    if (iteration == 0) {
      std::fprintf(stderr, "%s: refusing to run %d tests in one process.\n", program_.c_str(),
                   count);
    } else {
      std::fprintf(stderr, "%s: refusing to run a test a second time in one process.\n",
                   program_.c_str());
    }
    std::fprintf(stderr,
                 "These tests meet caches that the library builds once per process, so each\n"
                 "result would depend on the tests run before it in the same process.\n"
                 "Run one test per process: `ctest -R <Suite.Name>`, or\n"
                 "`%s --gtest_filter=<Suite.Name>` (see --gtest_list_tests).\n",
                 program_.c_str());
    std::fflush(stderr);
    std::exit(2);
  }

 private:
  std::string program_;
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(
      new OneTestPerProcess(argc > 0 ? argv[0] : "test"));
  return RUN_ALL_TESTS();
}
