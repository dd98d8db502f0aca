// Lets the toolkit run: pending events and paints, for a while.
#pragma once

class wxWindow;

void pumpEvents(int milliseconds = 50);

// Draws what is invalid in window now and waits until the display server has
// it, so that a test reading the screen next sees it.
void drawNow(wxWindow &window);

// Raised, mapped, and drawn as drawNow does.
void showOnScreen(wxWindow &window);
