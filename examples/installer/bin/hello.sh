#!/bin/sh
# Installed by the ovrin demo installer.
here=$(cd "$(dirname "$0")/.." && pwd)
echo "hello from $here"
