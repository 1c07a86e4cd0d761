#!/usr/bin/env bash
# Builds a sanitizer configuration and runs the tests labelled `sanitizer`
# in it, each in a folder of its own beside build/ (README: Sanitizer builds):
#   bash scripts/sanitizers.sh address   # AddressSanitizer and UBSan, build-asan/
#   bash scripts/sanitizers.sh thread    # ThreadSanitizer, build-tsan/
# The commands below are the README's, word for word (tests/sanitizers checks
# that they stay so). CMAKE_BUILD_PARALLEL_LEVEL sets the build's job count.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
address)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_BUILD_BENCHMARKS=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer" \
      -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
    cmake --build build-asan --target test_metadata metadata_processor_child test_platform
    ctest --test-dir build-asan -L sanitizer
    ;;
thread)
    cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORVEL_BUILD_BENCHMARKS=OFF \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
    cmake --build build-tsan --target test_metadata metadata_processor_child test_platform
    ctest --test-dir build-tsan -L sanitizer
    ;;
*)
    echo "usage: $0 address|thread" >&2
    exit 2
    ;;
esac
