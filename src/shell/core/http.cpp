/*
 * Sends file-backed bodies piece by piece, a cursor remembering the part and the bytes done within
 * it. Reading by explicit offset leaves the descriptor's own position alone, so several cursors
 * can share one body.
 */
#include "shell/core/http.hpp"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace lorewell::shell {

FileBody::~FileBody() {
  if (fd >= 0) ::close(fd);
}

std::uint64_t FileBody::size() const {
  std::uint64_t total = 0;
  for (const auto& p : parts) total += p.length ? p.length : p.text.size();
  return total;
}

bool FileBody::read(Cursor& c, std::size_t max, std::string& out) const {
  while (max > 0 && !at_end(c)) {
    const Part& p = parts[c.part];
    if (p.length == 0) {
      // An empty text part gives n = 0 and is still stepped over below, so it cannot stall the
      // loop.
      std::size_t n = std::min<std::size_t>(max, p.text.size() - c.done);
      out.append(p.text, c.done, n);
      c.done += n;
      max -= n;
    } else {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, p.length - c.done));
      std::size_t base = out.size();
      out.resize(base + n);
      std::size_t got = 0;
      while (got < n) {
        ssize_t r = ::pread(fd, out.data() + base + got, n - got, static_cast<off_t>(p.offset + c.done + got));
        if (r < 0 && errno == EINTR) continue;
        // End of file counts as failure too. Bytes already got stay in out but the cursor does not
        // count them, so a failed read cannot simply be resumed.
        if (r <= 0) {
          out.resize(base + got);
          return false;
        }
        got += static_cast<std::size_t>(r);
      }
      c.done += n;
      max -= n;
    }
    if (c.done == (p.length ? p.length : p.text.size())) {
      ++c.part;
      c.done = 0;
    }
  }
  return true;
}

bool HttpResponse::read_whole_body() {
  if (!file) return true;
  FileBody::Cursor c;
  body.reserve(static_cast<std::size_t>(file->size()));
  bool ok = file->read(c, static_cast<std::size_t>(file->size()), body);
  // Drops this answer's share of the file even on failure; body may then be incomplete.
  file.reset();
  return ok;
}

const std::string* HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k.size() == name.size() && strncasecmp(k.data(), name.data(), name.size()) == 0) return &v;
  return nullptr;
}

}  // namespace lorewell::shell
