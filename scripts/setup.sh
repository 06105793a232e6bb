#!/usr/bin/env bash
# One command on a fresh Debian 12 machine: installs what is needed, builds
# everything and runs the program's main job on the built-in demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/build.sh"
"$top/scripts/demo.sh"
