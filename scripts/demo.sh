#!/usr/bin/env bash
# Shows what the built programs do on the built-in demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
app="$top/build/Velkora.app/Contents"
"$app/MacOS/Velkora" --version
"$app/Resources/VelkoraInstallHelper.app/Contents/MacOS/VelkoraInstallHelper" --version
"$app/Resources/velkora_install" --version
"$app/Resources/velkora_client" --version
