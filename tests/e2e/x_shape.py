"""Whether points of an X window lie inside its bounding shape (the SHAPE extension), as the X server
reports it: one "x,y in|out" line per point given as X,Y in the window's own coordinates.
Usage: x_shape.py WINDOW_ID X,Y...   (DISPLAY and XAUTHORITY from the environment)"""
import ctypes
import ctypes.util
import sys


class XRectangle(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort)]


def main():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xext = ctypes.CDLL(ctypes.util.find_library("Xext") or "libXext.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xext.XShapeGetRectangles.restype = ctypes.POINTER(XRectangle)
    xext.XShapeGetRectangles.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                         ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int)]
    display = xlib.XOpenDisplay(None)
    if not display:
        sys.exit("x_shape: cannot open the display")
    count, ordering = ctypes.c_int(0), ctypes.c_int(0)
    shape_bounding = 0
    rects = xext.XShapeGetRectangles(display, int(sys.argv[1], 0), shape_bounding, ctypes.byref(count),
                                     ctypes.byref(ordering))
    boxes = [(rects[i].x, rects[i].y, rects[i].width, rects[i].height) for i in range(count.value)]
    for point in sys.argv[2:]:
        x, y = map(int, point.split(","))
        inside = any(bx <= x < bx + bw and by <= y < by + bh for bx, by, bw, bh in boxes)
        print(f"{x},{y} {'in' if inside else 'out'}")


main()
