/*
 * Pushes overlapping dialog controls down until they clear the ones above. Controls are sorted by
 * top edge once, and each is then compared only with those before it in that order. A group box
 * may overlap what it frames, so such pairs are passed over.
 */
#include "ui/dialog_layout.h"

#include <algorithm>
#include <vector>

#include <wx/statbox.h>
#include <wx/window.h>

namespace {

bool insideGroupBox(const wxWindow *box, const wxWindow *control) {
  return dynamic_cast<const wxStaticBox *>(box) != nullptr &&
         box->GetRect().Contains(control->GetRect());
}

bool mayOverlap(const wxWindow *a, const wxWindow *b) {
  return insideGroupBox(a, b) || insideGroupBox(b, a);
}

} // namespace

void moveOverlappingControls(wxWindow *dialog, int gap) {
  std::vector<wxWindow *> controls(dialog->GetChildren().begin(), dialog->GetChildren().end());
  // Top down; at equal tops the template's order decides.
  std::stable_sort(controls.begin(), controls.end(), [](const wxWindow *a, const wxWindow *b) {
    return a->GetPosition().y < b->GetPosition().y;
  });
  for (std::size_t i = 0; i < controls.size(); ++i) {
    wxWindow *control = controls[i];
    // A group box moves with what it frames.
    std::vector<wxWindow *> framed;
    // Collected before the box moves, since a shifted box might no longer contain its controls.
    for (wxWindow *other : controls)
      if (other != control && insideGroupBox(control, other))
        framed.push_back(other);
    bool moved = true;
    // A move down can run into a control already passed in this round, so rounds repeat until one
    // moves nothing.
    while (moved) {
      moved = false;
      for (std::size_t j = 0; j < i; ++j) {
        const wxWindow *above = controls[j];
        if (mayOverlap(above, control) || !above->GetRect().Intersects(control->GetRect()))
          continue;
        // GetBottom is the last row inside: top 10 and height 20 give 29. With gap 4 and a control
        // at 25, down is 29 + 1 + 4 - 25 = 9, so it lands at 34.
        const int down = above->GetRect().GetBottom() + 1 + gap - control->GetPosition().y;
        control->Move(control->GetPosition().x, control->GetPosition().y + down);
        for (wxWindow *inner : framed)
          inner->Move(inner->GetPosition().x, inner->GetPosition().y + down);
        moved = true;
      }
    }
  }
}
