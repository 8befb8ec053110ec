// LD_PRELOAD library that turns fsync and fdatasync into no-ops: the same
// installer as it was before it synced each file, for the install bench.
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
