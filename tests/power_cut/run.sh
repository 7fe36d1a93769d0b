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
# reported success must have left the whole new list there. Four more
# guests are SELinux hosts, on xfs and ext4, permissive and enforcing, with
# Debian's policy and the list labelled as a configuration file: there the
# run must also have put a new file in the list's place (another inode) that
# carries the old label, seen right after the run and again after the cut.
# The guests run in parallel, emulated by TCG. Needs Debian's
# qemu-system-x86, linux-image-cloud-amd64, busybox-static, xfsprogs,
# btrfs-progs, e2fsprogs, cpio, kmod, selinux-policy-default,
# policycoreutils, attr and strace.
set -euo pipefail

tool=$(realpath "${1:?usage: run.sh MAPSHUFFLE [32-BIT STATIC MAPSHUFFLE]}")
tool32=${2:+$(realpath "$2")}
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
for applet in sh mount cat echo sleep sync insmod sort cmp wc poweroff cp sed grep seq mkdir \
  stat tr rm dmesg; do
  ln -s busybox "$root/bin/$applet"
done
libraries() {  # program
  for library in $(ldd "$1" | grep -o '/[^ ]*'); do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library"
  done
}
cp "$tool" "$root/mapshuffle"
libraries "$tool"
[ -z "$tool32" ] || cp "$tool32" "$root/mapshuffle32"
# What the SELinux guests add: load_policy finds the policy's folder through
# the config, which needs no other line, and reads the newest version the
# kernel takes (33) from it; the labels are read and written with attr's
# tools, and strace shows the calls the kernel refused the run.
policy=/etc/selinux/default/policy/policy.33
for file in "$policy" /usr/sbin/load_policy /usr/bin/getfattr /usr/bin/setfattr /usr/bin/strace; do
  [ -f "$file" ] || { echo "no $file (selinux-policy-default, policycoreutils, attr, strace)" >&2; exit 1; }
  mkdir -p "$root$(dirname "$file")"
  cp "$file" "$root$file"
  [ "$file" = "$policy" ] || libraries "$file"
done
echo SELINUXTYPE=default >"$root/etc/selinux/config"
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

# SELinux as the kernel's one major module takes lsm= alone: security= gives
# way to it, and this kernel has no selinux= parameter. Without enforcing=1
# the loaded policy is permissive.
selinux=lsm=landlock,lockdown,yama,integrity,selinux,bpf
# The list's label on those guests: that of a configuration file, which the
# file the tool makes beside it does not get by itself.
label=system_u:object_r:etc_t:s0

# The verdict a case must print: the SELinux ones in the mode they asked
# for, a new file with the old label, whole right after the run and new
# after the cut.
expected() {  # SELinux mode, or -
  if [ "$1" = - ]; then
    echo "RUN DONE, LIST NEW"
  else
    echo "RUN DONE, ${1^^}, INODE NEW, LABEL KEPT, LIST WHOLE, LIST NEW, INODE NEW, LABEL KEPT"
  fi
}

# One guest: boot, run, cut the power a second after the run, boot again and
# read what the list holds.
guest() {  # name, file system, mkfs command, mount options, what follows the run, SELinux mode or -
  local disk=$work/$1.img log=$work/$1 arguments="fs=$2 options=$4"
  case $6 in
    permissive) arguments+=" $selinux enforcing=0 label=$label" ;;
    enforcing) arguments+=" $selinux enforcing=1 label=$label" ;;
  esac
  truncate -s 512M "$disk"
  $3 "$disk" >/dev/null 2>&1
  boot "$disk" "mode=run $arguments after=$5" "$log.run" &
  local qemu=$!
  if ! wait_for "$log.run" "^CUT NOW" 300; then
    kill -9 $qemu 2>/dev/null
    echo "$1: the run never came to its end: $(tr -d '\r' <"$log.run" | grep -v '^$' | tail -3)"
    return
  fi
  sleep 1
  kill -9 $qemu
  wait $qemu 2>/dev/null || true
  boot "$disk" "mode=check $arguments" "$log.check" &
  qemu=$!
  wait_for "$log.check" "^LIST " 300 || kill -9 $qemu 2>/dev/null
  wait $qemu 2>/dev/null || true
  echo "$1: $(grep -a '^RUN ' "$log.run" | tr -d '\r'), $(grep -a '^LIST ' "$log.check" | tr -d '\r' || echo 'no verdict')"
}

# One more guest, given a 32-bit static build: a list in a folder whose
# inode number needs more than 32 bits, on an xfs disk of three 1 TiB
# allocation groups (sparse: it takes a few megabytes here), read and then
# replaced in place.
wide_guest() {
  local disk=$work/xfs-wide-inode.img log=$work/xfs-wide-inode
  truncate -s 2100G "$disk"
  mkfs.xfs -d agsize=268435455b -l size=64m "$disk" >/dev/null 2>&1
  boot "$disk" "mode=wide fs=xfs options=defaults" "$log.run" &
  local qemu=$!
  wait_for "$log.run" "^WIDE \|^LIST " 300 || kill -9 $qemu 2>/dev/null
  wait $qemu 2>/dev/null || true
  echo "xfs-wide-inode: $(grep -a '^WIDE \|^LIST ' "$log.run" | tr -d '\r' || echo 'no verdict')"
}

cases=(
  "xfs-held-back xfs mkfs.xfs defaults held -"
  "xfs-other-sync xfs mkfs.xfs defaults sync -"
  "ext4-held-back ext4 mkfs.ext4 noauto_da_alloc held -"
  "ext4-other-sync ext4 mkfs.ext4 noauto_da_alloc sync -"
  "btrfs-held-back btrfs mkfs.btrfs defaults held -"
  "btrfs-other-sync btrfs mkfs.btrfs defaults sync -"
  "xfs-selinux-permissive xfs mkfs.xfs defaults held permissive"
  "xfs-selinux-enforcing xfs mkfs.xfs defaults held enforcing"
  "ext4-selinux-permissive ext4 mkfs.ext4 noauto_da_alloc held permissive"
  "ext4-selinux-enforcing ext4 mkfs.ext4 noauto_da_alloc held enforcing"
)
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  guest $c >"$work/${c%% *}.verdict" &
done
[ -z "$tool32" ] || wide_guest >"$work/xfs-wide-inode.verdict" &
wait
cat "$work"/*.verdict
echo "(kernel $version)"
failed=0
for c in "${cases[@]}"; do
  # shellcheck disable=SC2086
  set -- $c
  [ "$(cat "$work/$1.verdict")" = "$1: $(expected "$6")" ] || failed=1
done
[ -z "$tool32" ] || [ "$(cat "$work/xfs-wide-inode.verdict")" = "xfs-wide-inode: WIDE RUN DONE, LIST NEW" ] || failed=1
exit $failed
