#!/usr/bin/env bash
# Checks that no folder of the project includes a header of a folder above it.
# The rules are the include table of docs/HACKING.md ("The layers"),
# read from there so that the guide and the check cannot drift apart. Each
# #include "..." (and #include <...> naming a header of the tree) is resolved
# as the compiler would: beside the including file first, then from the
# project's include roots. A header of the file's own folder is always
# allowed; one of another folder only when the table's row for the file's
# folder names it. The table's "Allowed for now" list names single includes
# that break the rule today; each must still occur, so the list only shrinks.
#
# Usage: scripts/check_includes.sh [source-dir]   (exit status 1 on any breach)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
guide=$root/docs/HACKING.md
[ -f "$guide" ] || { echo "check_includes: $guide is missing" >&2; exit 1; }
cd "$root"

# Every C and C++ file of the tree: git's list (untracked files too, build
# folders and other ignored ones not), or without git all but build folders.
list_sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files --cached --others --exclude-standard
  else
    find . \( -name '.git' -o -name 'build*' \) -prune -o -type f -print | sed 's|^\./||'
  fi
}
files=$(mktemp)
trap 'rm -f "$files" "$files.live"' EXIT
list_sources | grep -E '\.(c|cc|cpp|h|hpp|inc)$' | sort -u >"$files"
# A file that git still lists but is deleted in the work tree is gone.
while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done <"$files" >"$files.live"
mv "$files.live" "$files"
[ -s "$files" ] || { echo "check_includes: no C or C++ file found under $root" >&2; exit 1; }
mapfile -t sources <"$files"

# Pass 1 reads the guide's tables and the list of files; pass 2 every source.
awk -v guide="$guide" -v listfile="$files" '
function trim(s) { gsub(/^[ \t`]+|[ \t`]+$/, "", s); return s }
function folder_of(path,   i) { i = index(path, "/"); return i ? substr(path, 1, i - 1) : "(top)" }
# a/b/../c -> a/c; ./a -> a
function normal(path,   n, parts, out, k, i) {
  n = split(path, parts, "/"); k = 0
  for (i = 1; i <= n; i++) {
    if (parts[i] == "" || parts[i] == ".") continue
    if (parts[i] == "..") { if (k > 0) k--; continue }
    out[++k] = parts[i]
  }
  path = ""
  for (i = 1; i <= k; i++) path = path (i > 1 ? "/" : "") out[i]
  return path
}
function dirname(path,   i) { for (i = length(path); i > 0; i--) if (substr(path, i, 1) == "/") return substr(path, 1, i - 1); return "" }
# The include roots the build gives: the project folder, tools/ (the
# simulator library), tests/ (the test programs).
function resolve(from, name, quoted,   c) {
  if (quoted) { c = normal(dirname(from) "/" name); if (c in exists) return c }
  c = normal(name);           if (c in exists) return c
  c = normal("tools/" name);  if (c in exists) return c
  c = normal("tests/" name);  if (c in exists) return c
  return ""
}
# Made by the build, not in the tree.
function generated(name) { return name == "tolmir_version.h" || name ~ /\.moc$/ || name ~ /(^|\/)moc_[^\/]*\.cpp$/ }
function fail(msg) { print msg > "/dev/stderr"; failures++ }
BEGIN {
  # The guide: rows of the include table and of the list of exceptions,
  # each between its markers.
  while ((getline line < guide) > 0) {
    if (line ~ /<!-- include-table: begin/) { mode = "table"; continue }
    if (line ~ /<!-- include-exceptions: begin/) { mode = "except"; continue }
    if (line ~ /<!-- include-(table|exceptions): end/) { mode = ""; continue }
    if (mode == "" || line !~ /^\|/ || line ~ /^\|[ \t:-]*\|/) continue
    n = split(line, cell, "|")
    a = trim(cell[2]); b = trim(cell[3])
    if (a == "Folder" || a == "File") continue # the header row
    if (mode == "table") {
      sub(/\/$/, "", a)
      if (a in rows) fail(guide ": the folder " a "/ has two rows")
      rows[a] = 1; row_count++
      m = split(b, allowed, /[ ,]+/)
      for (i = 1; i <= m; i++) {
        t = trim(allowed[i]); sub(/\/$/, "", t)
        if (t == "" || t == "-" || t == "—" || t == "nothing") continue
        may[a, t] = 1; edges[a] = edges[a] " " t
        said[a] = said[a] " " t (t == "*" ? "" : "/")
      }
    } else {
      exception[a " " b] = 1
      exception_line[a " " b] = a " includes " b
    }
  }
  if (!row_count) { fail(guide ": no include table between its markers"); exit 1 }
  # Each folder a row names exists as a row, and the rules have no cycle:
  # otherwise two folders could include each other and the layers would not
  # be layers.
  for (a in rows) {
    m = split(edges[a], e, " ")
    for (i = 1; i <= m; i++)
      if (e[i] != "*" && !(e[i] in rows)) fail(guide ": the row of " a "/ names " e[i] "/, which has no row")
  }
  for (a in rows) left[a] = 1
  do {
    removed = 0
    for (a in left) {
      blocked = 0; m = split(edges[a], e, " ")
      for (i = 1; i <= m; i++) if (e[i] in left && e[i] != a) blocked = 1
      if (!blocked) { delete left[a]; removed = 1 }
    }
  } while (removed)
  # What is left is a circle and the folders above it; those that no folder
  # left depends on are above it.
  do {
    removed = 0
    for (a in left) {
      needed = 0
      for (b in left) { m = split(edges[b], e, " "); for (i = 1; i <= m; i++) if (e[i] == a && b != a) needed = 1 }
      if (!needed) { delete left[a]; removed = 1 }
    }
  } while (removed)
  cycle = ""
  for (a in left) cycle = cycle " " a "/"
  if (cycle != "") fail(guide ": the include table goes round in a circle among" cycle)

  while ((getline f < listfile) > 0) exists[f] = 1
}
FNR == 1 { file = FILENAME; sub(/^\.\//, "", file); dir_folder = folder_of(file); checked++
  if (!(dir_folder in rows) && !(dir_folder in unknown)) {
    unknown[dir_folder] = 1
    fail(file ": the folder " dir_folder "/ has no row in the include table of docs/HACKING.md")
  }
}
/^[ \t]*#[ \t]*include[ \t]*["<]/ && (dir_folder in rows) {
  s = $0; sub(/^[ \t]*#[ \t]*include[ \t]*/, "", s)
  quoted = substr(s, 1, 1) == "\""
  close_char = quoted ? "\"" : ">"
  s = substr(s, 2); end = index(s, close_char)
  if (!end) next
  name = substr(s, 1, end - 1)
  target = resolve(file, name, quoted)
  if (target == "") {
    if (quoted && !generated(name)) fail(file ":" FNR ": #include \"" name "\" is no file of the tree (a header the build makes belongs in generated() of scripts/check_includes.sh)")
    next
  }
  includes++
  to = folder_of(target)
  if (to == dir_folder || (dir_folder, "*") in may || (dir_folder, to) in may) next
  key = file " " target
  if (key in exception) { used[key] = 1; allowed_now = allowed_now "\n  " file ":" FNR ": " target; next }
  fail(file ":" FNR ": #include \"" name "\" (" target "): " dir_folder "/ may not include " to "/ (" dir_folder "/ may include:" (said[dir_folder] == "" ? " nothing of the project" : said[dir_folder]) ")")
}
END {
  for (key in exception)
    if (!(key in used)) fail(guide ": \"Allowed for now\" says " exception_line[key] ", which no longer occurs: remove the line")
  if (allowed_now != "") print "check_includes: allowed for now (docs/HACKING.md, \"Allowed for now\"):" allowed_now
  if (failures) { printf "check_includes: %d problem(s) in %d files\n", failures, checked > "/dev/stderr"; exit 1 }
  printf "check_includes: %d includes of the project'"'"'s own headers in %d files keep to the layers\n", includes, checked
}
' "${sources[@]}"
