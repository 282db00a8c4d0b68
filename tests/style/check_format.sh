#!/usr/bin/env bash
# Every C++ file of the tree as .clang-format lays it out: prints each file that clang-format would
# change, with its first difference, and fails when there is one.
#   check_format.sh SOURCE_DIR
set -u
root=${1:?usage: check_format.sh SOURCE_DIR}
formatter=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$formatter" ]; then
  echo "clang-format-14 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
cd "$root" || exit 1
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '/fixtures/')
else
  mapfile -t files < <(find src tests fuzz bench -name '*.cpp' -o -name '*.h' | grep -v '/fixtures/' | sort)
fi
existing=()
for file in "${files[@]}"; do [ -f "$file" ] && existing+=("$file"); done
# One run over every file is quick; only when it finds something is each file looked at for the report.
if "$formatter" --style=file --dry-run -Werror "${existing[@]}" >/dev/null 2>&1; then
  echo "${#files[@]} files looked at, 0 not formatted"
  exit 0
fi
bad=0
for file in "${files[@]}"; do
  [ -f "$file" ] || continue
  if ! "$formatter" --style=file --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "$file: not laid out as .clang-format says; first difference:"
    diff <("$formatter" --style=file "$file") "$file" | head -6 | sed 's/^/    /'
    bad=$((bad + 1))
  fi
done
echo "${#files[@]} files looked at, $bad not formatted"
[ "$bad" -eq 0 ]
