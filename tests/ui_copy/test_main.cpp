// Temporary main until the shared dialog test main lands.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstring>

namespace {
// A failed wxWidgets assertion fails the running test, reported at the assertion's own file and
// line.
void failOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << func << ": " << cond << " " << msg;
}
} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests returns before wxEntryStart, so it needs no display.
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv))
    return 1;
  wxSetAssertHandler(failOnAssert);
  // SetActiveTarget hands back the previous target, which the caller must delete.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  int rc = RUN_ALL_TESTS();
  wxEntryCleanup();
  return rc;
}
