#!/usr/bin/env bash
# The bash completion of vmqadmin, driven as bash drives it: the generated script sourced into a
# bash without start-up files, COMP_WORDS and COMP_CWORD set as readline sets them (it splits
# "-name=value" at "="), the completion function called, and COMPREPLY compared, for a table of
# cases. Usage: bash --norc completion_test.sh COMPLETION_FILE
set -u
script=$(realpath "$1") || exit 1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/conf.d"
touch "$work/server.gcfg" "$work/second.gcfg"
cd "$work" || exit 1

said=$(source "$script" 2>&1) || { echo "FAIL: sourcing the script failed: $said"; exit 1; }
[ -z "$said" ] || fail "sourcing the script wrote: $said"
# shellcheck disable=SC1090
source "$script"
[ "$(complete -p vmqadmin)" = "complete -F _vmqadmin vmqadmin" ] || fail "no completion for vmqadmin: $(complete -p vmqadmin 2>&1)"

# expect EDITION WANT WORD...: completing the last WORD of "vmqadmin WORD..." with
# VELMORA_QUORBIT_EDITION=EDITION offers WANT (the replies in any order, separated by blanks).
expect() {
  local edition=$1 want=$2 got
  shift 2
  COMP_WORDS=(vmqadmin "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  VELMORA_QUORBIT_EDITION=$edition _vmqadmin
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  want=$(printf '%s\n' $want | LC_ALL=C sort | paste -sd ' ')
  [ "$got" = "$want" ] || fail "vmqadmin $* (edition \"$edition\"): offered [$got], expected [$want]"
}

#      edition want                                                     words; the last is completed
expect ''      'configure explain launcher prepare'                     ''
expect ''      'explain'                                                ex
# The server's options of the running edition, -name and --name, and vmqadmin's own.
expect ''      '--config --conn-timeout'                                configure --con
expect ''      '-generate-config -generate-options -generate-sections'  configure -generate-
expect ''      '-append-migration'                                      configure -app
expect cloud   '-append-migration -appdir'                              configure -app
expect ''      '-data-dir'                                              launcher -data-
expect cloud   ''                                                       launcher -data-
expect ''      '--quiet'                                                configure --qu
expect ''      '-q'                                                     configure -q
# File names after the path options, given as the next word or after "=".
expect ''      'conf.d second.gcfg server.gcfg'                         configure --config ''
expect ''      'server.gcfg'                                            configure --config = ser
expect ''      'conf.d second.gcfg server.gcfg'                         prepare -config = ''
expect ''      '- conf.d second.gcfg server.gcfg'                       configure -generate-config ''
expect ''      'conf.d'                                                 configure -data-dir con
# Values drawn from a list: enumerations, yes/no after "=", the writer's options, --format.
expect ''      'panic warn'                                             configure -detect-leaks ''
expect cloud   'none stdout structured'                                 configure -process-log ''
expect ''      'websocket,xhr-polling websocket,xhr-streaming'          configure -disabled-protocols websocket,xhr-
expect ''      'false true'                                             configure -websockets = ''
expect ''      '-sched-max-conns -sched-max-proc -sched-min-proc'       configure -websockets -sched-m
expect ''      'modified,document'                                      configure -generate-options = modified,d
expect ''      'document internal modified'                             configure -generate-options ''
expect ''      'SAML SMTP SQLite Scheduler Server'                      configure -generate-sections = S
expect ''      'Server,HTTP Server,HTTPRedirect Server,HTTPS'           configure -generate-sections = Server,HTTP
expect ''      'json text'                                              configure --format ''
expect ''      ''                                                       configure -listen ''
# Setting names after explain: a section, then its keys once a dot is typed.
expect ''      'Scheduler'                                              explain Sch
expect ''      'Default_LDAP'                                           explain Def
expect ''      'Scheduler.MaxConnsPerProcess Scheduler.MaxProcesses Scheduler.MaxProcessesLimit' explain Scheduler.Max
expect ''      'Jobs.OldestCompleted'                                   explain Jobs.Old
expect ''      '--format'                                               explain --f
expect ''      'json'                                                   explain Server.DataDir --format = j
expect ''      'json text'                                              explain --format ''

if ((failures > 0)); then
  echo "$failures cases failed"
  exit 1
fi
echo "all cases passed"
