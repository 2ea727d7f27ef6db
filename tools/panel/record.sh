# Written by the Tolmbay panel ("关机期间也记录"): cron runs this once a
# minute and it appends one status line to status.log beside it; the panel
# reads the lines back when it next connects. Remove it from the panel.
export LC_ALL=C
d="$HOME/.tolm-record"
f="$d/status.log"
t=$(date +%s) || exit 0
read -r c < /proc/stat || exit 0
mt= ma= mf=0 mb=0 mc=0 st=0 sf=0
while read -r k v r; do
  case $k in
    MemTotal:) mt=$v ;;
    MemAvailable:) ma=$v ;;
    MemFree:) mf=$v ;;
    Buffers:) mb=$v ;;
    Cached:) mc=$v ;;
    SwapTotal:) st=$v ;;
    SwapFree:) sf=$v ;;
  esac
done < /proc/meminfo
[ -n "$ma" ] || ma=$((mf + mb + mc))
read -r l1 r < /proc/loadavg || exit 0
rx=0 tx=0
{
  read -r h
  read -r h
  while IFS= read -r x; do
    n=${x%%:*}
    n=${n##* }
    [ "$n" = lo ] && continue
    set -- ${x#*:}
    rx=$((rx + ${1:-0}))
    tx=$((tx + ${9:-0}))
  done
} < /proc/net/dev
if command -v timeout > /dev/null 2>&1; then to="timeout 5"; else to=; fi
disk=$($to df -P -k 2> /dev/null | {
  dt=0 du=0
  read -r h
  while read -r fs tot used av cap m; do
    case $fs in tmpfs | devtmpfs | udev | none | overlay | shm | proc | sysfs | cgroup | efivarfs) continue ;; esac
    case $m in /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | /run | /run/* | /snap | /snap/*) continue ;; /*) ;; *) continue ;; esac
    case $tot$used in *[!0-9]*) continue ;; esac
    dt=$((dt + tot))
    du=$((du + used))
  done
  echo "$dt $du"
})
# One write per line: a full disk can cut a line short, never an older one.
printf 'TVR1 %s %s M %s %s %s %s L %s N %s %s D %s\n' "$t" "$c" "$mt" "$ma" "$st" "$sf" "$l1" "$rx" "$tx" "$disk" >> "$f" || exit 0
n=$(wc -l < "$f") || exit 0
if [ $((n)) -gt 1500 ]; then
  tail -n 1440 "$f" > "$f.tmp" && mv -f "$f.tmp" "$f" || rm -f "$f.tmp"
fi
