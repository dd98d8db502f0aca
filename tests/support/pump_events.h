// Lets the toolkit run: pending events and paints, for a while.
#pragma once

void pumpEvents(int milliseconds = 50);
