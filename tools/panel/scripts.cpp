#include "scripts.h"

namespace tolmvps {

// Every loop stops after a few dozen lines, so a /proc that never ends costs
// the server little and the panel's read bound catches the rest.
std::string_view sessionPrelude() {
  return R"SH(export LC_ALL=C
tv_lines() { n=0; while [ $n -lt "$1" ] && IFS= read -r l; do n=$((n+1)); printf '%s=%s\n' "$2" "$l"; done; }
tv_sample() {
  echo TV_BEGIN=1
  if IFS= read -r l < /proc/stat; then printf 'TV_CPU=%s\n' "$l"; fi
  n=0
  while [ $n -lt 64 ] && read -r k v r; do
    n=$((n+1))
    case $k in MemTotal:|MemAvailable:|MemFree:|Buffers:|Cached:|SwapTotal:|SwapFree:) printf 'TV_MEM=%s %s\n' "$k" "$v";; esac
  done < /proc/meminfo
  if IFS= read -r l < /proc/loadavg; then printf 'TV_LOAD=%s\n' "$l"; fi
  if IFS= read -r l < /proc/uptime; then printf 'TV_UP=%s\n' "$l"; fi
  { read -r l; read -r l; tv_lines 64 TV_NET; } < /proc/net/dev
  if command -v timeout >/dev/null 2>&1; then t="timeout 5"; else t=; fi
  $t df -P -k 2>/dev/null | { read -r l; tv_lines 64 TV_DF; }
  printf 'TV_KERNEL=%s\n' "$(uname -sr 2>/dev/null)"
  if [ -r /etc/os-release ]; then
    n=0
    while [ $n -lt 64 ] && IFS= read -r l; do n=$((n+1)); case $l in PRETTY_NAME=*) printf 'TV_OS=%s\n' "${l#PRETTY_NAME=}";; esac; done < /etc/os-release
  fi
  echo TV_END=1
}
echo TV_END=1
)SH";
}

}  // namespace tolmvps
