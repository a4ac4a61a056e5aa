#!/usr/bin/env bash
# The machine's own MariaDB as a throwaway server: scripts/server.sh with the kind mariadb-10.11.
#
#   mariadb.sh start DIR PORT [mariadbd options...]  create DIR, start, wait until it answers
#   mariadb.sh stop DIR                               stop the server started in DIR
#   mariadb.sh sql DIR STATEMENTS                     run statements as root over the socket
#   mariadb.sh seed DIR DATABASE USER PASSWORD        the account table with a demo row, and a login
exec "$(dirname "$0")/server.sh" mariadb-10.11 "$@"
