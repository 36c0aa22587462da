#pragma once
// Where the program's windows open: the management window and the dialogs centred on the screen
// the user works on (the one under the mouse pointer, else the primary screen).
class QWidget;

// Moves the top-level `w` so that it, in the window manager's frame, stands in the middle of that
// screen's free area (a window larger than the area keeps its size and starts at the area's
// top-left corner). Called before a window is mapped, at each opening, so the window manager gets
// the place with the window. The frame is the one the window has, else the one the window manager
// announces for it (also while nothing of ours is on screen), else the one it had the last time,
// else the one another window of ours has.
void CentreOnScreen(QWidget* w);

// The modal dialog or question of ours that is open, shown above the other windows and given the
// keyboard; false when none is open.
bool RaiseOpenDialog();
// The same, leaving the keyboard with the application that has it (an iconified dialog stays
// iconified).
bool RaiseOpenDialogWithoutFocus();
