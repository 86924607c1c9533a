#!/usr/bin/env bash
# scripts/check-own-files against a build folder laid out as CMake lays one
# out, its objects compiled here from small sources of a scratch tree: calls
# of files by name in every spelling the check must see, and calls it must let
# be. Each case says what it expects and the check's output when it fails.
# Usage: check_own_files_test.sh SOURCE_DIR CXX
set -euo pipefail
source_dir=$1
cxx=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/tree
build=$tree/build
failures=0

fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# A source of the scratch tree, with the headers its planted calls need.
plant() {
  mkdir -p "$(dirname "$tree/$1")"
  {
    printf '#include <%s>\n' fcntl.h sys/stat.h unistd.h cstdio cstdlib
    [[ "$2" != *std::* ]] || printf '#include <%s>\n' filesystem fstream string
    printf '%s\n' "$2"
  } >"$tree/$1"
}

# Every source of src/ compiled to where CMake puts its object:
# CMakeFiles/lkl_<folder>.dir/src/<folder>/<file>.o
build_tree() {
  rm -rf "$build"
  mkdir -p "$build"
  echo "CMAKE_HOME_DIRECTORY:INTERNAL=$tree" >"$build/CMakeCache.txt"
  local source
  while IFS= read -r source; do
    local relative=${source#"$tree"/}
    local folder=${relative#src/}
    folder=${folder%%/*}
    local object=$build/CMakeFiles/lkl_$folder.dir/$relative.o
    mkdir -p "$(dirname "$object")"
    echo "$cxx -std=c++20 $* -I$tree/src -c $source -o $object"
  done < <(find "$tree/src" -name '*.cpp') | xargs -P 4 -I{} sh -c '{}'
}

check() {
  status=0
  output=$(cd "$scratch" && bash "$tree/scripts/check-own-files" "$build" 2>&1) || status=$?
}

expect_failure_naming() {
  local what=$1
  shift
  if ((status == 0)); then
    fail "$what: the check passed"
  fi
  local line
  for line in "$@"; do
    grep -qF -- "$line" <<<"$output" || fail "$what: no line names '$line'"
  done
}

expect_pass() {
  ((status == 0)) || fail "$1: the check failed"
}

# A line "<source>: <call>: called outside the door…", or "<source>: <call>
# (as <symbols>): …" where the object calls it by other symbols too.
expect_named() {
  local what=$1
  shift
  if ((status == 0)); then
    fail "$what: the check passed"
  fi
  local entry line found
  for entry in "$@"; do
    found=0
    while IFS= read -r line; do
      if [[ "$line" == "$entry: called outside the door"* || "$line" == "$entry (as "* ]]; then
        found=1
      fi
    done <<<"$output"
    ((found)) || fail "$what: '$entry' not named"
  done
}

show_output() {
  local line
  while IFS= read -r line; do
    echo "    | $line"
  done <<<"$output"
}

mkdir -p "$tree/scripts"
cp "$source_dir/scripts/check-own-files" "$tree/scripts/"

# Calls outside the door: the source, the call as the check names it, the code.
sources=()
names=()
codes=()
row() {
  sources+=("$1")
  names+=("$2")
  codes+=("$3")
}
row src/app/bare_open.cpp open 'int f(const char* p) { return open(p, 0); }'
row src/sync/make_folder.cpp mkdir 'int f(const char* p) { return ::mkdir(p, 0700); }'
row src/java/link_name.cpp symlink 'int f(const char* a, const char* b) { return ::symlink(a, b); }'
row src/update/move.cpp std::filesystem::rename \
  'void f(const std::filesystem::path& a, const std::filesystem::path& b) { std::filesystem::rename(a, b); }'
row src/api/write_text.cpp std::ofstream \
  'void f(const std::filesystem::path& p) { std::ofstream out(p); out << "x"; }'
row src/app/open_flags.cpp open 'int f(const char* p, int flags) { return ::open(p, flags); }'
row src/core/replace.cpp rename 'int f(const char* a, const char* b) { return std::rename(a, b); }'
row src/core/drop.cpp unlinkat 'int f(int folder, const char* p) { return ::unlinkat(folder, p, 0); }'
row src/core/cut.cpp truncate 'int f(const char* p) { return ::truncate(p, 0); }'
row src/core/c_file.cpp fopen 'std::FILE* f(const char* p) { return std::fopen(p, "r"); }'
row src/core/scratch.cpp mkostemp 'int f(char* name) { return ::mkostemp(name, O_CLOEXEC); }'
row src/core/clear.cpp std::filesystem::remove_all \
  'void f(const std::filesystem::path& p) { std::error_code e; std::filesystem::remove_all(p, e); }'
row src/core/folders.cpp std::filesystem::create_directories \
  'bool f(const std::filesystem::path& p) { return std::filesystem::create_directories(p); }'
row src/core/read_text.cpp std::ifstream \
  'std::string f(const std::string& p) { std::ifstream in(p); std::string s; in >> s; return s; }'
row src/core/buffer.cpp std::filebuf::open \
  'bool f(const char* p) { std::filebuf b; return b.open(p, std::ios::in) != nullptr; }'
# An inline function of a header counts against the source that includes it.
row src/app/uses_inline.cpp creat '#include "core/inline_creat.h"
int f(const char* p) { return make_file(p); }'
mkdir -p "$tree/src/core"
printf '#pragma once\n#include <fcntl.h>\ninline int make_file(const char* p) { return ::creat(p, 0600); }\n' \
  >"$tree/src/core/inline_creat.h"
for i in "${!sources[@]}"; do
  plant "${sources[$i]}" "${codes[$i]}"
done
# Nothing of these opens, makes or removes a file by name; nor does the door
# count, whatever it calls.
plant src/app/quiet.cpp 'namespace lkl { int open(int folder); int rename(); }
int f(const char* p) { struct stat s {}; return ::stat(p, &s) + ::close(0) + lkl::open(1) + lkl::rename(); }
bool g(const std::filesystem::path& p) { return std::filesystem::status(p).type() == std::filesystem::file_type::regular; }
std::filesystem::path h(const std::filesystem::path& p) { return p.parent_path() / "x"; }'
plant src/core/own_file.cpp 'int f(const char* p) { std::ofstream out(p); return ::open(p, O_RDONLY) + ::unlink(p); }'
plant src/core/atomic_file.cpp 'int f(const char* a, const char* b, char* name) { return ::rename(a, b) + ::mkstemp(name); }'

listed=()
for i in "${!sources[@]}"; do
  listed+=("${sources[$i]}: ${names[$i]}")
done
: >"$tree/scripts/own-files.allow"

# Unoptimised, as the sanitized and debug builds are, and optimised as a
# distribution builds, whose _FORTIFY_SOURCE makes some calls those of the
# library's checked forms.
for flags in "-O0" "-O2 -D_FORTIFY_SOURCE=2"; do
  before=$failures
  read -r -a flag_list <<<"$flags"
  build_tree "${flag_list[@]}"
  check
  expect_named "calls outside the door, built with $flags" "${listed[@]}"
  for door in src/core/own_file.cpp src/core/atomic_file.cpp src/app/quiet.cpp; do
    if grep -q "^$door:" <<<"$output"; then
      fail "built with $flags: $door named, though it opens nothing outside the door"
    fi
  done
  # Where the compiler made open(p, flags) a call of __open_2, the report still
  # names open, which the allow-list lists.
  if nm -u "$build/CMakeFiles/lkl_app.dir/src/app/open_flags.cpp.o" | grep -q ' __open_2$'; then
    expect_failure_naming "built with $flags" "src/app/open_flags.cpp: open (as __open_2)"
  fi
  ((failures == before)) || show_output

  # Listed with a reason each, the same calls pass.
  for entry in "${listed[@]}"; do
    echo "$entry ## planted by the test"
  done >"$tree/scripts/own-files.allow"
  check
  expect_pass "every call listed, built with $flags"
  ((status == 0)) || show_output
  : >"$tree/scripts/own-files.allow"
done

# What the allow-list holds must be true and needed.
before=$failures
allow_cases=(
  "no object needs it any more: src/app/bare_open.cpp: unlink|src/app/bare_open.cpp: unlink ## not called there"
  "no object needs it any more: src/app/gone.cpp: open|src/app/gone.cpp: open ## a source that is gone"
  "no object needs it any more: src/core/own_file.cpp: open|src/core/own_file.cpp: open ## the door needs no entry"
  "not '<source>: <call> ## <why it stays>'|src/app/bare_open.cpp: open"
  "not '<source>: <call> ## <why it stays>'|src/app/bare_open.cpp: open ##  "
  "is none of the calls this check looks for|src/app/bare_open.cpp: ::open(p, 0) ## a text, not a call"
  "listed twice: src/app/bare_open.cpp: open|src/app/bare_open.cpp: open ## once more"
)
for allow_case in "${allow_cases[@]}"; do
  {
    for entry in "${listed[@]}"; do
      echo "$entry ## planted by the test"
    done
    echo "${allow_case#*|}"
  } >"$tree/scripts/own-files.allow"
  check
  expect_failure_naming "allow-list entry '${allow_case#*|}'" "${allow_case%%|*}"
done
((failures == before)) || show_output

# What was not built is not checked, and says so.
for entry in "${listed[@]}"; do
  echo "$entry ## planted by the test"
done >"$tree/scripts/own-files.allow"
before=$failures
plant src/app/not_built.cpp 'int f(const char* p) { return ::open(p, O_RDONLY); }'
check
expect_failure_naming "a source without an object" "src/app/not_built.cpp: no object in"
rm "$tree/src/app/not_built.cpp"
check
expect_pass "the source without an object gone"
touch -d '2000-01-01' "$build/CMakeFiles/lkl_sync.dir/src/sync/make_folder.cpp.o"
check
expect_failure_naming "a source changed since its object" "src/sync/make_folder.cpp: changed since its object"
find "$build" -name '*.o' -delete
check
expect_failure_naming "a build folder without objects" "no object built from src/ in"
echo "CMAKE_HOME_DIRECTORY:INTERNAL=$source_dir" >"$build/CMakeCache.txt"
check
expect_failure_naming "a build folder of another tree" "was configured from '$source_dir'"
rm "$build/CMakeCache.txt"
check
expect_failure_naming "a folder that is no build" "is no CMake build folder"
((failures == before)) || show_output

if ((failures)); then
  echo "$failures failed"
  exit 1
fi
echo "check-own-files: every planted call named, every listed one passed"
