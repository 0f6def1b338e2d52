#!/bin/sh
# Mounts or unmounts the small disk that the Windows tests fill: a tmpfs of 64 KiB at FOLDER,
# which a program under wine sees behind drive Z:. Wine itself cannot mount one. A mounted
# disk holds an empty file named "mounted"; where mounting is refused (it needs root) the
# folder stays an ordinary one without it, and the tests that need a full disk skip.
# Usage: small_disk.sh mount|unmount FOLDER
set -eu
action=$1
folder=$2

unmount() {
    if mountpoint -q "$folder"; then
        umount "$folder"
    fi
}

case $action in
mount)
    mkdir -p "$folder"
    unmount # left over from a run that never got to its unmount
    if mount -t tmpfs -o size=64k,mode=0755,nosuid,nodev small_disk "$folder"; then
        : >"$folder/mounted" # empty: the whole 64 KiB stay free
    else
        echo "no small disk at $folder: mounting a tmpfs is refused"
    fi
    ;;
unmount)
    unmount
    rmdir "$folder" 2>/dev/null || true # only when nothing else was put there
    ;;
*)
    echo "usage: $0 mount|unmount FOLDER" >&2
    exit 2
    ;;
esac
