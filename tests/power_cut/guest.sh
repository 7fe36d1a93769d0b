#!/bin/sh
# The power-cut guest's init: mode=run writes the list, syncs it and shuffles
# it in place, then waits for the power to go; mode=check says what the list
# holds after the cut: OLD, NEW (every line of a whole shuffle) or BROKEN.
# mode=wide runs a 32-bit build on and in place of a list in a folder whose
# inode number needs more than 32 bits, and says whether both runs wrote it.
# With label=, the guest is an SELinux host: it loads Debian's policy, the
# list carries that label before the run, and both boots also say whether
# the list is another file than before (INODE NEW or SAME) and whether it
# kept its label (LABEL KEPT, or the label it has).
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
for module in /modules/*.ko; do
  insmod "$module" 2>/dev/null
done
argument() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" /proc/cmdline; }
mode=$(argument mode)
fs=$(argument fs)
label=$(argument label)
# A boot that cannot go on says why in its verdict's place.
give_up() {
  if [ "$mode" = run ]; then
    echo "RUN $1"
    echo "CUT NOW"
    sleep 1000
  fi
  echo "LIST $1"
  poweroff -f
}
if [ -n "$label" ]; then
  mount -t selinuxfs selinuxfs /sys/fs/selinux || give_up "WITHOUT SELINUX"
  # The mode stays the one the kernel booted in (enforcing=).
  refusal=$(load_policy 2>&1) || give_up "WITHOUT POLICY: $(echo "$refusal" | tr -s '\n' ' ' | sed 's/ $//')"
fi
for _ in $(seq 100); do
  [ -b /dev/vda ] && break
  sleep 0.1
done
mount -t "$fs" -o "$(argument options)" /dev/vda /mnt || { echo "LIST UNMOUNTABLE"; poweroff -f; }

# OLD, or $1 for every line of a whole shuffle, or BROKEN.
list_state() {
  if cmp -s /mnt/list.txt /list.txt; then
    echo "LIST OLD"
  elif sort /mnt/list.txt | cmp -s - /new-sorted.txt; then
    echo "LIST $1"
  else
    echo "LIST BROKEN, $(wc -c </mnt/list.txt) bytes"
  fi
}
# A file's label byte for byte, or nothing where it has none.
label_of() { getfattr --absolute-names -n security.selinux -e hex "$1" 2>/dev/null | sed -n 's/^security.selinux=//p'; }
label_text() { getfattr --absolute-names --only-values -n security.selinux "$1" 2>/dev/null | tr -d '\0'; }
# The list against the inode and label it had before the run.
inode_and_label() {
  if [ "$(stat -c %i /mnt/list.txt)" != "$inode" ]; then
    state="INODE NEW"
  elif [ -s /refused.txt ]; then
    # What the kernel refused the run says why it copied over the list.
    state="INODE SAME (refused: $(sed 's/^[0-9]* *//; s/ ([^()]*)$//' /refused.txt | tr '\n' ';' | sed 's/;$//; s/;/; /g'))"
  else
    state="INODE SAME"
  fi
  if [ "$(label_of /mnt/list.txt)" = "$kept" ]; then
    echo "$state, LABEL KEPT"
  else
    now=$(label_text /mnt/list.txt)
    echo "$state, LABEL ${now:-NONE}"
  fi
}
# The run, traced for the calls that failed on an SELinux host.
shuffle() {
  if [ -n "$label" ]; then
    strace -f -qq -Z -o /refused.txt -e 'trace=/xattr$,fchown,ioctl,linkat,/^rename' /mapshuffle "$@"
  else
    /mapshuffle "$@"
  fi
}

if [ "$mode" = wide ]; then
  # A 32-bit build, in a folder whose inode number needs more than 32 bits:
  # on a large xfs disk new folders spread over its allocation groups, and
  # the third group's inode numbers start at 2^32.
  folder=""
  for n in $(seq 16); do
    mkdir "/mnt/d$n"
    if [ "$(stat -c %i "/mnt/d$n")" -gt 4294967295 ]; then
      folder=/mnt/d$n
      break
    fi
  done
  [ -n "$folder" ] || give_up "NO WIDE INODE"
  echo "FOLDER $folder, INODE $(stat -c %i "$folder")"
  cp /list.txt "$folder/list.txt"
  if /mapshuffle32 "$folder/list.txt" "$folder/out.txt" && /mapshuffle32 "$folder/list.txt" "$folder/list.txt" &&
    sort "$folder/out.txt" | cmp -s - /new-sorted.txt && sort "$folder/list.txt" | cmp -s - /new-sorted.txt; then
    echo "WIDE RUN DONE, LIST NEW"
  else
    echo "WIDE RUN FAILED"
  fi
  poweroff -f
elif [ "$mode" = run ]; then
  if [ -n "$label" ]; then
    # A folder labelled as any on such a host gives a new file there a label
    # of its own, which is not the list's.
    setfattr -n security.selinux -v system_u:object_r:mnt_t:s0 /mnt || give_up "FOLDER UNLABELLED"
  fi
  cp /list.txt /mnt/list.txt
  if [ -n "$label" ]; then
    setfattr -n security.selinux -v "$label" /mnt/list.txt || give_up "LIST UNLABELLED"
    [ "$(label_text /mnt/list.txt)" = "$label" ] || give_up "LIST LABELLED $(label_text /mnt/list.txt)"
    : >/mnt/probe.txt
    # Else a run that drops the list's label would still seem to keep it.
    [ "$(label_of /mnt/probe.txt)" != "$(label_of /mnt/list.txt)" ] || give_up "NEW FILES LABELLED AS THE LIST"
    rm /mnt/probe.txt
    inode=$(stat -c %i /mnt/list.txt)
    kept=$(label_of /mnt/list.txt)
    echo "$inode $kept" >/mnt/before.txt
  fi
  sync
  # No write-back but what a program asks for.
  echo 1000000 >/proc/sys/vm/dirty_expire_centisecs
  echo 1000000 >/proc/sys/vm/dirty_writeback_centisecs
  if shuffle /mnt/list.txt /mnt/list.txt; then run="RUN DONE"; else run="RUN FAILED"; fi
  if [ -n "$label" ]; then
    case $(cat /sys/fs/selinux/enforce) in
      1) run="$run, ENFORCING" ;;
      *) run="$run, PERMISSIVE" ;;
    esac
    run="$run, $(inode_and_label), $(list_state WHOLE)"
    # Kept in the log only: what the policy refused, or would have.
    dmesg | grep 'avc:'
  fi
  echo "$run"
  if [ "$(argument after)" = sync ]; then
    # Another program's sync of its own file, on the same disk.
    sleep 2
    echo other >/mnt/other.txt
    sync /mnt/other.txt
  fi
  echo "CUT NOW"
  sleep 1000
else
  if [ -n "$label" ]; then
    read -r inode kept </mnt/before.txt || give_up "WITHOUT THE RECORD OF THE RUN"
    echo "$(list_state NEW), $(inode_and_label)"
  else
    list_state NEW
  fi
  poweroff -f
fi
