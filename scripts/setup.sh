#!/usr/bin/env bash
# Installs what a Debian 12 machine lacks. "run" (the default): the [run] section of
# scripts/packages.txt and the interface fonts, what building and running the program need.
# "test": the [test] section as well, and the npm test corpora of tests/package-lock.json.
# Runs as the user: only the package installation needs root, through sudo when the user is
# not root, so that everything made in the checkout stays the user's.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-run}
case "$mode" in
  run) sections='run' ;;
  test) sections='run|test' ;;
  *) echo "uso: setup.sh [run|test]" >&2; exit 2 ;;
esac

# Node.js 18 runs the tests' scripts, and npm 7 is the first to read the lock files (version
# 3) of the fonts and the tests: Debian 12's are 18 and 9. A node or npm already on the
# machine is kept when it is new enough, since Debian's would conflict with one that did not
# come from Debian; without one, or with an older one, Debian's is installed.
new_enough() { # command, least major version ("v20.1.0" and "10.2.0" read as 20 and 10)
  local major
  major=$("$1" --version 2>/dev/null | sed -n '1s/^v\{0,1\}\([0-9][0-9]*\).*/\1/p') || true
  [ -n "$major" ] && [ "$major" -ge "$2" ]
}

mapfile -t wanted < <(awk -v want="^($sections)\$" '
  /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
  /^[ \t]*(#|$)/ { next }
  section ~ want { print $1 }' scripts/packages.txt)
missing=()
for p in "${wanted[@]}"; do
  case "$p" in
    nodejs) new_enough node 18 || missing+=("$p"); continue ;;
    npm) new_enough npm 7 || missing+=("$p"); continue ;;
  esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: faltam os pacotes Debian: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then
    bash scripts/install-packages.sh "${missing[@]}"
  elif command -v sudo >/dev/null; then
    sudo bash scripts/install-packages.sh "${missing[@]}" || {
      echo "setup: a instalação pelo sudo falhou (sem permissão ou sem rede); como root: bash scripts/install-packages.sh ${missing[*]}" >&2
      exit 1
    }
  else
    echo "setup: instalar pacotes pede root e não há sudo; como root: bash scripts/install-packages.sh ${missing[*]}" >&2
    exit 1
  fi
fi

# Debian's may still be hidden by an older one found first on PATH, or missing: say which.
for need in "node 18 nodejs" "npm 7 npm"; do
  read -r tool least package <<<"$need"
  new_enough "$tool" "$least" && continue
  version=$("$tool" --version 2>/dev/null | head -n 1 || true)
  if ! command -v "$tool" >/dev/null; then
    found="não há $tool no PATH"
  elif [ -n "$version" ]; then
    found="$(command -v "$tool") é o $version"
  else
    found="$(command -v "$tool") não roda"
  fi
  echo "setup: é preciso o $tool $least ou mais novo (pacote Debian $package); $found" >&2
  exit 1
done

# The interface fonts, from the Debian and npm packages above.
bash assets/fonts/install.sh

# Test corpora and the MCP client from the npm registry, at the versions of the lock file.
if [ "$mode" = test ] && { [ ! -f tests/node_modules/.installed ] ||
   [ tests/package.json -nt tests/node_modules/.installed ] ||
   [ tests/package-lock.json -nt tests/node_modules/.installed ]; }; then
  (cd tests && npm ci --no-audit --no-fund --silent && touch node_modules/.installed)
fi
