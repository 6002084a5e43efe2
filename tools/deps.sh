#!/bin/sh
# Installs what building and testing Lastquip needs, when it is missing.
set -e
need=""
# clang and its runtime libraries (libFuzzer among them) build the fuzz
# targets of tools/fuzz.sh; telnet, man-db and dpkg-dev serve the tests of
# the real client, the manual pages and the package; strace counts the
# benchmarks' calls on the line; libssl-dev gives the league its HMAC, and
# binkd is the mailer of the league's tests.
for pkg in chromium libpng-dev cmake g++ make libncurses-dev libgtest-dev tmux clang libclang-rt-dev \
           telnet man-db dpkg-dev strace libssl-dev binkd; do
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
