// The command line is taken before the toolkit starts, so that --help and a
// wrong argument are answered without a display.
#include <cstdio>
#include <string>
#include <vector>

#include <wx/init.h>

#include "app/command_line.h"
#include "app/kelvo_app.h"
#include "platform/devices.h"
#ifdef TARNWICK_HAVE_CONTAINERS
#include "sources/container.h"
#endif
#include "platform/host_files.h"
#include "ui/toolkit.h"

wxIMPLEMENT_APP_NO_MAIN(CKelvoApp);

int main(int argc, char **argv) {
  // On Windows from the wide command line: argv has the ANSI code page's
  // version, which loses every character outside it.
  const std::vector<std::string> all = platform::commandLineArguments(argc, argv);
  const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
  CommandLine line;
  std::string error;
  if (!parseCommandLine(args, line, error)) {
    std::fprintf(stderr, "tarnwick: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (line.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // GTK would abort the process at its first widget.
  if (!toolkit::openDisplay()) {
    std::fputs("tarnwick: cannot open the display; tarnwick-cli reads images without one\n",
               stderr);
    return 1;
  }
#ifdef TARNWICK_HAVE_CONTAINERS
  // Disks, --drive files and the chooser's files may be containers.
  sources::serveContainers();
#endif
  for (const auto &[drive, path] : line.drives)
    platform::mapDrive(drive, path);
  auto *app = new CKelvoApp;
  for (const std::string &arg : args)
    app->m_lpCmdLine += (app->m_lpCmdLine.empty() ? "" : " ") + arg;
  wxApp::SetInstance(app);
  int toolkitArgc = 1;
  return wxEntry(toolkitArgc, argv);
}
