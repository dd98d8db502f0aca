// Control and command ids of the dialogs, as the templates number them.
#pragma once

#include <wx/defs.h>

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

// System commands.
constexpr unsigned IDM_ABOUTBOX = 0x0010;
constexpr unsigned SC_CLOSE = 0xF060;
