// A plug-in that connects to the host and never says hello: started as a
// plug-in (argument 1 the host's socket name), it connects, then sleeps 20
// seconds and exits, so a host that waits for hello without a limit is
// seen waiting that long instead of hanging its test.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

int main(int argc, char** argv) {
  constexpr unsigned SILENCE_SECONDS = 20;
  if (argc < 2) return 2;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t n = std::strlen(argv[1]);
  if (n + 1 > sizeof addr.sun_path) return 2;
  std::memcpy(addr.sun_path + 1, argv[1], n);  // sun_path[0] = 0: the abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr),
                          static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n)) != 0)
    return 1;
  ::sleep(SILENCE_SECONDS);
  return 0;
}
