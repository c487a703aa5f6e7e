#!/bin/sh
# stall-pkexec.sh ARG...: pkexec as bench_stall's user meets it. When the file
# $STALL_DIALOG exists, the authorisation dialog stays open for 10 s, the
# time a user takes to read it and type the password, and the file goes:
# polkit keeps the authorisation for the rest of the job. Then the system's
# pkexec runs with the arguments.
if [ -n "${STALL_DIALOG:-}" ] && rm "$STALL_DIALOG" 2>/dev/null; then
  sleep 10
fi
exec /usr/bin/pkexec "$@"
