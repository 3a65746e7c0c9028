// Who owns the other end of a loopback TCP connection, asked of the kernel for that one socket
// by its full address pair (sock_diag netlink), not read from the socket tables.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <optional>

namespace lorewell::shell {

struct SocketOwner {
  uid_t uid;
  ino_t inode;
};

// The owner of the connected TCP socket whose own end is `from` and whose peer is `to`; none
// when the kernel has no such socket, it is not a live socket of a process (closed, in time-wait),
// or no answer came within `wait`.
std::optional<SocketOwner> tcp_socket_owner(const sockaddr_in& from, const sockaddr_in& to,
                                            std::chrono::milliseconds wait = std::chrono::milliseconds(200));

}  // namespace lorewell::shell
