#!/usr/bin/env bash
# scripts/setup.sh and the node and npm it finds, in both modes: a copy of it runs in a
# temporary checkout whose PATH holds stand-ins for node, npm and the package tools, and
# nothing else of the machine's. Debian's packages "install" into a folder that comes after
# the machine's own on PATH, as /usr/bin comes after /usr/local/bin.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qv-setup-node.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The few tools setup.sh runs besides the stand-ins.
mkdir -p "$work/system"
for tool in bash sh awk mawk grep sed head cat dirname mkdir touch rm cp chmod env; do
  path=$(command -v "$tool" || true)
  [ -n "$path" ] && ln -s "$path" "$work/system/$tool"
done

# node VERSION and npm VERSION stand-ins; npm runs on node, as the real one does.
make_node() { printf '#!/bin/sh\ncase "$1" in --version) echo v%s ;; -p) echo %s ;; esac\n' \
  "$2" "${2%%.*}" >"$1/node"; chmod +x "$1/node"; }
make_npm() { printf '#!/bin/sh\ncommand -v node >/dev/null || { echo "npm: node: not found" >&2; exit 127; }\n[ "$1" = --version ] && echo %s\nexit 0\n' \
  "$2" >"$1/npm"; chmod +x "$1/npm"; }

passed=0
failed=0
# case NAME MODE "MACHINE" "DEBIAN" DPKG WANT_STATUS WANT_INSTALLED WANT_MESSAGE
#   MACHINE, DEBIAN: what each folder holds before, as "node=V npm=V"
#   DPKG: what dpkg-query says is installed ("nodejs npm", or "")
run_case() {
  local name=$1 mode=$2 machine=$3 debian=$4 dpkg=$5 want_status=$6 want_installed=$7 \
    want_message=$8
  local root="$work/case"
  rm -rf "$root"
  mkdir -p "$root/scripts" "$root/assets/fonts" "$root/tests/node_modules" "$root/machine" \
    "$root/debian" "$root/tools"
  cp "$source_dir/scripts/setup.sh" "$root/scripts/"
  printf '[run]\nnodejs\nnpm\n[test]\n' >"$root/scripts/packages.txt"
  touch "$root/tests/node_modules/.installed"
  printf '#!/bin/sh\nexit 0\n' >"$root/assets/fonts/install.sh"
  # Debian's packages: nodejs brings node 18, npm brings npm 9.
  cat >"$root/scripts/install-packages.sh" <<INSTALL
#!/bin/sh
echo "\$*" >>"$root/installed"
for p in "\$@"; do
  case "\$p" in
    nodejs) printf '#!/bin/sh\ncase "\$1" in --version) echo v18.19.0 ;; -p) echo 18 ;; esac\n' >"$root/debian/node" ;;
    npm) printf '#!/bin/sh\ncommand -v node >/dev/null || exit 127\n[ "\$1" = --version ] && echo 9.2.0\nexit 0\n' >"$root/debian/npm" ;;
  esac
  chmod +x "$root/debian/"* 2>/dev/null || true
done
INSTALL
  printf '#!/bin/sh\necho 0\n' >"$root/tools/id"
  # dpkg-query -W -f='${Status}' PACKAGE
  printf '#!/bin/sh\ncase " %s " in *" $3 "*) printf "install ok installed" ;; *) exit 1 ;; esac\n' \
    "$dpkg" >"$root/tools/dpkg-query"
  chmod +x "$root/tools/"*
  local item
  for item in $machine; do
    case "$item" in node=*) make_node "$root/machine" "${item#node=}" ;; npm=*) make_npm "$root/machine" "${item#npm=}" ;; esac
  done
  for item in $debian; do
    case "$item" in node=*) make_node "$root/debian" "${item#node=}" ;; npm=*) make_npm "$root/debian" "${item#npm=}" ;; esac
  done

  local status=0 out
  out=$(PATH="$root/tools:$root/machine:$root/debian:$work/system" \
    "$work/system/bash" "$root/scripts/setup.sh" "$mode" 2>&1 </dev/null) || status=$?
  local installed
  installed=$(cat "$root/installed" 2>/dev/null || true)
  local why=""
  [ "$status" = "$want_status" ] || why+=" status $status, wanted $want_status;"
  [ "$installed" = "$want_installed" ] || why+=" installed '$installed', wanted '$want_installed';"
  if [ -n "$want_message" ] && ! grep -qF -- "$want_message" <<<"$out"; then
    why+=" no '$want_message' in the output;"
  fi
  if grep -q "command not found\|not found" <<<"$out"; then why+=" a command was not found;"; fi
  if [ -z "$why" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name ($mode):$why"
    sed 's/^/    /' <<<"$out"
  fi
}

for mode in run test; do
  run_case "the machine's own new node and npm are kept" $mode "node=20.1.0 npm=10.2.0" "" "" \
    0 "" ""
  run_case "without node or npm, Debian's are installed" $mode "" "" "" 0 "nodejs npm" ""
  run_case "npm without node: Debian's node is installed" $mode "npm=10.2.0" "" "nodejs npm" \
    0 "nodejs npm" ""
  run_case "an old Debian node is upgraded" $mode "" "node=12.22.12 npm=7.5.2" "nodejs npm" \
    0 "nodejs" ""
  run_case "an old node of the machine's is refused with the reason" $mode \
    "node=16.20.2 npm=8.19.4" "" "" 1 "nodejs" "$(printf 'setup: é preciso o node 18 ou mais novo')"
  run_case "an npm that cannot read lock files of version 3 is refused" $mode \
    "node=20.1.0 npm=6.14.18" "" "" 1 "npm" "setup: é preciso o npm 7 ou mais novo"
done
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
