/*
 * Asks the kernel over a sock_diag netlink socket which user and inode stand behind one TCP
 * connection. Each call opens its own socket, sends one request, reads one datagram and closes the
 * socket again, so calls share no state. Any failure on the way gives an empty result, so a caller
 * can't tell a timeout from a connection that doesn't exist.
 */
#include "shell/serve/socket_owner.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace lorewell::shell {

std::optional<SocketOwner> tcp_socket_owner(const sockaddr_in& from, const sockaddr_in& to,
                                            std::chrono::milliseconds wait) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // Closes the socket on every return below, the early ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // Splits the wait into seconds and microseconds: 200 ms becomes 0 s and 200000 µs. A zero
  // timeval means no time limit to the kernel, so a wait of 0 would block.
  timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);

  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } request{};
  request.head.nlmsg_len = sizeof request;
  request.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump: the kernel looks up the one socket of this exact address pair.
  request.head.nlmsg_flags = NLM_F_REQUEST;
  request.head.nlmsg_seq = 1;
  request.req.sdiag_family = AF_INET;
  request.req.sdiag_protocol = IPPROTO_TCP;
  request.req.idiag_states = ~0u;
  // Ports and addresses are copied unconverted, since sockaddr_in and the request both hold them
  // in network byte order.
  request.req.id.idiag_sport = from.sin_port;
  request.req.id.idiag_dport = to.sin_port;
  std::memcpy(request.req.id.idiag_src, &from.sin_addr, sizeof from.sin_addr);
  std::memcpy(request.req.id.idiag_dst, &to.sin_addr, sizeof to.sin_addr);
  request.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
      static_cast<ssize_t>(sizeof request))
    return std::nullopt;

  alignas(nlmsghdr) char buf[8192];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return std::nullopt;
  auto* head = reinterpret_cast<nlmsghdr*>(buf);
  int left = static_cast<int>(n);
  for (; NLMSG_OK(head, left); head = NLMSG_NEXT(head, left)) {
    // An error answer has another message type, so it is skipped here and ends at the last return.
    if (head->nlmsg_seq != 1 || head->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
    if (head->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
    const auto* msg = static_cast<const inet_diag_msg*>(NLMSG_DATA(head));
    // Exactly this pair, and a socket some process holds: a time-wait or orphaned one has no
    // owner (it reports uid 0 and no inode).
    if (msg->idiag_family != AF_INET || msg->id.idiag_sport != from.sin_port || msg->id.idiag_dport != to.sin_port ||
        std::memcmp(msg->id.idiag_src, &from.sin_addr, sizeof from.sin_addr) != 0 ||
        std::memcmp(msg->id.idiag_dst, &to.sin_addr, sizeof to.sin_addr) != 0)
      return std::nullopt;
    if (msg->idiag_state != TCP_ESTABLISHED || msg->idiag_inode == 0) return std::nullopt;
    return SocketOwner{static_cast<uid_t>(msg->idiag_uid), static_cast<ino_t>(msg->idiag_inode)};
  }
  return std::nullopt;  // an error answer (no such socket) or nothing readable
}

}  // namespace lorewell::shell
