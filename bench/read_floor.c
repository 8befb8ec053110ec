/* The floor of change detection on this machine: N threads read every file
 * named in a list (NUL-separated paths) in pieces of at most 8 MiB handed out
 * from one counter, through one reused buffer per thread, optionally with the
 * CRC-32 of each read. Nothing else: no per-file bookkeeping, no verdicts. Set
 * against plain_reader it shows how much faster than one reader hashing on
 * all cores can be at best here.
 * usage: read_floor <threads> <crc 0|1> <chunk KiB> <list file> */
#include <fcntl.h>
#include <isa-l.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE (8u << 20)

struct piece {
  const char* path;
  unsigned long long offset, size;
};

static struct piece* pieces;
static size_t count;
static atomic_size_t next;
static int crc;
static size_t chunk;
static atomic_ullong total;
static atomic_uint crcs;  /* printed, so the hashing is real work */

static void* worker(void* arg) {
  (void)arg;
  unsigned char* buf = malloc(chunk);
  unsigned long long bytes = 0;
  unsigned sum = 0;
  for (;;) {
    size_t i = atomic_fetch_add(&next, 1);
    if (i >= count) break;
    int fd = open(pieces[i].path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned long long off = pieces[i].offset, end = off + pieces[i].size;
    while (off < end) {
      size_t want = end - off < chunk ? (size_t)(end - off) : chunk;
      ssize_t n = pread(fd, buf, want, (off_t)off);
      if (n <= 0) break;
      if (crc) sum = crc32_gzip_refl(sum, buf, (unsigned long long)n);
      off += (unsigned long long)n;
      bytes += (unsigned long long)n;
    }
    close(fd);
  }
  free(buf);
  atomic_fetch_add(&total, bytes);
  atomic_fetch_xor(&crcs, sum);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: read_floor <threads> <crc 0|1> <chunk KiB> <list file>\n");
    return 2;
  }
  int threads = atoi(argv[1]);
  crc = atoi(argv[2]);
  chunk = (size_t)atoi(argv[3]) << 10;
  if (threads < 1 || threads > 64 || chunk == 0) return 2;
  FILE* list = fopen(argv[4], "rb");
  if (!list) {
    perror(argv[4]);
    return 1;
  }
  size_t cap = 0;
  char* path = NULL;
  size_t pathCap = 0;
  ssize_t len;
  while ((len = getdelim(&path, &pathCap, '\0', list)) > 0) {
    if (path[len - 1] == '\0') len--;
    if (len == 0) continue;
    path[len] = '\0';
    struct stat st;
    if (stat(path, &st) != 0) continue;
    char* keep = strdup(path);
    unsigned long long size = (unsigned long long)st.st_size, off = 0;
    do {
      if (count == cap) {
        cap = cap ? 2 * cap : 1024;
        pieces = realloc(pieces, cap * sizeof *pieces);
      }
      unsigned long long n = size - off < PIECE ? size - off : PIECE;
      pieces[count++] = (struct piece){keep, off, n};
      off += n;
    } while (off < size);
  }
  free(path);
  fclose(list);
  pthread_t t[64];
  for (int k = 1; k < threads; k++) pthread_create(&t[k], NULL, worker, NULL);
  worker(NULL);
  for (int k = 1; k < threads; k++) pthread_join(t[k], NULL);
  fprintf(stderr, "%llu bytes read (CRC-32s xor %08x)\n", (unsigned long long)atomic_load(&total),
          atomic_load(&crcs));
  return 0;
}
