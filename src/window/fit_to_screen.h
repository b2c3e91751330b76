#pragma once

class QWidget;

// Bounds a window's size and position to the available geometry of the screen it opens on (its
// parent's screen, else its own), title bar and borders included. Call it before the window is
// shown; a dialog that sizes itself as it shows (a message box) is bounded once more then.
void fit_to_screen(QWidget* window);
