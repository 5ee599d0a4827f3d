#!/usr/bin/env bash
# Builds, runs the rendered interface tests (ctest -L screens) and writes index.html beside the pictures:
# one row per picture name, light and dark side by side. Prints the folder; exits non-zero when a
# rendered test fails (the pictures of the passing ones are still written).
set -uo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${QUILL_BUILD_DIR:-$root/build}"
shots="${QUILL_SCREENSHOT_DIR:-$build/screenshots}"
export QUILL_SCREENSHOT_DIR="$shots"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release || exit 1
fi
nice cmake --build "$build" -j3 || exit 1

status=0
(cd "$build" && bash "$root/scripts/with-secret-service.sh" ctest --output-on-failure -j3 -L screens) || status=1

mkdir -p "$shots"
for folder in "$shots"/*/; do
  [ -d "$folder" ] || continue
  label="$(basename "$folder")"
  index="$folder/index.html"
  {
    echo "<!doctype html><meta charset=utf-8><title>$label</title>"
    echo "<style>body{font-family:sans-serif;background:#888}td{padding:8px;vertical-align:top}img{max-width:760px}</style>"
    echo "<h1>$label</h1><table><tr><th>name</th><th>light</th><th>dark</th></tr>"
    for name in $(cd "$folder" && ls -1 *.png 2>/dev/null | sed -E 's/-(light|dark)\.png$//' | sort -u); do
      echo "<tr><td>$name</td>"
      for theme in light dark; do
        if [ -f "$folder/$name-$theme.png" ]; then
          echo "<td><img src=\"$name-$theme.png\" alt=\"$name $theme\"></td>"
        else
          echo "<td>missing</td>"
        fi
      done
      echo "</tr>"
    done
    echo "</table>"
  } > "$index"
done

echo "$shots"
exit $status
