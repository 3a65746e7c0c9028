#!/usr/bin/env bash
# Starts a WebDAV server for tests: lighttpd with mod_webdav on 127.0.0.1, on a port the kernel
# picks, serving ROOT/docroot. With USER and PASSWORD every request needs Basic authentication.
# Prints the server's base URL (http://127.0.0.1:PORT/) as its first line, then runs in the
# foreground as lighttpd itself until it is sent SIGTERM; its pid is the server's. Each request is
# logged to ROOT/access.log as "METHOD PATH STATUS"; file versions are never cached, so a
# replaced file gets its new entity tag at once.
#
#   tests/support/webdav-server.sh ROOT [USER PASSWORD]
set -euo pipefail

root=${1:?usage: webdav-server.sh ROOT [USER PASSWORD]}
user=${2:-}
password=${3:-}
root=$(cd "$root" && pwd)
mkdir -p "$root/docroot"

modules='"mod_webdav", "mod_accesslog"'
auth=''
if [ -n "$user" ]; then
  modules='"mod_auth", "mod_authn_file", "mod_webdav", "mod_accesslog"'
  printf '%s:%s\n' "$user" "$password" >"$root/users"
  auth="auth.backend = \"plain\"
auth.backend.plain.userfile = \"$root/users\"
auth.require = (\"/\" => (\"method\" => \"basic\", \"realm\" => \"lorewell-test\", \"require\" => \"valid-user\"))"
fi

cat >"$root/lighttpd.conf" <<CONF
server.modules = ($modules)
server.document-root = "$root/docroot"
server.bind = "127.0.0.1"
server.port = 0
server.systemd-socket-activation = "enable"
server.errorlog = "$root/error.log"
server.max-request-size = 0
server.stat-cache-engine = "disable"
accesslog.filename = "$root/access.log"
accesslog.format = "%m %U %s"
webdav.activate = "enable"
$auth
CONF

lighttpd=$(command -v lighttpd || echo /usr/sbin/lighttpd)
# The listening socket is made here and handed over as fd 3 (socket activation), so the port
# is known before the server starts and nobody can take it in between.
exec python3 - "$lighttpd" "$root/lighttpd.conf" <<'PY'
import os, socket, sys
lighttpd, conf = sys.argv[1], sys.argv[2]
s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
s.bind(("127.0.0.1", 0))
s.listen(128)
if s.fileno() != 3:
    os.dup2(s.fileno(), 3)
os.set_inheritable(3, True)
os.environ["LISTEN_FDS"] = "1"
os.environ["LISTEN_PID"] = str(os.getpid())
port = s.getsockname()[1]
# The configured address must be the handed-over socket's, or lighttpd binds one of its own
# (port 0 reads as 80) and two servers started at once collide there.
with open(conf) as f:
    text = f.read()
with open(conf, "w") as f:
    f.write(text.replace("server.port = 0", "server.port = %d" % port))
print("http://127.0.0.1:%d/" % port, flush=True)
os.execv(lighttpd, [lighttpd, "-D", "-f", conf])
PY
