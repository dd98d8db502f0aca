// Control and command ids of the dialogs, as the templates number them.
#pragma once

#include <wx/defs.h>

#ifdef __WXMSW__
// <windows.h> names IDOK, IDCANCEL and SC_CLOSE as macros; here they are the
// toolkit's ids on every platform. Included first, so that no later include
// brings the macros back.
#include <wx/msw/wrapwin.h>
#undef IDOK
#undef IDCANCEL
#undef SC_CLOSE
#endif

// Main dialog.
constexpr int IDC_TREE = 1000;
constexpr int IDC_COPY = 1002;
constexpr int IDC_DISK = 1003;
constexpr int IDC_PARTITION = 1004;
constexpr int IDC_GO = 1006;
constexpr int IDC_OPEN_QFS = 1007;
constexpr int IDC_STATUS = 1008;
constexpr int IDC_PATH = 1009;
constexpr int IDC_DEBUG = 1010;
constexpr int IDC_LIST = 1011;
constexpr int IDC_TO_FOLDER = 1015;
constexpr int IDC_INDIVIDUAL = 1016;
constexpr int IDC_PROGRESS = 1018;
constexpr int IDC_ABOUT = 1024;

// About box.
constexpr int IDC_LICENSE = 1023;

// The toolkit's own ids stand for IDOK, IDCANCEL and ID_HELP.
constexpr int IDOK = wxID_OK;
constexpr int IDCANCEL = wxID_CANCEL;
constexpr int ID_HELP = wxID_HELP;

// The system menu's About item; its text is string IDS_ABOUTBOX.
constexpr int IDS_ABOUTBOX = 101;
extern const char *const kAboutBoxText;

// System commands.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned SC_CLOSE = 0xF060;
