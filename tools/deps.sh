#!/bin/sh
# Installs what building and testing Lastquip needs, when it is missing.
set -e
need=""
for pkg in cmake g++ make libncurses-dev libgtest-dev tmux telnet; do
    dpkg -s "$pkg" >/dev/null 2>&1 || need="$need $pkg"
done
[ -z "$need" ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "Lastquip needs these packages:$need" >&2
    echo "Install them as root: apt-get install$need" >&2
    exit 1
fi
echo "Installing:$need"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
