#!/usr/bin/env bash
# A throwaway database server in a folder of its own, on 127.0.0.1, without systemd and without
# touching a system-wide server. KIND says which server:
#
#   mariadb-10.11  the machine's own MariaDB (Debian 12)
#   mariadb-11.8   MariaDB from Debian 13 (trixie), run with chroot in a Debian root of its own
#   mysql-9        MySQL from Debian unstable (sid), likewise
#
#   server.sh KIND start DIR PORT [server options...]  create DIR, start, wait until it answers
#   server.sh KIND stop DIR                             stop the server started in DIR
#   server.sh KIND sql DIR STATEMENTS                   run statements as root over the socket
#   server.sh KIND seed DIR DATABASE USER PASSWORD      the account table with a demo row, and a login
#   server.sh KIND root                                 make the kind's root when it is missing
#
# Every server keeps a general query log in the table mysql.general_log, so tests can see
# which statements a client sent. `start` also creates the login quorvanta_admin@127.0.0.1
# (password in $QUORVANTA_ADMIN_PASSWORD, default "admin") for test fixtures.
#
# A root is made once with debootstrap from the Debian archive apt is set up with, and kept in
# $QUORVANTA_ROOTS (default /var/cache/quorvanta/roots); it is built under a temporary name and
# renamed when complete, so a half-made root is never taken. A chrooted server sees DIR as
# /srv/quorvanta and the machine's /tmp as /tmp (certificate files given as options live there);
# both are mounted in a mount namespace of the server's own, so they vanish with the server
# however it ends, and nothing stays mounted on the machine.
set -euo pipefail

kind=${1:?usage: server.sh mariadb-10.11|mariadb-11.8|mysql-9 start|stop|sql|seed|root ...}
cmd=${2:?missing command: start, stop, sql, seed or root}
shift 2

roots=${QUORVANTA_ROOTS:-/var/cache/quorvanta/roots}
case "$kind" in
mariadb-10.11) root="" ;;
mariadb-11.8) root=$roots/mariadb-trixie suite=trixie include=mariadb-server,mariadb-client ;;
mysql-9) root=$roots/mysql-sid suite=sid include=mysql-server-core,mysql-client-core ;;
*)
  echo "unknown server kind: $kind (mariadb-10.11, mariadb-11.8 or mysql-9)" >&2
  exit 2
  ;;
esac

find_bin() { command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || true; }

# The Debian archive apt fetches from: the first "deb" source of a release that is not a
# security one, from the deb822 files or the one-line lists.
debian_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '
      function stanza_end() {
        if (!done && deb && enabled && release && uris != "") { print uris; done = 1 }
        deb = 0; release = 0; enabled = 1; uris = ""
      }
      BEGIN { enabled = 1 }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { stanza_end(); next }
      tolower($1) == "types:" { for (i = 2; i <= NF; i++) if ($i == "deb") deb = 1 }
      tolower($1) == "enabled:" { enabled = (tolower($2) != "no") }
      tolower($1) == "uris:" { uris = $2 }
      tolower($1) == "suites:" { for (i = 2; i <= NF; i++) if ($i !~ /[-\/](security|updates)$/) release = 1 }
      END { stanza_end() }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    uri=$(awk '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
        if ($(i + 1) !~ /[-\/](security|updates)$/) { print $i; exit }
      }' "$f")
    [ -n "$uri" ] && { echo "$uri"; return 0; }
  done
  return 1
}

# Unmounts whatever an interrupted debootstrap left mounted under $1, deepest first.
unmount_under() {
  awk -v p="$1/" 'index($2, p) == 1 { print $2 }' /proc/self/mounts | sort -r |
    while read -r m; do umount -l "$m" || true; done
}

make_root() {
  [ -d "$root" ] && return 0
  mkdir -p "$roots"
  # One maker at a time; another start waits for it and then takes its root.
  (flock 9; build_root) 9>"$root.lock" || exit 1
}

build_root() {
  [ -d "$root" ] && return 0
  local mirror tmp=$root.tmp log=$root.log
  mirror=$(debian_mirror) || {
    echo "cannot make the $kind root: no Debian archive found in the apt sources (/etc/apt)" >&2
    exit 1
  }
  command -v debootstrap >/dev/null || {
    echo "cannot make the $kind root: debootstrap is missing (scripts/install-deps.sh)" >&2
    exit 1
  }
  unmount_under "$tmp"
  rm -rf --one-file-system "$tmp"
  echo "Making the $kind root (Debian $suite with $include from $mirror) in $root;" \
    "this takes a minute or two" >&2
  if ! debootstrap --variant=minbase --include="$include" "$suite" "$tmp" "$mirror" >"$log" 2>&1; then
    unmount_under "$tmp"
    echo "cannot make the $kind root: debootstrap could not fetch or install Debian $suite" \
      "with $include from $mirror:" >&2
    grep -E '^(E|W): ' "$log" | tail -n 5 >&2 || tail -n 5 "$log" >&2
    echo "(the whole log: $log)" >&2
    exit 1
  fi
  # mariadb-install-db looks the machine's own name up.
  cp /etc/hosts "$tmp/etc/hosts"
  mkdir -p "$tmp/srv/quorvanta"
  mv "$tmp" "$root"
  rm -f "$log"
}

# Runs a program of the root with DIR seen as /srv/quorvanta and /tmp as the machine's.
# shellcheck disable=SC2016 # the inner shell expands them
in_root() {
  unshare --mount --propagation private sh -ec \
    'mount --bind "$1" "$2/srv/quorvanta"; mount --bind /tmp "$2/tmp"; r=$2; shift 2; exec chroot "$r" "$@"' \
    sh "$dir" "$root" "$@"
}

client() { mariadb --no-defaults --socket="$dir/sock" --user=root "$@"; }

# The server answers, and a Galera node also takes statements: a node answers SELECT 1 well
# before it has joined its cluster, and refuses everything that touches a table until then.
ready() {
  local wsrep
  wsrep=$(client -N -e "SHOW GLOBAL VARIABLES LIKE 'wsrep_on'" 2>/dev/null) || return 1
  case "$wsrep" in *ON) ;; *) return 0 ;; esac
  [ "$(client -N -e "SHOW GLOBAL STATUS LIKE 'wsrep_ready'" 2>/dev/null | awk '{ print $2 }')" = ON ]
}

if [ "$cmd" = root ]; then
  [ -z "$root" ] || make_root
  exit 0
fi

dir=${1:?missing DIR}
shift
case "$cmd" in
start)
  port=${1:?missing PORT}
  shift
  # Temporary tables go in the server's own folder: several servers may run at once, and a
  # shared /tmp let one server's clean-up trip over another's files.
  mkdir -p "$dir/tmp"
  dir=$(cd "$dir" && pwd)
  if [ -z "$root" ]; then
    run=() at=$dir user=$(id -un) server=$(find_bin mariadbd)
  else
    make_root
    run=(in_root) at=/srv/quorvanta user=root server=/usr/sbin/mariadbd
  fi
  options=()
  if [ "$kind" = mysql-9 ]; then
    server=/usr/sbin/mysqld
    if [ ! -d "$dir/data/mysql" ]; then
      "${run[@]}" "$server" --no-defaults --initialize-insecure --datadir="$at/data" \
        --tmpdir="$at/tmp" --user="$user" --log-error="$at/install.log" \
        || { cat "$dir/install.log" >&2; exit 1; }
    fi
    # No X Protocol port (it would take 33060 for every server); LOAD DATA and SELECT INTO
    # OUTFILE are not kept to a folder, as on MariaDB.
    options=(--mysqlx=OFF --secure-file-priv=)
  elif [ ! -d "$dir/data/mysql" ]; then
    "${run[@]}" mariadb-install-db --no-defaults --datadir="$at/data" --tmpdir="$at/tmp" \
      --user="$user" --auth-root-authentication-method=normal --skip-test-db \
      >"$dir/install.log" 2>&1 || { cat "$dir/install.log" >&2; exit 1; }
  fi
  "${run[@]}" "$server" --no-defaults --datadir="$at/data" --tmpdir="$at/tmp" --socket="$at/sock" \
    --port="$port" --bind-address=127.0.0.1 --user="$user" --skip-log-bin --skip-name-resolve \
    --pid-file="$at/server.pid" --log-error="$at/error.log" \
    --general-log=1 --log-output=TABLE --innodb-buffer-pool-size=64M \
    --max-allowed-packet=1G --innodb-flush-log-at-trx-commit=0 --innodb-flush-method=nosync \
    --innodb-doublewrite=0 --sync-binlog=0 "${options[@]}" "$@" >/dev/null 2>&1 &
  echo $! >"$dir/pid"
  for _ in $(seq 1 600); do
    if ready; then
      pw=${QUORVANTA_ADMIN_PASSWORD:-admin}
      client -e "CREATE USER IF NOT EXISTS 'quorvanta_admin'@'127.0.0.1' IDENTIFIED BY '$pw';
                 GRANT ALL ON *.* TO 'quorvanta_admin'@'127.0.0.1' WITH GRANT OPTION;"
      # The log table gets an index on the connection, so reading one connection's statements
      # stays quick; what an earlier run logged goes, since connection ids start again at 1.
      index=""
      case "$(client -N -e "SHOW INDEX FROM mysql.general_log")" in
        *thread_id*) ;;
        *) index="ALTER TABLE mysql.general_log ENGINE = MyISAM; ALTER TABLE mysql.general_log ADD INDEX (thread_id);" ;;
      esac
      client -e "SET @was = @@GLOBAL.general_log; SET GLOBAL general_log = 0; $index
                 TRUNCATE TABLE mysql.general_log; SET GLOBAL general_log = @was;"
      exit 0
    fi
    kill -0 "$(cat "$dir/pid")" 2>/dev/null || { cat "$dir/error.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "$kind in $dir was not ready within 60 seconds" >&2
  cat "$dir/error.log" >&2
  exit 1
  ;;
stop)
  [ -f "$dir/pid" ] || exit 0
  pid=$(cat "$dir/pid")
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    for _ in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$pid" 2>/dev/null && kill -KILL "$pid"
  fi
  rm -f "$dir/pid"
  ;;
sql)
  client -e "${1:?missing statements}"
  ;;
seed)
  db=${1:?missing DATABASE}; user=${2:?missing USER}; pass=${3:?missing PASSWORD}
  client <<SQL
CREATE DATABASE IF NOT EXISTS \`$db\`;
CREATE TABLE IF NOT EXISTS \`$db\`.autenticacao_account_quorvanta (
  id_autenticacao_acount_quorvanta INT AUTO_INCREMENT PRIMARY KEY,
  email VARCHAR(45),
  senha VARCHAR(45),
  token LONGTEXT,
  validade_token DATE
);
INSERT IGNORE INTO \`$db\`.autenticacao_account_quorvanta VALUES
  (1, 'operador@quorvanta.example', '900150983CD24FB0D6963F7D28E17F72',
   'token-de-demonstracao', '2027-12-31');
CREATE USER IF NOT EXISTS '$user'@'127.0.0.1' IDENTIFIED BY '$pass';
GRANT SELECT, INSERT, UPDATE ON \`$db\`.* TO '$user'@'127.0.0.1';
SQL
  ;;
*)
  echo "unknown command: $cmd" >&2
  exit 2
  ;;
esac
