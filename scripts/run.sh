#!/usr/bin/env bash
# Builds Tavrin and starts it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
scripts/setup.sh
scripts/build.sh
exec build/bin/tavrin "$@"
