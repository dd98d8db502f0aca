// The copy command: selected list rows out to host files.
#include "ui/kelvo_dlg.h"

void CKelvoDlg::OnCopyFile(wxCommandEvent &) {}
