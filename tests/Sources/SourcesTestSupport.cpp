// The sources' fixed waits (retries, report pacing) take no real time in their tests.
#include "Platform/Clock.h"

#include <gtest/gtest.h>

namespace {

class NoWaiting : public testing::Environment {
public:
    void SetUp() override { Platform::Clock::setSleepScale(0); }
    void TearDown() override { Platform::Clock::setSleepScale(1); }
};

const testing::Environment *const noWaiting = testing::AddGlobalTestEnvironment(new NoWaiting);

} // namespace
