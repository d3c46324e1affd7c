// The floor for a credential_process answer: read one file, print it.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0)
    if (::write(1, buf, static_cast<size_t>(n)) != n) return 1;
  ::write(1, "\n", 1);
  return 0;
}
