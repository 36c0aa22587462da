#pragma once
// Where the program's windows open: the management window and the dialogs centred on the screen
// the user works on (the one under the mouse pointer, else the primary screen).
class QWidget;

// Moves the top-level `w` so that it stands in the middle of that screen's free area (a window
// larger than the area keeps its size and starts at the area's top-left corner). Called before a
// window is mapped, so the window manager gets the place with the window.
void CentreOnScreen(QWidget* w);
