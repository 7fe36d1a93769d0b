#!/bin/sh
# The power-cut guest's init: mode=run writes the list, syncs it and shuffles
# it in place, then waits for the power to go; mode=check says what the list
# holds after the cut: OLD, NEW (every line of a whole shuffle) or BROKEN.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in /modules/*.ko; do
  insmod "$module" 2>/dev/null
done
argument() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
mode=$(argument mode)
fs=$(argument fs)
for _ in $(seq 100); do
  [ -b /dev/vda ] && break
  sleep 0.1
done
mount -t "$fs" -o "$(argument options)" /dev/vda /mnt || { echo "LIST UNMOUNTABLE"; poweroff -f; }
if [ "$mode" = run ]; then
  cp /list.txt /mnt/list.txt
  sync
  # No write-back but what a program asks for.
  echo 1000000 >/proc/sys/vm/dirty_expire_centisecs
  echo 1000000 >/proc/sys/vm/dirty_writeback_centisecs
  if /mapshuffle /mnt/list.txt /mnt/list.txt; then echo "RUN DONE"; else echo "RUN FAILED"; fi
  if [ "$(argument after)" = sync ]; then
    # Another program's sync of its own file, on the same disk.
    sleep 2
    echo other >/mnt/other.txt
    sync /mnt/other.txt
  fi
  echo "CUT NOW"
  sleep 1000
else
  if cmp -s /mnt/list.txt /list.txt; then
    echo "LIST OLD"
  elif sort /mnt/list.txt | cmp -s - /new-sorted.txt; then
    echo "LIST NEW"
  else
    echo "LIST BROKEN, $(wc -c </mnt/list.txt) bytes"
  fi
  poweroff -f
fi
