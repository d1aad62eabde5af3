#!/usr/bin/env bash
# The image path's kernel tested on its own, without Python:
# tests/kernel/kernel_test.cpp on every SIMD target this processor runs.
#   scripts/kernel_test.sh            native build and run
#   scripts/kernel_test.sh --aarch64  cross-built with Debian's aarch64 g++
#                                     and Highway, run under qemu-aarch64
#                                     (NEON and the SCALAR fallback)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
out="$VIROVED_ROOT/build/kernel-test"
mkdir -p "$out"
flags=(-std=c++20 -O2 -Wall -Wextra -Werror -ffp-contract=off -DHWY_SHARED_DEFINE -DHWY_WANT_AVX3_DL
  "-I$VIROVED_ROOT/src")
sources=("$VIROVED_ROOT/tests/kernel/kernel_test.cpp" "$VIROVED_ROOT/src/colour/kernel.cpp")
if [ "${1:-}" = "--aarch64" ]; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    viroved_as_root dpkg --add-architecture arm64
    viroved_as_root apt-get update -q
  fi
  VIROVED_DEBIAN_PACKAGES=(g++-aarch64-linux-gnu qemu-user libhwy-dev:arm64)
  viroved_system
  aarch64-linux-gnu-g++ "${flags[@]}" "${sources[@]}" -lhwy -o "$out/kernel_test-aarch64"
  exec qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/kernel_test-aarch64"
fi
viroved_system
g++ "${flags[@]}" "${sources[@]}" -lhwy -o "$out/kernel_test"
exec "$out/kernel_test"
