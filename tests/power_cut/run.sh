#!/usr/bin/env bash
# Cuts the power of a virtual machine after an in-place run and boots it
# again to see what the list holds, on fresh xfs, ext4 and btrfs disks:
#
#   tests/power_cut/run.sh build/release/mapshuffle
#
# Each guest writes a list and syncs it, runs `mapshuffle list list` with
# the kernel's flusher held back (or with another program's sync after it,
# which on some file systems commits the rename but not the file), and is
# killed a second later; its disk takes every write at once
# (cache=directsync), so what survives is what reached the disk. A run that
# reported success must have left the whole new list there. The guests run
# in parallel, emulated by TCG. Needs
# Debian's qemu-system-x86, linux-image-cloud-amd64, busybox-static,
# xfsprogs, btrfs-progs, e2fsprogs and cpio.
set -euo pipefail

tool=$(realpath "${1:?usage: run.sh MAPSHUFFLE}")
kernel=$(ls /boot/vmlinuz-*-cloud-amd64 2>/dev/null | sort -V | tail -1)
[ -n "$kernel" ] || { echo "no cloud kernel in /boot (linux-image-cloud-amd64)" >&2; exit 1; }
version=${kernel#/boot/vmlinuz-}
here=$(dirname "$(realpath "$0")")
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"' EXIT

# The list and the lines any whole shuffle of it holds, sorted.
python3 - "$work" <<'EOF'
import sys
with open(sys.argv[1] + "/list.txt", "w", newline="") as f:
    for i in range(20000):
        f.write('m%05d "map number %d"\r\n' % (i, i))
with open(sys.argv[1] + "/new-sorted.txt", "w", newline="") as f:
    for i in range(20000):
        f.write('m%05d\t"map number %d"\r\n' % (i, i))
EOF

# The guest: busybox, the tool with its libraries, the modules of the disk
# and the file systems in the order they load, and the script it runs.
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,mnt,modules}
cp /bin/busybox "$root/bin/"
for applet in sh mount cat echo sleep sync insmod sort cmp wc poweroff cp sed grep; do
  ln -s busybox "$root/bin/$applet"
done
cp "$tool" "$root/mapshuffle"
for library in $(ldd "$tool" | grep -o '/[^ ]*'); do
  mkdir -p "$root$(dirname "$library")"
  cp -L "$library" "$root$library"
done
n=10
for module in virtio_pci virtio_blk xfs btrfs; do
  modprobe -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | awk '!seen[$0]++' | while read -r path; do
  cp "$path" "$root/modules/$n-$(basename "$path")"
  n=$((n + 1))
done
cp "$work/list.txt" "$work/new-sorted.txt" "$root/"
cp "$here/guest.sh" "$root/init"
chmod +x "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initrd.gz"

# TCG, which every machine has: a nested KVM may not run this guest at all.
boot() {  # disk, kernel arguments, serial log; run in the background, it is the emulator itself
  exec qemu-system-x86_64 -accel tcg -m 512 -nodefaults -display none -no-reboot \
    -kernel "$kernel" -initrd "$work/initrd.gz" -append "console=ttyS0 panic=-1 quiet $2" \
    -drive "file=$1,format=raw,if=virtio,cache=directsync" -serial "file:$3" </dev/null >/dev/null 2>&1
}

# Waits up to `seconds` for `pattern` in a guest's log.
wait_for() {  # log, pattern, seconds
  for _ in $(seq $(($3 * 10))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# One guest: boot, run, cut the power a second after the run, boot again and
# read what the list holds.
guest() {  # name, file system, mkfs command, mount options, what follows the run
  local disk=$work/$1.img log=$work/$1
  truncate -s 512M "$disk"
  $3 "$disk" >/dev/null 2>&1
  boot "$disk" "mode=run fs=$2 options=$4 after=$5" "$log.run" &
  local qemu=$!
  if ! wait_for "$log.run" "^CUT NOW" 300; then
    kill -9 $qemu 2>/dev/null
    echo "$1: the run never came to its end: $(tr -d '\r' <"$log.run" | grep -v '^$' | tail -3)"
    return
  fi
  sleep 1
  kill -9 $qemu
  wait $qemu 2>/dev/null || true
  boot "$disk" "mode=check fs=$2 options=$4" "$log.check" &
  qemu=$!
  wait_for "$log.check" "^LIST " 300 || kill -9 $qemu 2>/dev/null
  wait $qemu 2>/dev/null || true
  echo "$1: $(grep -a '^RUN ' "$log.run" | tr -d '\r'), $(grep -a '^LIST ' "$log.check" | tr -d '\r' || echo 'no verdict')"
}

cases=(
  "xfs-held-back xfs mkfs.xfs defaults held"
  "xfs-other-sync xfs mkfs.xfs defaults sync"
  "ext4-held-back ext4 mkfs.ext4 noauto_da_alloc held"
  "ext4-other-sync ext4 mkfs.ext4 noauto_da_alloc sync"
  "btrfs-held-back btrfs mkfs.btrfs defaults held"
  "btrfs-other-sync btrfs mkfs.btrfs defaults sync"
)
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  guest $c >"$work/${c%% *}.verdict" &
done
wait
cat "$work"/*.verdict
echo "(kernel $version)"
! grep -qv ': RUN DONE, LIST NEW$' "$work"/*.verdict
