#include "app/kelvo_app.h"

wxIMPLEMENT_APP(CKelvoApp);
