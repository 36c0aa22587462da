/*
 * Sounds the console bell on whichever standard stream is a terminal.
 */
#include <unistd.h>

#include "TSOSInterface.h"

void Beep() {
  const char bel = 7;
  int fd = isatty(STDERR_FILENO) ? STDERR_FILENO : isatty(STDOUT_FILENO) ? STDOUT_FILENO : -1;
  if (fd >= 0) {
    ssize_t n = write(fd, &bel, 1);
    (void)n;
  }
}
