// A preload library that makes each read of a large regular file (1 MiB or more) wait
// OSSEL_SLOW_READ_MS milliseconds (default 10) first, so that an end-to-end test can
// watch a long run of the window program on a file of moderate size. Reads of
// smaller files (fonts, settings) are left as they are.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

static void WaitIfLarge(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < (1 << 20)) return;
  const char* ms = getenv("OSSEL_SLOW_READ_MS");
  const long wait = ms != NULL ? atol(ms) : 10;
  struct timespec pause = {wait / 1000, (wait % 1000) * 1000000L};
  nanosleep(&pause, NULL);
}

ssize_t read(int fd, void* buffer, size_t size) {
  static ssize_t (*real)(int, void*, size_t) = NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "read");
  WaitIfLarge(fd);
  return real(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t) = NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "pread");
  WaitIfLarge(fd);
  return real(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) {
  static ssize_t (*real)(int, void*, size_t, off_t) = NULL;
  if (real == NULL) *(void**)&real = dlsym(RTLD_NEXT, "pread64");
  WaitIfLarge(fd);
  return real(fd, buffer, size, offset);
}
