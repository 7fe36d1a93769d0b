#!/usr/bin/env bash
# Line and branch coverage of src/ over the unit and end-to-end suites run
# together: builds and runs the coverage preset, then sums up with lcov
# (Debian's lcov). Branches the compiler adds for exceptions are left out.
# The counters' own complaints on the error stream (a run as another user, or
# under a file size limit, cannot write them) are left out of what the tests
# compare, in this build alone (MAPSHUFFLE_COVERAGE).
set -euo pipefail
cd "$(dirname "$0")/.."
find build/coverage -name '*.gcda' -delete 2>/dev/null || true
cmake --workflow --preset coverage >/dev/null
rc=(--rc lcov_branch_coverage=1 --rc geninfo_no_exception_branch=1)
lcov --quiet --capture --directory build/coverage "${rc[@]}" --output-file build/coverage/all.info
lcov --quiet --extract build/coverage/all.info "$PWD/src/*" "${rc[@]}" --output-file build/coverage/src.info
lcov --list build/coverage/src.info "${rc[@]}"
