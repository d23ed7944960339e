/* Asks the window manager for what a user does with the title bar: restore,
 * maximise or close a window. xdotool of this Debian cannot change window states,
 * and EWMH requests go to the root window as client messages.
 *
 *   wmctl unmaximize|maximize|close WINDOW_ID
 */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void send_root_message(Display *display, Window window, const char *type, long l0,
                              long l1, long l2) {
  XEvent event;
  memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, type, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = 1; /* from a normal application */
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wmctl unmaximize|maximize|close WINDOW_ID\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "wmctl: cannot open display\n");
    return 1;
  }
  const Window window = (Window)strtoul(argv[2], NULL, 0);
  const long vert = (long)XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  const long horz = (long)XInternAtom(display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  int status = 0;
  if (strcmp(argv[1], "unmaximize") == 0) {
    send_root_message(display, window, "_NET_WM_STATE", 0 /* remove */, vert, horz);
  } else if (strcmp(argv[1], "maximize") == 0) {
    send_root_message(display, window, "_NET_WM_STATE", 1 /* add */, vert, horz);
  } else if (strcmp(argv[1], "close") == 0) {
    send_root_message(display, window, "_NET_CLOSE_WINDOW", CurrentTime, 1, 0);
  } else {
    fprintf(stderr, "wmctl: unknown action %s\n", argv[1]);
    status = 2;
  }
  XSync(display, False);
  XCloseDisplay(display);
  return status;
}
