#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Extra arguments go to ctest (e.g. -L storage).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh
cd build
# Inside a private session bus with its own keyring: the credential store is tested against a real Secret Service.
bash ../scripts/with-secret-service.sh ctest --output-on-failure -j"$(nproc)" "$@"
