#pragma once

// A test fixture with a private system bus of its own, run as the test user, which this test
// process and the code under test reach through DBUS_SYSTEM_BUS_ADDRESS.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kr_test/private_bus.hpp"

namespace kr_test {

class PrivateBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only root can start a program as another user.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the private bus as the test user";
    auto user = TestUser::find();
    ASSERT_TRUE(user) << "no test user; scripts/dev makes it";
    bus_.emplace(user);
    ASSERT_TRUE(bus_->ok()) << "the private dbus-daemon did not start";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
  }
  std::string python(const std::string& code) { return bus_->python(code); }

  std::optional<PrivateBus> bus_;
};

}  // namespace kr_test
