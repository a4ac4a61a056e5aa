#!/usr/bin/env bash
# A two-node Galera cluster on 127.0.0.1, each node a throwaway server of scripts/mariadb.sh in a
# folder of its own under DIR (DIR/a and DIR/b).
#
#   galera.sh start DIR PORT_A PORT_B [6 PORTS]   bootstrap node A, then node B joins it
#   galera.sh stop DIR                  stop both nodes
#
# Node B starts from a copy of node A's data folder, taken while node A was stopped, and catches
# up by incremental state transfer; so does a node that rejoins later. Even then the rsync state
# transfer script runs, to hand over a marker file: its rsync daemon drops to "nobody" when it
# runs as root, so the data folders are open to it.
#
# Node B carries twice node A's weight, so a node A cut off from the cluster drops into a
# non-primary component while node B goes on as the primary one. The cluster's own ports (group
# communication, incremental and full state transfer; A's three, then B's) are the six given
# after PORT_B, or else found free at start, below the range the system hands out to outgoing
# connections; they are kept in DIR/ports.
set -euo pipefail

cmd=${1:?usage: galera.sh start|stop DIR ...}
dir=${2:?missing DIR}
shift 2
here=$(cd "$(dirname "$0")" && pwd)
provider=/usr/lib/galera/libgalera_smm.so

taken=""
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 10000))
    case " $taken " in *" $p "*) continue ;; esac
    [ -z "$(ss -Htan "( sport = :$p )")" ] && break
  done
  taken="$taken $p"
}

port_of() { awk -v n="$1" -v f="$2" '$1 == n { print $f }' "$dir/ports"; }

# The options of node $1 (a or b); "new" as $2 bootstraps a new cluster from it.
node_options() {
  local n=$1 weight=1
  [ "$n" = b ] && weight=2
  echo "--wsrep-on=ON --wsrep-provider=$provider --wsrep-cluster-name=quorvanta"
  echo "--wsrep-cluster-address=gcomm://127.0.0.1:$(port_of a 2),127.0.0.1:$(port_of b 2)"
  echo "--wsrep-node-name=$n --wsrep-node-address=127.0.0.1:$(port_of "$n" 2)"
  echo "--wsrep-node-incoming-address=127.0.0.1:$(port_of "$n" 5)"
  # Short failure detection, so a cut-off node notices within seconds.
  echo "--wsrep-provider-options=gmcast.listen_addr=tcp://127.0.0.1:$(port_of "$n" 2);ist.recv_addr=127.0.0.1:$(port_of "$n" 3);pc.weight=$weight;gcache.size=32M;evs.keepalive_period=PT0.5S;evs.suspect_timeout=PT2S;evs.inactive_timeout=PT4S;evs.install_timeout=PT3S"
  echo "--wsrep-sst-method=rsync --wsrep-sst-receive-address=127.0.0.1:$(port_of "$n" 4)"
  echo "--binlog-format=ROW --innodb-autoinc-lock-mode=2 --default-storage-engine=InnoDB"
  [ "${2:-}" = new ] && echo "--wsrep-new-cluster"
  return 0
}

# shellcheck disable=SC2046 # one option per word
start_node() { "$here/mariadb.sh" start "$dir/$1" "$(port_of "$1" 5)" $(node_options "$@"); }

case "$cmd" in
start)
  port_a=${1:?missing PORT_A}
  port_b=${2:?missing PORT_B}
  shift 2
  given=("$@")
  [ ${#given[@]} -eq 0 ] || [ ${#given[@]} -eq 6 ] || { echo "give six cluster ports or none" >&2; exit 2; }
  mkdir -p "$dir"
  # One line a node: its letter, group port, incremental and full transfer ports, SQL port.
  taken="$port_a $port_b"
  : >"$dir/ports"
  i=0
  for n in a b; do
    if [ ${#given[@]} -eq 6 ]; then
      group=${given[i]} ist=${given[i + 1]} sst=${given[i + 2]}
      i=$((i + 3))
    else
      free_port; group=${taken##* }
      free_port; ist=${taken##* }
      free_port; sst=${taken##* }
    fi
    sql=$port_a; [ "$n" = b ] && sql=$port_b
    echo "$n $group $ist $sst $sql" >>"$dir/ports"
  done
  start_node a new
  "$here/mariadb.sh" stop "$dir/a"
  rm -rf "$dir/b"
  mkdir -p "$dir/b"
  cp -a "$dir/a/data" "$dir/b/data"
  chmod o+x "$dir" "$dir/a" "$dir/b"
  chmod o+rwx "$dir/a/data" "$dir/b/data"
  start_node a new
  start_node b
  for _ in $(seq 1 300); do
    size=$("$here/mariadb.sh" sql "$dir/b" "SHOW STATUS LIKE 'wsrep_cluster_size'" 2>/dev/null |
           awk 'NR == 2 { print $2 }')
    [ "$size" = 2 ] && exit 0
    sleep 0.1
  done
  echo "the Galera cluster in $dir did not reach two nodes" >&2
  exit 1
  ;;
stop)
  "$here/mariadb.sh" stop "$dir/b"
  "$here/mariadb.sh" stop "$dir/a"
  ;;
*)
  echo "unknown command: $cmd" >&2
  exit 2
  ;;
esac
