#!/usr/bin/env bash
# cluster.sh start|stop|crash|restart DIR: a throwaway PostgreSQL cluster for the tests, that listens only on a Unix
# socket of its own and keeps nothing once stopped. "start" writes DIR/host (the socket directory) and
# DIR/cluster (where the data lives); the tests connect as the superuser "postgres" without a password,
# and as "dez_password" with the password "right-password". As root the server runs as the system
# user "postgres", which the server package creates: the server refuses to run as root.
set -euo pipefail

cmd=${1:?usage: cluster.sh start|stop|crash|restart DIR}
dir=${2:?usage: cluster.sh start|stop|crash|restart DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

fail() {
  echo "cluster.sh: the test server cannot start: $*" >&2
  exit 1
}

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
[ -n "$bin" ] && [ -x "$bin/initdb" ] || fail "no server binaries under /usr/lib/postgresql/*/bin (apt-get install postgresql)"

as_server=()
owner=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  id postgres >/dev/null 2>&1 || fail "running as root and there is no system user 'postgres' to run the server as"
  as_server=(runuser -u postgres --)
  owner=postgres
fi

stop() {
  local data=$1
  if [ -f "$data/postmaster.pid" ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m fast -w -t 20 stop >/dev/null 2>&1 ||
      "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w -t 20 stop >/dev/null 2>&1 || true
  fi
}

remove_cluster() {
  if [ -f "$dir/cluster" ]; then
    local where
    where=$(cat "$dir/cluster")
    stop "$where/data"
    rm -rf "$where/data" "$where/socket"
    # A cluster placed in /tmp is removed whole.
    [ "$where" != "$dir" ] && rm -rf "$where"
    rm -f "$dir/cluster" "$dir/host"
  fi
}

case "$cmd" in
  stop)
    remove_cluster
    exit 0
    ;;
  crash | restart)
    # crash: the server stopped as a power cut would (no shutdown checkpoint, connections cut);
    # restart: started again on the same data, after its crash recovery.
    [ -f "$dir/cluster" ] || fail "no cluster in $dir"
    where=$(cat "$dir/cluster")
    if [ "$cmd" = crash ]; then
      "${as_server[@]}" "$bin/pg_ctl" -D "$where/data" -m immediate -w -t 20 stop >/dev/null
    else
      "${as_server[@]}" "$bin/pg_ctl" -D "$where/data" -l "$where/server.log" -w -t 30 start >/dev/null ||
        fail "the server did not start again: $(tail -n 5 "$where/server.log")"
    fi
    exit 0
    ;;
  start) ;;
  *) fail "unknown command $cmd" ;;
esac

remove_cluster
# The server user must reach the cluster's directory, and a socket's path is at most 107 bytes: else
# the cluster goes to a fresh directory under /tmp.
where=$dir
if ! "${as_server[@]}" test -x "$dir" 2>/dev/null || [ ${#dir} -gt 80 ]; then
  where=$(mktemp -d /tmp/dez-pg.XXXXXX)
fi
echo "$where" > "$dir/cluster"
mkdir -p "$where/data" "$where/socket"
if [ "$(id -u)" -eq 0 ]; then
  chown "$owner" "$where" "$where/data" "$where/socket"
fi
chmod 700 "$where/data"
chmod 755 "$where" "$where/socket"

# The log lies beside the data, where the server user can write, even when DIR is not reachable for it
# (a clone in a private temporary directory).
log="$where/server.log"
: > "$log"
[ "$(id -u)" -eq 0 ] && chown "$owner" "$log"

"${as_server[@]}" "$bin/initdb" -D "$where/data" -U postgres -E UTF8 --no-locale --no-sync \
  --auth-local=trust --auth-host=reject >"$dir/initdb.log" 2>&1 || fail "initdb failed: $(tail -n 5 "$dir/initdb.log")"

cat >> "$where/data/postgresql.conf" <<CONF
listen_addresses = ''
unix_socket_directories = '$where/socket'
port = 5432
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 100
CONF
cat > "$where/data/pg_hba.conf" <<HBA
local all dez_password scram-sha-256
local all all trust
HBA

"${as_server[@]}" "$bin/pg_ctl" -D "$where/data" -l "$log" -w -t 30 start >/dev/null 2>&1 ||
  fail "the server did not start: $(tail -n 5 "$log")"
echo "$where/socket" > "$dir/host"

psql=("$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$where/socket" -U postgres -d postgres)
"${psql[@]}" -c "CREATE ROLE dez_password LOGIN SUPERUSER PASSWORD 'right-password'" >/dev/null ||
  fail "cannot create the password role"
echo "cluster.sh: server on $where/socket (log: $log)"
