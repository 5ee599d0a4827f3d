#!/usr/bin/env bash
# Installs what is missing, builds and starts Quillmere.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh --target quillmere
exec ./build/QuillmereApp/quillmere "$@"
