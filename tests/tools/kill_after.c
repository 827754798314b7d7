// kill_after MILLISECONDS COMMAND [ARG...]: runs COMMAND and sends it SIGKILL
// after the given time unless it has ended by then.
//
// Standard output and error are the command's own. Exit status: 0 the command
// was killed while it ran; 10 it ended before the time was up (its own status
// is printed on stderr as "ended: N"); 2 usage or the command could not start.
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: kill_after MILLISECONDS COMMAND [ARG...]\n");
    return 2;
  }
  char* end = NULL;
  const long ms = strtol(argv[1], &end, 10);
  if (*argv[1] == '\0' || *end != '\0' || ms < 0) {
    fprintf(stderr, "kill_after: bad time %s\n", argv[1]);
    return 2;
  }
  const pid_t child = fork();
  if (child < 0) {
    perror("kill_after: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "kill_after: %s: %s\n", argv[2], strerror(errno));
    _exit(127);
  }
  // Wait for the time to pass, waking early when the child ends.
  struct timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += (ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  int status = 0;
  for (;;) {
    const pid_t got = waitpid(child, &status, WNOHANG);
    if (got == child) {
      fprintf(stderr, "ended: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
      return 10;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec > deadline.tv_sec ||
        (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
      break;
    }
    const struct timespec step = {0, 200000L};  // 0.2 ms
    nanosleep(&step, NULL);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return 0;
  fprintf(stderr, "ended: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 10;
}
