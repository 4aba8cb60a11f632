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

mapfile -t wanted < <(awk -v want="^($sections)\$" '
  /^\[.*\]$/ { section = substr($0, 2, length($0) - 2); next }
  /^[ \t]*(#|$)/ { next }
  section ~ want { print $1 }' scripts/packages.txt)
missing=()
for p in "${wanted[@]}"; do
  # A Node.js that came with the machine (not from Debian) conflicts with Debian's packages.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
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

# The tests' node scripts need Node.js 18 or later (Debian 12's); a node of the machine's own
# is used as it is.
if [ "$mode" = test ]; then
  major=$(node -p 'process.versions.node.split(".")[0]')
  if [ "$major" -lt 18 ]; then
    echo "setup: os testes pedem o Node.js 18 ou mais novo; $(command -v node) é o $major" >&2
    exit 1
  fi
fi

# The interface fonts, from the Debian and npm packages above.
bash assets/fonts/install.sh

# Test corpora and the MCP client from the npm registry, at the versions of the lock file.
if [ "$mode" = test ] && { [ ! -f tests/node_modules/.installed ] ||
   [ tests/package.json -nt tests/node_modules/.installed ] ||
   [ tests/package-lock.json -nt tests/node_modules/.installed ]; }; then
  (cd tests && npm ci --no-audit --no-fund --silent && touch node_modules/.installed)
fi
