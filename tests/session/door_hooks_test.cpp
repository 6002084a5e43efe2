// The session tests end their sessions through the door's own opening and
// ending (the real write-back, log and hang-up), with the hooks installed
// the way the program's main installs them: before any test runs.
#include <gtest/gtest.h>

#include "bbs/opening.h"

namespace {

class DoorHooks : public ::testing::Environment {
public:
    void SetUp() override { bbs_install_session_hooks(); }
};

[[maybe_unused]] ::testing::Environment *const door_hooks = ::testing::AddGlobalTestEnvironment(new DoorHooks);

}  // namespace
