// Making a dialog template's positions fit a toolkit whose controls are
// taller than the template's: only what would overlap moves.
#pragma once

class wxWindow;

// Goes over the dialog's controls from the top down; a control that
// overlaps one above it moves down to gap pixels below that one, and the
// controls after it move on only if they then overlap in turn. A group box
// and the controls inside it count as one.
void moveOverlappingControls(wxWindow *dialog, int gap);
