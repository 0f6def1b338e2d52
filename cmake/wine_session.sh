#!/bin/sh
# Starts or stops the wine session that the Windows tests share: wine is slow to start
# without a running server, so one server stays up from the first test to the last.
# Usage: wine_session.sh start|stop LOG, with WINEPREFIX set.
# Whatever wine starts here writes into LOG and never sees a pipe of ctest, which would
# otherwise wait for the long-lived helper processes to close it.
set -eu
action=$1
log=$2
: "${WINEPREFIX:?the wine prefix of the tests}"

stop_server() {
    wineserver -k </dev/null >>"$log" 2>&1 || true # no server to stop is fine
    wineserver -w </dev/null >>"$log" 2>&1 || true
}

case $action in
start)
    mkdir -p "$WINEPREFIX"
    stop_server # left over from a run that never got to its stop
    # Persistent, though not forever: the server ends a minute after its last program even
    # when the stop never comes.
    wineserver -p60 </dev/null >>"$log" 2>&1
    # Creates the prefix on the first run, and starts the helpers, while no pipe of ctest
    # is open.
    wine wineboot </dev/null >>"$log" 2>&1
    ;;
stop)
    stop_server
    ;;
*)
    echo "usage: $0 start|stop LOG" >&2
    exit 2
    ;;
esac
