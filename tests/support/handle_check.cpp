// Linked into the reader's test programs: every test must leave as many
// files, devices and modules open as it found, or a path that forgets its
// CloseHandle or FreeLibrary would pass unseen.
#include "platform/open_handles.h"

#include <gtest/gtest.h>

namespace {

class HandleLeakCheck : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo &) override { m_before = platform::openHandleCount(); }
  void OnTestEnd(const ::testing::TestInfo &) override {
    EXPECT_EQ(platform::openHandleCount(), m_before) << "handles or modules left open by this test";
  }
  long m_before = 0;
};

const bool g_registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new HandleLeakCheck);
  return true;
}();

} // namespace
