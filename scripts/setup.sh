#!/bin/sh
# Installs what is missing on a fresh Debian machine: what building and
# running the mailbox need, and with --test also what the tests and the
# benchmarks need.
#   scripts/setup.sh            for ./run.sh: cmake, g++, make
#   scripts/setup.sh --test     for ./test.sh: those and the test tools
set -e
need=""
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v g++ >/dev/null 2>&1 || need="$need g++"
command -v make >/dev/null 2>&1 || need="$need make"
if [ "$1" = "--test" ]; then
  [ -f /usr/include/gtest/gtest.h ] || need="$need libgtest-dev"
  [ -f /usr/include/benchmark/benchmark.h ] || need="$need libbenchmark-dev"
  command -v python3 >/dev/null 2>&1 || need="$need python3"
  command -v tmux >/dev/null 2>&1 || need="$need tmux"
  # The end-to-end tests: the clients users try the box with, socket states
  # (ss), time zones, and Debian's fbb as a real FBB-protocol partner mailbox
  # (run only by the tests, on loopback).
  command -v telnet >/dev/null 2>&1 || need="$need telnet"
  command -v nc >/dev/null 2>&1 || need="$need netcat-openbsd"
  command -v ss >/dev/null 2>&1 || need="$need iproute2"
  [ -f /usr/share/zoneinfo/Europe/Berlin ] || need="$need tzdata"
  [ -x /usr/sbin/xfbbd ] || need="$need fbb"
elif [ -n "$1" ]; then
  echo "usage: scripts/setup.sh [--test]" >&2
  exit 2
fi
if [ -n "$need" ]; then
  SUDO=""
  [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y $need
fi
