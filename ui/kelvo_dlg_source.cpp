// Switching the source: another drive and partition, or an image file.
#include "ui/kelvo_dlg.h"

void CKelvoDlg::OnSelchangeDisk(wxCommandEvent &) {}

void CKelvoDlg::OnGo(wxCommandEvent &) {}

void CKelvoDlg::OnOpenQfs(wxCommandEvent &) {}
