// Test main for the dialog program: the test list is answered before GTK
// starts (discovery runs without a display), then the toolkit is started
// without a main loop; asserts fail the test, logged errors go to stderr.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

#include "app/kelvo_app.h"

namespace {

// The application object of the program, without the dialog run of its
// start-up: each test makes the dialogs it drives.
class TestApp : public CKelvoApp {
public:
  bool OnInit() override { return true; }
};

void failOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                  const wxString &msg) {
  ADD_FAILURE_AT(file.utf8_str(), line) << func << ": " << cond << " " << msg;
}

} // namespace

int main(int argc, char **argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests))
    return RUN_ALL_TESTS();
  wxApp::SetInstance(new TestApp);
  if (!wxEntryStart(argc, argv))
    return 1;
  wxSetAssertHandler(failOnAssert);
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxTheApp->CallOnInit();
  int rc = RUN_ALL_TESTS();
  wxEntryCleanup();
  return rc;
}
