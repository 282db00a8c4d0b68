#pragma once

class QWindow;

namespace platform {

// Asks the window manager to keep `window` out of the task bar and the pager. Qt marks tool windows
// as utility windows but does not set the task-bar state, so it is added here. Call it before every
// show: a window manager may drop the state when the window is withdrawn.
void keepOutOfTaskbar(QWindow* window);

}  // namespace platform

namespace platform {

// Whether a compositing manager blends translucent windows now (always on Wayland). Without one,
// translucent pixels of a top-level window turn black, so such windows draw an opaque fallback.
bool compositorActive();

// Whether a window's mask may leave it uncut, so that a window that is not rectangular must draw its
// see-through pixels translucent as well: on Wayland (a surface has no shape; a mask only limits where
// it takes clicks) and under an X compositor (sway shows XWayland windows unshaped). Windows cuts a
// window to its region itself.
bool maskMayNotCut();

// Whether windows reach the screen through a display server the program picks among (X11, Wayland);
// not on Windows, whose windows have one way only, whatever DISPLAY an emulator passes on.
bool choosesDisplayServer();

}  // namespace platform
