/* The change-detection peer: one thread reads every file named in a list
 * (NUL-separated paths) to its end through one reused 1 MiB buffer, without
 * looking at the bytes. This is what "just reading the files" costs; GNU cat
 * allocates and sets up more per file and is much slower on some machines.
 * usage: plain_reader <list file> */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: plain_reader <NUL-separated list of files>\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "rb");
  if (!list) {
    perror(argv[1]);
    return 1;
  }
  static char buf[1 << 20];
  char* path = NULL;
  size_t cap = 0;
  unsigned long long bytes = 0;
  ssize_t len;
  while ((len = getdelim(&path, &cap, '\0', list)) > 0) {
    if (path[len - 1] == '\0') len--;
    if (len == 0) continue;
    path[len] = '\0';
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      perror(path);
      return 1;
    }
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes += (unsigned long long)n;
    close(fd);
  }
  free(path);
  fclose(list);
  fprintf(stderr, "%llu bytes read\n", bytes);
  return 0;
}
