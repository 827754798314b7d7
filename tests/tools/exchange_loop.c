// exchange_loop FOLDER NAME OTHER: exchanges the names NAME and OTHER of FOLDER
// (renameat2 RENAME_EXCHANGE) again and again, as fast as it can, until it is
// killed; a failed exchange (one of the names missing) is simply made again.
//
// Exit status: 2 usage or the folder cannot be opened; otherwise it runs until
// a signal ends it.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: exchange_loop FOLDER NAME OTHER\n");
    return 2;
  }
  const int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    perror("exchange_loop: open");
    return 2;
  }
  for (;;) (void)renameat2(folder, argv[2], folder, argv[3], RENAME_EXCHANGE);
}
