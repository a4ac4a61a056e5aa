#!/usr/bin/env bash
# A throwaway MariaDB server in a folder of its own, on 127.0.0.1, without systemd and without
# touching a system-wide server.
#
#   mariadb.sh start DIR PORT [mariadbd options...]  create DIR, start, wait until it answers
#   mariadb.sh stop DIR                               stop the server started in DIR
#   mariadb.sh sql DIR STATEMENTS                     run statements as root over the socket
#   mariadb.sh seed DIR DATABASE USER PASSWORD        the account table with a demo row, and a login
#
# Every server keeps a general query log in the table mysql.general_log, so tests can see
# which statements a client sent. `start` also creates the login quorvanta_admin@127.0.0.1
# (password in $QUORVANTA_ADMIN_PASSWORD, default "admin") for test fixtures.
set -euo pipefail

cmd=${1:?usage: mariadb.sh start|stop|sql|seed DIR ...}
dir=${2:?missing DIR}
shift 2

find_bin() { command -v "$1" 2>/dev/null || { [ -x "/usr/sbin/$1" ] && echo "/usr/sbin/$1"; } || true; }

client() { mariadb --no-defaults --socket="$dir/sock" --user=root "$@"; }

# The server answers, and a Galera node also takes statements: a node answers SELECT 1 well
# before it has joined its cluster, and refuses everything that touches a table until then.
ready() {
  local wsrep
  wsrep=$(client -N -e "SHOW GLOBAL VARIABLES LIKE 'wsrep_on'" 2>/dev/null) || return 1
  case "$wsrep" in *ON) ;; *) return 0 ;; esac
  [ "$(client -N -e "SHOW GLOBAL STATUS LIKE 'wsrep_ready'" 2>/dev/null | awk '{ print $2 }')" = ON ]
}

case "$cmd" in
start)
  port=${1:?missing PORT}
  shift
  # Temporary tables go in the server's own folder: several servers may run at once, and a
  # shared /tmp let one server's clean-up trip over another's files.
  mkdir -p "$dir/tmp"
  if [ ! -d "$dir/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --user="$(id -un)" \
      --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
      || { cat "$dir/install.log" >&2; exit 1; }
  fi
  mariadbd="$(find_bin mariadbd)"
  "$mariadbd" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" --socket="$dir/sock" --port="$port" \
    --bind-address=127.0.0.1 --user="$(id -un)" --skip-log-bin --skip-name-resolve \
    --pid-file="$dir/mariadbd.pid" --log-error="$dir/error.log" \
    --general-log=1 --log-output=TABLE --innodb-buffer-pool-size=64M \
    --max-allowed-packet=1G --innodb-flush-log-at-trx-commit=0 --innodb-flush-method=nosync \
    --innodb-doublewrite=0 --sync-binlog=0 "$@" >/dev/null 2>&1 &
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
  echo "MariaDB in $dir was not ready within 60 seconds" >&2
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
