// Each test starts with the whole budget for its waits, as a run of the tool
// does: the tests' runs share one process, whose budget would run out.
#include "platform/descriptor_posix.hpp"
#include "platform/test_seams.hpp"

#include <gtest/gtest.h>

namespace {

class fresh_budget : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& /*test*/) override { platform::renew_wait_budget(); }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new fresh_budget);
    return true;
}();

}  // namespace
