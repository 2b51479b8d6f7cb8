/* The floors of the protocol benchmarks, as small as a peer can be. It links
 * the shared libtiff the TIFF plug-in links, so the dynamic loader does for
 * it what it does for a plug-in:
 *   bench_peer hello NAME       connects to the abstract socket NAME, sends
 *                               8 bytes and waits for the host to close;
 *   bench_peer table FILE NAME  connects, sends 8 bytes, waits for a
 *                               request, opens FILE with libtiff, reads the
 *                               size of every directory, answers 8 bytes and
 *                               waits for the host to close;
 *   bench_peer echo NAME        connects and echoes 16-byte messages until
 *                               the host closes. */
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <tiffio.h>
#include <unistd.h>

static int connect_abstract(const char* name) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  size_t n = strlen(name);
  memcpy(addr.sun_path + 1, name, n);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t len = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + n);
  return connect(fd, (struct sockaddr*)&addr, len) == 0 ? fd : -1;
}

/* The pixel count of every directory of FILE, summed; -1 if it will not open. */
static long long table_of(const char* file) {
  TIFF* tif = TIFFOpen(file, "r");
  if (!tif) return -1;
  long long pixels = 0;
  do {
    uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    pixels += (long long)width * height;
  } while (TIFFReadDirectory(tif));
  TIFFClose(tif);
  return pixels;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  int fd = connect_abstract(argv[argc - 1]);
  if (fd < 0) return 1;
  char buf[4096] = {0};
  if (strcmp(argv[1], "hello") == 0 || strcmp(argv[1], "table") == 0) {
    if (send(fd, buf, 8, MSG_NOSIGNAL) != 8) return 1;
    if (strcmp(argv[1], "table") == 0) {
      if (argc < 4 || recv(fd, buf, sizeof buf, 0) <= 0) return 1;
      long long pixels = table_of(argv[2]);
      if (pixels < 0) return 1;
      memset(buf, 0, 8); /* an empty message */
      if (send(fd, buf, 8, MSG_NOSIGNAL) != 8) return 1;
    }
    (void)recv(fd, buf, 1, 0);
    return 0;
  }
  for (;;) {
    size_t got = 0;
    while (got < 16) {
      ssize_t r = recv(fd, buf + got, 16 - got, 0);
      if (r <= 0) return 0;
      got += (size_t)r;
    }
    if (send(fd, buf, 16, MSG_NOSIGNAL) != 16) return 1;
  }
}
