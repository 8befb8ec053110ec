/* Start-up probe: starts a program, finds its 960 x 540 top-level window on
 * the X server and reads the window's pixels until the page's first frame is
 * on screen, that is until at least 1% of the sampled pixels have a colour
 * none of the "before the page" colours (toolkit and web view backgrounds).
 * Prints the time from exec to that frame; with --hold=S it then lets the
 * program idle S seconds and prints the memory of its whole process tree (the
 * web engine's helper processes included), then ends it.
 *
 * usage: startup_probe [--hold=S] [--timeout=S] [--before=RRGGBB,...] -- program args...
 * prints: "paint_ms <ms>" (or "paint_ms timeout"), then with --hold
 * "pss_kib <n> rss_kib <n> processes <n>". */
#define _GNU_SOURCE
#include <X11/Xatom.h>
#include <dirent.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int ownedBy(Display *d, Window w, Atom pidAtom, pid_t pid) {
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char *data = NULL;
  int found = 0;
  if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) == Success && data && n == 1 && format == 32) {
    found = (pid_t)*(unsigned long *)data == pid;
  }
  if (data) XFree(data);
  return found;
}

/* The viewable 960 x 540 top-level window of pid, or 0. */
static Window findWindow(Display *d, Atom pidAtom, pid_t pid) {
  Window root, parent, *kids = NULL, found = 0;
  unsigned int n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
    if (a.width == 960 && a.height == 540 && ownedBy(d, kids[i], pidAtom, pid)) found = kids[i];
  }
  if (kids) XFree(kids);
  return found;
}

/* The parent of a process, or -1. */
static pid_t parentOf(pid_t pid) {
  char path[64], buf[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return -1;
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  char *close = strrchr(buf, ')'); /* the name may hold spaces */
  int ppid = -1;
  if (!close || sscanf(close + 1, " %*c %d", &ppid) != 1) return -1;
  return ppid;
}

/* Adds the "Pss:" and "Rss:" lines of /proc/<pid>/smaps_rollup. */
static void addMemory(pid_t pid, long *pss, long *rss) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
  FILE *f = fopen(path, "r");
  if (!f) return;
  long v;
  while (fgets(line, sizeof line, f)) {
    if (sscanf(line, "Pss: %ld kB", &v) == 1) *pss += v;
    else if (sscanf(line, "Rss: %ld kB", &v) == 1) *rss += v;
  }
  fclose(f);
}

/* Memory of root and all its descendants. */
static void treeMemory(pid_t root, long *pss, long *rss, int *count) {
  pid_t tree[512];
  int n = 0;
  tree[n++] = root;
  /* Parents come before children in a few sweeps; the tree is small. */
  for (int sweep = 0; sweep < 4; sweep++) {
    DIR *dir = opendir("/proc");
    if (!dir) return;
    struct dirent *e;
    while ((e = readdir(dir)) && n < 512) {
      pid_t p = (pid_t)atoi(e->d_name);
      if (p <= 0) continue;
      int known = 0;
      for (int k = 0; k < n && !known; k++) known = tree[k] == p;
      if (known) continue;
      pid_t parent = parentOf(p);
      for (int k = 0; k < n; k++) {
        if (tree[k] == parent) {
          tree[n++] = p;
          break;
        }
      }
    }
    closedir(dir);
  }
  *pss = *rss = 0;
  for (int k = 0; k < n; k++) addMemory(tree[k], pss, rss);
  *count = n;
}

static int ignoreErrors(Display *d, XErrorEvent *e) {
  (void)d;
  (void)e;
  return 0;
}

int main(int argc, char **argv) {
  double hold = 0, timeout = 60;
  unsigned long before[16];
  int nBefore = 0;
  /* Black (an empty or transparent window), white and Adwaita's window colour. */
  before[nBefore++] = 0x000000;
  before[nBefore++] = 0xffffff;
  before[nBefore++] = 0xf6f5f4;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (!strncmp(argv[i], "--hold=", 7)) hold = atof(argv[i] + 7);
    else if (!strncmp(argv[i], "--timeout=", 10)) timeout = atof(argv[i] + 10);
    else if (!strncmp(argv[i], "--before=", 9)) {
      char *s = argv[i] + 9;
      while (*s && nBefore < 16) {
        before[nBefore++] = strtoul(s, &s, 16);
        if (*s == ',') s++;
      }
    }
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "usage: startup_probe [--hold=S] [--timeout=S] [--before=RRGGBB,...] -- program args...\n");
    return 2;
  }
  Display *d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "startup_probe: cannot open display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);

  double start = nowMs();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[i + 1], argv + i + 1);
    _exit(127);
  }

  double paint = -1;
  Window w = 0;
  while (nowMs() - start < timeout * 1e3) {
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      fprintf(stderr, "startup_probe: the program ended\n");
      return 1;
    }
    if (!w) w = findWindow(d, pidAtom, pid);
    if (w) {
      XImage *img = XGetImage(d, w, 0, 0, 960, 540, AllPlanes, ZPixmap);
      if (img) {
        int samples = 0, page = 0;
        for (int y = 2; y < 540; y += 8) {
          for (int x = 2; x < 960; x += 8) {
            unsigned long p = XGetPixel(img, x, y) & 0xffffff;
            int known = 0;
            for (int k = 0; k < nBefore && !known; k++) known = p == before[k];
            samples++;
            page += !known;
          }
        }
        XDestroyImage(img);
        if (page * 100 >= samples) {
          paint = nowMs() - start;
          break;
        }
      }
    }
    usleep(2000);
  }
  if (paint < 0) {
    printf("paint_ms timeout\n");
  } else {
    printf("paint_ms %.1f\n", paint);
  }
  fflush(stdout);
  if (paint >= 0 && hold > 0) {
    double until = nowMs() + hold * 1e3;
    while (nowMs() < until && waitpid(pid, NULL, WNOHANG) != pid) usleep(20000);
    long pss = 0, rss = 0;
    int count = 0;
    treeMemory(pid, &pss, &rss, &count);
    printf("pss_kib %ld rss_kib %ld processes %d\n", pss, rss, count);
    fflush(stdout);
  }
  kill(pid, SIGTERM);
  for (int k = 0; k < 250 && waitpid(pid, NULL, WNOHANG) != pid; k++) usleep(20000);
  kill(pid, SIGKILL);
  waitpid(pid, NULL, 0);
  XCloseDisplay(d);
  return paint < 0;
}
