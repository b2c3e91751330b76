#pragma once

class QMessageBox;
class QWidget;

// Bounds a window's size and position to the available geometry of the screen it opens on (its
// parent's screen, else its own), title bar and borders included. Call it before the window is
// shown; a dialog that sizes itself as it shows (a message box) is bounded once more then.
void fit_to_screen(QWidget* window);

// fit_to_screen() for a message box, which also grows to show all of its text once it has sized
// itself: its own sizing takes the label's width before the text is wrapped, which leaves a long
// text (a long path) cut at the top and bottom. Its text can be selected for copying.
void fit_message_box(QMessageBox& box);
