#!/usr/bin/env bash
# Installs what is missing, checks that the includes between the folders of src/app/apply run one
# way, then checks every configuration a user or packager builds, each with warnings as errors:
#   1. the default configuration with g++ (no sanitizers), its fast tests;
#   2. every test under AddressSanitizer and UndefinedBehaviorSanitizer, the slow ones included;
#   3. the pairing service's tests under ThreadSanitizer;
#   4. the web interface's checks, both browser suites included (the one that drives the real
#      program uses the test host of the default configuration);
#   5. the fuzz targets with clang's libFuzzer, each for a short time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

# The apply folders' includes, their tests' too, run one way (names/ <- run/ <- recovery/): a
# cycle or an include the other way fails here, a second before anything is built.
python3 scripts/folder-graph.py --order=names,run,recovery src/app/apply

jobs=$(nproc)
fuzz_seconds=${BRISVALE_FUZZ_SECONDS:-10}

# The configuration a plain `cmake -S . -B build` gives; the optimiser's extra warnings only
# appear here. Its slow tests run once, in the sanitizer build below.
cmake -S . -B build/default -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DBRISVALE_WERROR=ON
cmake --build build/default -j "$jobs"
ctest --test-dir build/default --output-on-failure -j "$jobs" --timeout 600 -LE slow

cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISVALE_SANITIZE=ON -DBRISVALE_TESTS=ON \
  -DBRISVALE_WERROR=ON
cmake --build build/test -j "$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/test --output-on-failure -j "$jobs" --timeout 600

# The pairing service is where threads meet (the asynchronous runtime, its blocking jobs, the
# media streams); its tests alone run under ThreadSanitizer, which keeps this stage to minutes.
# Address randomisation is off for the build (its test discovery runs the tests) and the run:
# g++ 12's ThreadSanitizer refuses the memory layout of kernels that randomise more address bits.
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRISVALE_SANITIZE=thread -DBRISVALE_TESTS=ON \
  -DBRISVALE_WERROR=ON
setarch "$(uname -m)" -R cmake --build build/tsan -j "$jobs" --target brisvale_pairing_tests
# The tests run in one process: the sanitizer starts a thread of its own along with the first
# thread a test makes, which the tests' check for threads left behind would count in a fresh one.
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions="$PWD/scripts/tsan-suppressions.txt" \
  setarch "$(uname -m)" -R timeout 1800 build/tsan/packages/pairing-core/brisvale_pairing_tests

# The web interface: type check, component tests, build, then browser tests against the build.
bash scripts/test-ui.sh

# Coverage-guided fuzzing needs clang's libFuzzer; the targets reuse the same sources.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DBRISVALE_TESTS=OFF -DBRISVALE_FUZZ=ON -DBRISVALE_FUZZ_SECONDS="$fuzz_seconds" -DBRISVALE_WERROR=ON
cmake --build build/fuzz -j "$jobs"
if [ -n "$(ctest --test-dir build/fuzz -N | grep 'fuzz\.')" ]; then
  ctest --test-dir build/fuzz --output-on-failure -j "$jobs" --timeout 600
fi
