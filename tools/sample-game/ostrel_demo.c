/* Stand-in for the game: opens a window, prints its arguments, and every few
 * seconds sets its own window title back to "Ostrel", the way the real game
 * does, so the launcher's title keeper can be watched putting its title back.
 * Closes on the window's close button, Escape or q. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static void set_title(Display* d, Window w, const char* title) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  XStoreName(d, w, title);
  XChangeProperty(d, w, net_name, utf8, 8, PropModeReplace, (const unsigned char*)title,
                  (int)strlen(title));
  XFlush(d);
}

static void get_title(Display* d, Window w, char* out, size_t n) {
  char* name = NULL;
  out[0] = 0;
  if (XFetchName(d, w, &name) && name) {
    snprintf(out, n, "%s", name);
    XFree(name);
  }
}

int main(int argc, char** argv) {
  printf("Ostrel demo started with %d argument(s):\n", argc - 1);
  for (int i = 1; i < argc; i++) printf("  argv[%d] = \"%s\"\n", i, argv[i]);
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd)) printf("  working directory: %s\n", cwd);
  fflush(stdout);

  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "Ostrel demo: no X display; exiting\n");
    return 1;
  }
  int screen = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 100, 100, 640, 360, 1,
                                 BlackPixel(d, screen), 0x202838);
  Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &del, 1);
  XSelectInput(d, w, ExposureMask | KeyPressMask | PropertyChangeMask);
  set_title(d, w, "Ostrel");
  /* Toolkits announce the owning process; window managers and the launcher's
     title keeper find the game's windows by it. */
  long pid = (long)getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char*)&pid, 1);
  XMapWindow(d, w);
  GC gc = XCreateGC(d, w, 0, NULL);
  XSetForeground(d, gc, 0xE8E0C8);

  time_t last_reset = time(NULL);
  int fd = ConnectionNumber(d);
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == ClientMessage && (Atom)ev.xclient.data.l[0] == del) goto done;
      if (ev.type == KeyPress) {
        KeySym k = XLookupKeysym(&ev.xkey, 0);
        if (k == XK_Escape || k == XK_q) goto done;
      }
      if (ev.type == Expose || ev.type == PropertyNotify) {
        char title[256], line[512];
        get_title(d, w, title, sizeof title);
        XClearWindow(d, w);
        XDrawString(d, w, gc, 20, 30, "Vorn Ostrel - sample game", 25);
        snprintf(line, sizeof line, "window title now: %s", title);
        XDrawString(d, w, gc, 20, 60, line, (int)strlen(line));
        for (int i = 1; i < argc && i < 10; i++) {
          snprintf(line, sizeof line, "argv[%d] = %s", i, argv[i]);
          XDrawString(d, w, gc, 20, 80 + 20 * i, line, (int)strlen(line));
        }
        XDrawString(d, w, gc, 20, 320, "Esc or q closes", 15);
      }
    }
    if (time(NULL) - last_reset >= 5) {
      /* The real game renames its window now and then; the launcher renames it back. */
      set_title(d, w, "Ostrel");
      last_reset = time(NULL);
    }
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    struct timeval tv = {1, 0};
    select(fd + 1, &fds, NULL, NULL, &tv);
  }
done:
  XFreeGC(d, gc);
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  printf("Ostrel demo closed\n");
  return 0;
}
