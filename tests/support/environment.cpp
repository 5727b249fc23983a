// Warms up what GoogleTest allocates once and keeps for the whole run, so that the leak checks of
// the tests see only what the tests themselves allocate.
#include <gtest/gtest.h>

namespace {

class WarmUp : public ::testing::Environment {
public:
    void SetUp() override { SCOPED_TRACE("the trace stack is made on first use"); }
};

const auto* const warm_up = ::testing::AddGlobalTestEnvironment(new WarmUp);

}  // namespace
