#!/usr/bin/env bash
# Fails on code that the checked-in .clang-format would change, or in which
# the checked-in .clang-tidy finds anything (Debian's clang-format and
# clang-tidy-14). The tidy run reads the test build's compile commands, so it
# configures that build first. The Windows platform file is left to its own
# build: this machine has no Windows headers for clang-tidy to read it with.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
cmake --preset test >/dev/null
git ls-files 'src/*.cpp' | grep -v '_win32\.cpp$' |
  xargs -P "$(nproc)" -n 2 clang-tidy-14 -p build/test --quiet --extra-arg=-Wno-unknown-warning-option 2>/dev/null
echo "format and tidy: clean"
