# Sourced by the scripts that start qemu: a folder for its sockets and the
# clean-up that stops qemu on every way out.

# qemu_sockets RUN NAME: sets $sockdir to RUN, or to a new folder under /tmp
# when RUN is too long for a unix socket path (108 bytes).
qemu_sockets() {
  sockdir=$1
  [[ ${#1} -le 90 ]] || sockdir=$(mktemp -d "/tmp/$2.XXXXXX")
}

# Set $qemu to qemu's process id once it runs; it is stopped when the script ends.
qemu=''
qemu_cleanup() {
  if [[ -n $qemu ]]; then
    kill "$qemu" 2>/dev/null || true
    wait "$qemu" 2>/dev/null || true
  fi
  [[ $sockdir == "$run" ]] || rm -rf "$sockdir"
}
trap qemu_cleanup EXIT
trap 'exit 125' TERM INT
