// fs_shutdown MOUNTPOINT: cuts an ext4 file system off as a power cut would.
//
// Issues EXT4_IOC_SHUTDOWN with EXT4_GOING_FLAGS_NOLOGFLUSH on the mounted file
// system: from that moment every operation on it fails with EIO and nothing more
// reaches the disk, neither data nor the journal's pending transactions. What a
// later mount finds is what had been made durable before the cut.
// Exit status: 0 done, 1 the ioctl failed (message on stderr), 2 usage.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef EXT4_IOC_SHUTDOWN
#define EXT4_IOC_SHUTDOWN _IOR('X', 125, uint32_t)
#endif
#ifndef EXT4_GOING_FLAGS_NOLOGFLUSH
#define EXT4_GOING_FLAGS_NOLOGFLUSH 0x2
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fs_shutdown MOUNTPOINT\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "fs_shutdown: %s: %s\n", argv[1], strerror(errno));
    return 1;
  }
  uint32_t flags = EXT4_GOING_FLAGS_NOLOGFLUSH;
  if (ioctl(fd, EXT4_IOC_SHUTDOWN, &flags) != 0) {
    fprintf(stderr, "fs_shutdown: EXT4_IOC_SHUTDOWN on %s: %s\n", argv[1], strerror(errno));
    close(fd);
    return 1;
  }
  close(fd);
  return 0;
}
