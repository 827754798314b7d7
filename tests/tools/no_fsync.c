// A preload library that turns fsync and fdatasync into no-ops that report
// success. Only for the power-cut test's control run: with it the program no
// longer makes its files durable, and the test must then see damaged files,
// which shows that the test can see them at all.
#include <unistd.h>

int fsync(int fd) {
  (void)fd;
  return 0;
}

int fdatasync(int fd) {
  (void)fd;
  return 0;
}
