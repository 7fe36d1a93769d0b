#!/usr/bin/env bash
# The version is one fact: project(VERSION) in CMakeLists.txt, which the
# packages, the archives' names and the manual page take. The changelog's
# top entry must name the same version.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$(sed -n 's/^project(mapshuffle VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
changelog=$(sed -n '1s/^mapshuffle (\([^)]*\)).*/\1/p' packaging/changelog)
if [ -z "$project" ] || [ "$project" != "$changelog" ]; then
  echo "the project's version '$project' and the changelog's top entry '$changelog' disagree" >&2
  exit 1
fi
echo "version: $project"
