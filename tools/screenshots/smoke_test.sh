#!/usr/bin/env bash
# Runs the screenshot program into a temporary folder and checks that each picture was written as
# a PNG and that the README or a page of docs/ shows it.
set -euo pipefail
program=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$program" "$out"

source=$(dirname "$0")/../..
pages=("$source/README.md" "$source"/docs/*.md "$source"/docs/manual/*.md)
pictures=(main-rf main-ic main-extended main-monitor comportset eemain ic-sle4442 popoptionform
  trace-histogram trace-timeline fleet-overview service-report rack help)
for name in "${pictures[@]}"; do
  file=$out/$name.png
  [[ -s $file ]] || { echo "screenshots: $name.png not written" >&2; exit 1; }
  [[ $(head -c 8 "$file" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    { echo "screenshots: $name.png is not a PNG" >&2; exit 1; }
  grep -qE "[(/]$name\.png\)" "${pages[@]}" ||
    { echo "screenshots: no page of the documentation shows $name.png" >&2; exit 1; }
done
echo "screenshots: ${#pictures[@]} pictures"
