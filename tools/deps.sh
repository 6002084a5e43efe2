#!/bin/sh
# Installs what Lastquip needs, when it is missing:
#
#     sh tools/deps.sh            what building and running the door needs
#     sh tools/deps.sh --tests    that, and what the tests, benchmarks and
#                                 fuzzing need too
#
# Building needs a C++ compiler, CMake, ncurses and libsodium (the league
# wall's signatures and HMAC, linked from its archive), and LLVM's linker
# lld, which lays the door out in the order its sessions run (without it the
# door links, a little slower to start). The tests also use
# GoogleTest; tmux and telnet drive real terminals and clients; man-db and
# dpkg-dev check the manual pages and the package; chromium and libpng-dev
# render and read the wall's web page; binkd is the league's mailer, and
# faketime sets a board's clock ahead for lqwall;
# systemd's systemd-socket-activate starts lquip-inetd as a socket unit
# would; clang and its runtime (libFuzzer) build the fuzz targets; strace
# counts the benchmarks' calls on the line and sees what a session starts;
# python3-pyte plays a caller's terminal (UTF-8 or CP437) for the
# character-set tests; libssl-dev is the crypto library the league's
# benchmark compares libsodium with.
set -e
need=""
packages="cmake g++ make libncurses-dev libsodium-dev lld"
if [ "$1" = "--tests" ]; then
    packages="$packages libgtest-dev tmux telnet man-db dpkg-dev chromium libpng-dev binkd
              faketime clang libclang-rt-dev strace systemd python3-pyte libssl-dev"
fi
for pkg in $packages; do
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
