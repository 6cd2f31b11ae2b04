#!/usr/bin/env bash
# Runs the i386 test suite under valgrind memcheck: every test program of build/i386 (built here
# when needed) as one ctest test, in parallel. A test fails on any invalid access or use of
# undefined memory and on any definitely lost block (--error-exitcode, leaks of the definite
# kind count as errors). valgrind keeps its hands off the project's counting operator new and
# delete (--soname-synonyms=somalloc=nouserintercepts), so the tests that read the allocation
# counters see the counts they expect; only the C library's malloc family is replaced.
# scripts/valgrind-memcheck.supp holds the suppressions (one deliberate huge realloc).
#
#   scripts/test-memcheck.sh            # everything
#   scripts/test-memcheck.sh -L formats # ctest options pass through
#
# Left out:
#   - programs that are not built test programs (the shell scripts of shutdown/ and
#     tools/gux-host/);
#   - the soak (plugin_soak_test: a million deliveries, ten seconds as it is and the better part
#     of ten minutes under memcheck; the asan leg runs it);
#   - the grown fuzz corpora (grown/ of each fuzz/corpus archive): the replay programs read only
#     their seeds here, the asan leg and the fuzz smoke run read the rest;
#   - three test cases that measure real time or console buffering, which memcheck's slowness
#     changes (a timer's delay is short by its handler's run time, 5 ms here instead of
#     microseconds; the standard-output flush test sees nothing flushed); they report no memory
#     error, only their own expectation: Timers.TicksComeOneIntervalApartUnderTheirLabel,
#     ShutdownPlugin.StartSubscribesTheMessageAndBothSwitchesThenStartsItsTimer,
#     LogTargetTest.StdOutFlushesAfterEachLineOnlyWhenTheSwitchIsOne.
# Logs: ctest's output; rerun one program with the command from
# build/memcheck/CTestTestfile.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${BROX_JOBS:-$(nproc)}
root=$PWD

cmake --preset i386 >/dev/null
cmake --build --preset i386 -j "$jobs"
ctest --test-dir build/i386 --show-only=json-v1 >build/i386/tests.json
valgrind=(valgrind --tool=memcheck -q --soname-synonyms=somalloc=nouserintercepts
  --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite
  --show-leak-kinds=definite --num-callers=30
  "--suppressions=$root/scripts/valgrind-memcheck.supp")
cmake "-DTESTS_JSON=$root/build/i386/tests.json" "-DOUTPUT=$root/build/memcheck" \
  "-DVALGRIND=$(IFS=';'; echo "${valgrind[*]}")" "-DEXCLUDE=^plugin_soak_test$" \
  "-DDROP_ARGUMENTS=/fuzz/corpus/[^/]+/grown$" -P scripts/memcheck-tests.cmake
GTEST_FILTER="-Timers.TicksComeOneIntervalApartUnderTheirLabel:$(
  )ShutdownPlugin.StartSubscribesTheMessageAndBothSwitchesThenStartsItsTimer:$(
  )LogTargetTest.StdOutFlushesAfterEachLineOnlyWhenTheSwitchIsOne" \
  ctest --test-dir build/memcheck -j "$jobs" --output-on-failure "$@"
