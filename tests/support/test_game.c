/* A stand-in for the game, copied into test game directories as "Ostrel.exe".
 *
 * It writes "launch-<pid>.txt" into its working directory (one line per
 * argument, then "cwd=<dir>"). Unless the file "mode" there says "exit", it
 * opens a visible window titled "Ostrel Main" and a hidden one titled
 * "Ostrel Second" on $DISPLAY, writes "ready-<pid>", and then obeys command
 * files "<command>-<pid>" that appear in its working directory:
 *   retitle  sets the main window's title to "Changed by game"
 *   map2     maps the second window
 *   quit     exits
 * It exits by itself after two minutes so that a failed test leaves nothing. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void writeFile(const char* name, const char* text) {
  char tmp[PATH_MAX];
  snprintf(tmp, sizeof tmp, "%s.tmp", name);
  FILE* f = fopen(tmp, "w");
  if (!f) exit(3);
  fputs(text, f);
  fclose(f);
  rename(tmp, name);
}

static int takeCommand(const char* cmd) {
  char name[64];
  snprintf(name, sizeof name, "%s-%d", cmd, (int)getpid());
  return unlink(name) == 0;
}

static void setTitle(Display* d, Window w, const char* t) {
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, netName, utf8, 8, PropModeReplace, (const unsigned char*)t, strlen(t));
  XStoreName(d, w, t);
}

static Window makeWindow(Display* d, const char* title) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
  long pid = getpid();
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  (const unsigned char*)&pid, 1);
  setTitle(d, w, title);
  return w;
}

int main(int argc, char** argv) {
  char record[8192] = "";
  for (int i = 0; i < argc; ++i) {
    strncat(record, argv[i], sizeof record - strlen(record) - 2);
    strcat(record, "\n");
  }
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return 2;
  strncat(record, "cwd=", sizeof record - strlen(record) - 1);
  strncat(record, cwd, sizeof record - strlen(record) - 2);
  strcat(record, "\n");
  /* With VORN_GAME_TEST_ENV set it also notes that value and its open descriptors. */
  const char* env = getenv("VORN_GAME_TEST_ENV");
  if (env) {
    strncat(record, "env=", sizeof record - strlen(record) - 1);
    strncat(record, env, sizeof record - strlen(record) - 2);
    strcat(record, "\nfds=");
    DIR* fds = opendir("/proc/self/fd");
    struct dirent* e;
    int own = fds ? dirfd(fds) : -1;
    while (fds && (e = readdir(fds))) {
      if (e->d_name[0] == '.' || atoi(e->d_name) == own) continue;
      strncat(record, e->d_name, sizeof record - strlen(record) - 3);
      strcat(record, " ");
    }
    if (fds) closedir(fds);
    strcat(record, "\n");
  }
  char name[64];
  snprintf(name, sizeof name, "launch-%d.txt", (int)getpid());
  writeFile(name, record);

  char mode[64] = "";
  FILE* m = fopen("mode", "r");
  if (m) {
    if (!fgets(mode, sizeof mode, m)) mode[0] = 0;
    fclose(m);
  }
  if (strncmp(mode, "exit", 4) == 0) return 0;

  Display* d = XOpenDisplay(NULL);
  if (!d) return 4;
  Window main = makeWindow(d, "Ostrel Main");
  Window second = makeWindow(d, "Ostrel Second");
  XMapWindow(d, main);
  XSync(d, False);
  snprintf(name, sizeof name, "ready-%d", (int)getpid());
  writeFile(name, "");

  time_t start = time(NULL);
  for (;;) {
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
    }
    if (takeCommand("quit") || time(NULL) - start > 120) break;
    if (takeCommand("retitle")) setTitle(d, main, "Changed by game");
    if (takeCommand("map2")) XMapWindow(d, second);
    XSync(d, False);
    usleep(10000);
  }
  XCloseDisplay(d);
  return 0;
}
