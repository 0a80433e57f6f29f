#!/usr/bin/env bash
# Runs the screenshot program into a temporary folder and checks that every picture the README
# shows was written as a PNG.
set -euo pipefail
program=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$program" "$out"

readme=$(dirname "$0")/../../README.md
pictures=(main-rf main-ic main-extended main-monitor comportset eemain ic-sle4442 popoptionform
  trace-histogram trace-timeline)
for name in "${pictures[@]}"; do
  file=$out/$name.png
  [[ -s $file ]] || { echo "screenshots: $name.png not written" >&2; exit 1; }
  [[ $(head -c 8 "$file" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    { echo "screenshots: $name.png is not a PNG" >&2; exit 1; }
  grep -q "docs/$name.png" "$readme" || { echo "screenshots: README does not show $name.png" >&2; exit 1; }
done
echo "screenshots: ${#pictures[@]} pictures"
