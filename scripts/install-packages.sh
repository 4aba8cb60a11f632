#!/usr/bin/env bash
# Installs the Debian packages named on the command line; run as root (scripts/setup.sh runs it
# through sudo). Some packages enable and start a system service of their own (nginx-light, a
# test peer, serves port 80): the tests start their own servers on free ports, so whatever the
# installation enabled that was not enabled before is disabled and stopped again. Services the
# machine already had enabled are left alone.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "install-packages: rode como root" >&2
  exit 1
fi
[ $# -gt 0 ] || exit 0

systemd=0
[ -d /run/systemd/system ] && systemd=1

# Enabled units under systemd; otherwise the init scripts started in a multi-user runlevel.
enabled() {
  if [ $systemd = 1 ]; then
    systemctl list-unit-files --state=enabled --no-legend --plain | awk '{print $1}'
  else
    find /etc/rc[2-5].d -name 'S[0-9][0-9]*' 2>/dev/null | sed 's|.*/S[0-9][0-9]||'
  fi | sort -u
}

# What may be running already and must not be stopped: active units, or the init scripts present.
present() {
  if [ $systemd = 1 ]; then
    systemctl list-units --state=active --all --no-legend --plain | awk '{print $1}'
  else
    ls /etc/init.d
  fi | sort -u
}

enabled_before=$(enabled)
present_before=$(present)

# Nothing may start while the packages are configured; an existing policy is the machine's own.
# The trap is in place before the policy is written, so that no exit leaves it behind.
made_policy=0
trap 'if [ $made_policy = 1 ]; then rm -f /usr/sbin/policy-rc.d; fi' EXIT
if [ ! -e /usr/sbin/policy-rc.d ]; then
  made_policy=1
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q "$@"

for unit in $(comm -13 <(echo "$enabled_before") <(enabled)); do
  echo "install-packages: o serviço $unit, ativado pela instalação, foi desativado"
  stop=1
  grep -qxF "$unit" <<<"$present_before" && stop=0
  if [ $systemd = 1 ]; then
    if [ $stop = 1 ]; then systemctl disable --now "$unit"; else systemctl disable "$unit"; fi
  else
    if [ $stop = 1 ]; then "/etc/init.d/$unit" stop >/dev/null 2>&1 || true; fi
    # Its start links become stop links. Removed, they would come back as start links at
    # the next upgrade, whose configure step makes the default links of a script with none.
    update-rc.d "$unit" disable >/dev/null
  fi
done
