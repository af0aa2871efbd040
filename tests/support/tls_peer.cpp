/*
 * Runs one TLS server and one client against each other and returns what both printed. A free
 * loopback port is found first and handed to openssl s_server, which runs in a second thread while
 * the calling thread runs the python3 client. The server is told to accept as many connections as
 * there are names and the client makes one per name, so the server ends by itself and the join
 * returns.
 */
#include "tests/support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/run.h"

namespace testing_support {

std::string Handshakes(const std::string& certificate, const std::string& key,
                       const std::string& trusted, const std::vector<std::string>& names) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address carries port 0, so the kernel picks a free port and getsockname reads back which
  // one.
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    return "no free port";
  }
  const std::string port = std::to_string(ntohs(address.sin_port));
  // The port must be released before s_server can bind it.
  close(probe);

  RunResult server;
  std::thread serving([&] {
    server = Run({OpenSslCommand(), "s_server", "-accept",
                                   "127.0.0.1:" + port, "-cert", certificate, "-key", key,
                                   "-naccept", std::to_string(names.size()), "-quiet"},
                                  30);
  });
  // The server may not be listening yet, so a failed connect is tried again every 0.05 s, for up
  // to 20 s per name.
  static const char kClient[] = R"(
import socket, ssl, sys, time
trusted, port, names = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
context.load_verify_locations(cafile=trusted)
for name in names:
    deadline = time.time() + 20
    while True:
        try:
            sock = socket.create_connection(('127.0.0.1', port), timeout=5)
            break
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
    try:
        with context.wrap_socket(sock, server_hostname=name) as tls:
            print('ok', name, tls.version())
    except ssl.SSLError as error:
        print('failed', name, error)
)";
  std::vector<std::string> args{trusted, port};
  args.insert(args.end(), names.begin(), names.end());
  auto client = RunPython(kClient, args, 30);
  // The thread writes server, so its output may be read only after the join.
  serving.join();
  return client.out + "server: " + server.out;
}

}  // namespace testing_support
