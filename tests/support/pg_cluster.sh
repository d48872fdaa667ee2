#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests.
#   pg_cluster.sh start DIR   creates and starts a cluster in DIR: superuser "postgres"
#                             with the generated password in DIR/superuser.password,
#                             listening on 127.0.0.1 only, on the free port written to
#                             DIR/port, unix socket in DIR; scram-sha-256 everywhere.
#   pg_cluster.sh stop DIR    shuts it down (fast) and removes DIR.
# DIR/home, when present, names the folder under /tmp that holds data and socket
# instead (root running in a folder the OS user "postgres" cannot reach).
# Every wait is bounded, so a broken server fails the run instead of hanging it.
set -euo pipefail

readonly kWaitSeconds=60

die() { echo "pg_cluster: $*" >&2; exit 1; }

find_bindir() {
  local dir
  if command -v pg_config >/dev/null 2>&1; then
    dir=$(pg_config --bindir 2>/dev/null || true)
    if [[ -x "$dir/initdb" ]]; then echo "$dir"; return; fi
  fi
  # Debian keeps the server binaries out of PATH; take the newest version.
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V -r); do
    if [[ -x "$dir/initdb" ]]; then echo "$dir"; return; fi
  done
  die "no PostgreSQL server binaries (initdb) found"
}

# Runs a server binary as the cluster's owner: root may not run PostgreSQL.
as_owner() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# The folder that holds the server's data and socket: DIR itself, or the one under
# /tmp that DIR/home names when the OS user 'postgres' could not reach DIR.
home_of() {
  local dir=$1
  if [[ -f "$dir/home" ]]; then cat "$dir/home"; else echo "$dir"; fi
}

stop_cluster() {
  local dir=$1 home bindir
  home=$(home_of "$dir")
  if [[ -f "$home/data/PG_VERSION" ]]; then
    bindir=$(find_bindir)
    if [[ -f "$home/data/postmaster.pid" ]]; then
      if ! timeout "$kWaitSeconds" bash -c "$(declare -f as_owner); \
          as_owner '$bindir/pg_ctl' -D '$home/data' -m fast -w -t $kWaitSeconds stop" \
          >/dev/null 2>&1; then
        # The server did not stop in time: end the postmaster this script started.
        local pid
        pid=$(head -n 1 "$home/data/postmaster.pid" 2>/dev/null || true)
        if [[ "$pid" =~ ^[0-9]+$ ]]; then kill -9 "$pid" 2>/dev/null || true; fi
      fi
    fi
  fi
  if [[ "$home" != "$dir" && "$home" == /tmp/ifhedge-pg.* ]]; then rm -rf -- "$home"; fi
  rm -rf -- "$dir"
}

start_cluster() {
  local dir=$1 bindir password port attempt
  bindir=$(find_bindir)
  # A cluster left by an interrupted run goes first.
  stop_cluster "$dir"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  password=$(head -c 48 /dev/urandom | base64 | tr -dc 'A-Za-z0-9' | head -c 24)
  [[ ${#password} -ge 16 ]] || die "could not generate a password"
  umask 077
  printf '%s' "$password" >"$dir/superuser.password"
  local home=$dir
  if [[ $(id -u) -eq 0 ]]; then
    getent passwd postgres >/dev/null || die "no OS user 'postgres' to run the server"
    chown postgres "$dir" "$dir/superuser.password"
    if ! runuser -u postgres -- test -w "$dir"; then
      # A parent folder is closed to 'postgres' (a build under /root): the server's
      # files go to /tmp, and DIR keeps the port, the password and the way there.
      home=$(mktemp -d /tmp/ifhedge-pg.XXXXXX)
      chown postgres "$home"
      printf '%s\n' "$home" >"$dir/home"
      chmod 644 "$dir/home"
      cp "$dir/superuser.password" "$home/superuser.password"
      chown postgres "$home/superuser.password"
    fi
  fi

  timeout "$kWaitSeconds" bash -c "$(declare -f as_owner); as_owner '$bindir/initdb' \
      -D '$home/data' -U postgres --pwfile='$home/superuser.password' \
      --auth-local=scram-sha-256 --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
      --no-sync" >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; die "initdb failed"; }

  # Loopback only, over TCP and the socket in DIR; nothing is trusted.
  cat >"$home/data/pg_hba.conf" <<'EOF'
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
EOF

  for attempt in $(seq 1 20); do
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    cat >"$home/data/postgresql.auto.conf" <<EOF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$home'
password_encryption = 'scram-sha-256'
max_connections = 200
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    if [[ $(id -u) -eq 0 ]]; then chown postgres "$home/data/postgresql.auto.conf"; fi
    if timeout "$kWaitSeconds" bash -c "$(declare -f as_owner); as_owner '$bindir/pg_ctl' \
        -D '$home/data' -l '$home/server.log' -w -t $kWaitSeconds start" >/dev/null 2>&1; then
      printf '%s\n' "$port" >"$dir/port"
      chmod 644 "$dir/port"
      echo "pg_cluster: running on 127.0.0.1:$port in $home"
      return 0
    fi
    # Another process may have taken the port meanwhile: try another one.
    if ! grep -q "could not bind\|Address already in use" "$home/server.log" 2>/dev/null; then
      cat "$home/server.log" >&2 2>/dev/null || true
      die "the server did not start"
    fi
  done
  die "no free port found"
}

[[ $# -eq 2 ]] || die "usage: pg_cluster.sh start|stop DIR"
case "$1" in
  start) start_cluster "$2" ;;
  stop) stop_cluster "$2" ;;
  *) die "usage: pg_cluster.sh start|stop DIR" ;;
esac
