/*
 * Talks to the X server over Qt's own connection to keep a window out of the task bar and pager,
 * and to tell whether a compositor is running. Both entry points fetch that connection from the
 * running QGuiApplication, so one must exist, and they do nothing or return false when there is no
 * X11 connection. Atoms are looked up by name on each call, which costs a round trip apiece.
 * Hiding a window goes one of two ways, depending on whether it is visible.
 */
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWindow>
#include <algorithm>
#include <cstring>
#include <vector>

namespace platform {

namespace {

// The 0 lets the server create an unknown atom, so XCB_ATOM_NONE here means the request failed.
// The reply is allocated by xcb and is the caller's to free.
xcb_atom_t internAtom(xcb_connection_t* c, const char* name) {
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

}  // namespace

void keepOutOfTaskbarX11(QWindow* window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return;
  xcb_connection_t* c = x11->connection();
  // winId() creates the native window if there is none yet, so the property can be set before the
  // first show.
  const auto id = static_cast<xcb_window_t>(window->winId());

  const xcb_atom_t state = internAtom(c, "_NET_WM_STATE");
  const xcb_atom_t skipTaskbar = internAtom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  const xcb_atom_t skipPager = internAtom(c, "_NET_WM_STATE_SKIP_PAGER");
  if (state == XCB_ATOM_NONE || skipTaskbar == XCB_ATOM_NONE) return;

  if (!window->isVisible()) {
    // Unmapped: the initial state is a property that the window manager reads when the window maps.
    // Qt merges its own states (stay on top) into what it finds there.
    std::vector<xcb_atom_t> atoms;
    auto cookie = xcb_get_property(c, 0, id, state, XCB_ATOM_ATOM, 0, 1024);
    if (xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr)) {
      const auto* data = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
      // The length is in bytes: 8 bytes make two atoms. An unset property has length 0 and leaves
      // the list empty.
      atoms.assign(data, data + xcb_get_property_value_length(reply) / sizeof(xcb_atom_t));
      free(reply);
    }
    for (xcb_atom_t a : {skipTaskbar, skipPager}) {
      if (a != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), a) == atoms.end()) atoms.push_back(a);
    }
    // Replacing writes the whole list, which is why the existing states were read first.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, state, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
  } else {
    // Mapped: the window manager owns the property; ask it through a client message.
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = state;
    event.data.data32[0] = 1;  // _NET_WM_STATE_ADD
    event.data.data32[1] = skipTaskbar;
    event.data.data32[2] = skipPager;
    event.data.data32[3] = 1;  // normal application
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }
  // xcb buffers requests; without the flush this one could stay unsent.
  xcb_flush(c);
}

bool compositorActiveX11() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11 || !x11->connection()) return false;
  xcb_connection_t* c = x11->connection();
  // The compositing manager of screen 0 owns the selection _NET_WM_CM_S0.
  const xcb_atom_t selection = internAtom(c, "_NET_WM_CM_S0");
  if (selection == XCB_ATOM_NONE) return false;
  xcb_get_selection_owner_reply_t* reply =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  free(reply);
  return owned;
}

}  // namespace platform
