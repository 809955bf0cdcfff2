#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Proves tools/install-deps.sh's list on this machine's build: every file the build took from the system
# is resolved to its Debian package (dpkg -S), and that package must come with the list on a new Debian 12
# machine. Also fails when a listed package is not in the archive. Run after a full build.
# Usage: tools/check-deps.sh [build folder]   (default: build)
#
# The files come from the build itself:
#   named      what the project's build files and scripts ask for: the cache's find_file/find_program/
#              find_library results (fonts, programs), package config files, imported programs, libraries
#              linked by bare name (<build>/system-files.txt, written by cmake/TrivelleSystemFiles.cmake),
#              and the programs the scripts call (the list below)
#   reached    what the compiler read (every header, from the .d files), what the linker was given
#              (link.txt) and what the built binaries load (ldd), plus what the framework's package config
#              looked up for itself
# and the rule for a file's package is:
#   - a listed package, or a package every Debian system has (Essential, or Priority required), passes;
#   - a reached file passes when its package is installed with the list on a new machine: apt's own
#     resolution of the list against the archive, without recommends (the framework's dependencies, the
#     compiler's headers). The dependencies are resolved from the archive on every run, so a listed
#     package that stops pulling one in fails here at once, naming the file;
#   - a named file must be listed by its own package, except for two kinds of package apt installs with
#     the list: the toolchain (the packages build-essential pulls in: g++-12, binutils, libc6-dev, make;
#     naming these versioned packages would tie the list to one compiler release) and a package built
#     from the same source as a listed one (imagemagick-6.q16 for imagemagick, pkgconf for pkg-config).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build}
build=$(cd "$build" && pwd)

# The programs tools/*.sh and .ci/run call, besides the shell's builtins and the build's own programs.
script_programs=(
    cmake ctest cpack ccache
    xvfb-run Xvfb xauth import
    lv2ls lv2_validate sord_validate
    lintian dpkg dpkg-deb dpkg-query dpkg-parsechangelog apt-get apt-cache ldconfig ldd file readelf strings
    awk sed grep find xargs sort zcat md5sum realpath mktemp nproc od paste nice
)

fail=0
problem() {
    echo "check-deps: $*" >&2
    fail=1
}

manifest="$build/system-files.txt"
if [ ! -f "$manifest" ]; then
    echo "check-deps: $manifest is missing; configure the build first" >&2
    exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- The list, against the archive -----------------------------------------------------------------
tools/install-deps.sh --list | sort -u >"$work/listed"

# apt with an empty package database: what the archive holds and what a new machine would install.
: >"$work/empty-status"
apt_fresh=(-o "Dir::State::status=$work/empty-status" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=
    -o Debug::NoLocking=1)
if ! compgen -G "/var/lib/apt/lists/*_Packages*" >/dev/null; then
    echo "check-deps: apt has no package lists (run apt-get update); cannot check the list" >&2
    exit 2
fi
# Package and source of every listed package the archive has.
xargs -a "$work/listed" apt-cache "${apt_fresh[@]}" show --no-all-versions 2>/dev/null |
    awk '/^Package:/ { p = $2; s = $2 } /^Source:/ { s = $2 } /^$/ && p != "" { print p "\t" s; p = "" }
         END { if (p != "") print p "\t" s }' | sort -u >"$work/listed-archive"
while read -r package; do
    grep -q "^$package	" "$work/listed-archive" ||
        problem "tools/install-deps.sh lists $package, which is not a package in the archive (apt-cache show)"
done <"$work/listed"
cut -f2 "$work/listed-archive" | sort -u >"$work/listed-sources"

fresh_install() {
    local out
    if ! out=$(apt-get "${apt_fresh[@]}" -s --no-install-recommends install "$@" 2>&1); then
        echo "check-deps: apt cannot install the list on a new machine:" >&2
        printf '%s\n' "$out" >&2
        exit 1
    fi
    printf '%s\n' "$out" | awk '/^Inst / { sub(/:.*/, "", $2); print $2 }'
}
existing=$(cut -f1 "$work/listed-archive")
# shellcheck disable=SC2086
{ fresh_install $existing; cat "$work/listed"; } | sort -u >"$work/installed-with-list"
{ fresh_install build-essential; echo build-essential; } | sort -u >"$work/toolchain"

# --- The files -------------------------------------------------------------------------------------
files="$work/files" # kind <TAB> path <TAB> what
cp "$manifest" "$files"

for program in "${script_programs[@]}"; do
    if path=$(command -v "$program"); then
        printf 'named\t%s\tprogram %s, called by the scripts\n' "$path" "$program" >>"$files"
    else
        problem "$program, which the scripts call, is not installed"
    fi
done

# Files of this tree and of the build are not the system's.
outside_tree() {
    awk -v root="$root/" -v build="$build/" 'substr($0, 1, 1) == "/" && index($0, root) != 1 && index($0, build) != 1'
}

# Headers the compiler read: the dependency files it wrote next to each object.
find "$build" -path '*/CMakeFiles/*' -name '*.d' -print0 | xargs -0 -r cat |
    tr ' \t' '\n\n' | sed -e 's/:$//' -e '/^\\$/d' | outside_tree | sort -u |
    awk '{ print "reached\t" $0 "\tread by the compiler" }' >>"$files"

# What the linker was given: full paths, and -l names resolved as the compiler driver resolves them.
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
find "$build" -path '*/CMakeFiles/*' -name link.txt -print0 | xargs -0 -r cat | tr ' ' '\n' |
    sed -n -e 's/^\(-Wl,\)*//' -e '/^-l[A-Za-z0-9_+.-]*$/p' -e '/^\/.*\.\(so\|a\)\(\.[0-9.]*\)*$/p' | sort -u |
    while read -r item; do
        if [[ $item == -l* ]]; then
            path=$("$cxx" -print-file-name="lib${item#-l}.so")
            [[ $path == /* ]] || path=$("$cxx" -print-file-name="lib${item#-l}.a")
            if [[ $path != /* ]]; then
                printf 'reached\t%s\tgiven to the linker as %s, which %s cannot find\n' "lib${item#-l}.so" "$item" "$cxx"
                continue
            fi
            item=$path
        fi
        printf '%s\n' "$item" | outside_tree | awk '{ print "reached\t" $0 "\tgiven to the linker" }'
    done >>"$files"

# What the built programs and plug-ins load.
find "$build" -path '*/CMakeFiles' -prune -o -type f -perm -u+x -print | while read -r binary; do
    [ "$(head -c 4 "$binary" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    ldd "$binary" 2>/dev/null | awk -v b="${binary#"$build"/}" '
        $2 == "=>" && $3 ~ /^\// { print "reached\t" $3 "\tloaded by " b }
        $1 ~ /^\// { print "reached\t" $1 "\tloaded by " b }'
done | sort -u -t$'\t' -k2,2 >>"$files"

# --- Owners ----------------------------------------------------------------------------------------
# dpkg knows a file by the path its package shipped: try the path as written (with .. removed), then
# with symlinks resolved (alternatives such as /usr/bin/c++), then across the merged /usr.
cut -f2 "$files" | sort -u >"$work/paths"
xargs -d '\n' -a "$work/paths" realpath -s -m -- >"$work/lexical"
xargs -d '\n' -a "$work/paths" realpath -m -- >"$work/resolved"
paste "$work/paths" "$work/lexical" "$work/resolved" | awk -F'\t' '
    function emit(path, candidate) {
        print path "\t" candidate
        if (candidate ~ /^\/usr\/(lib|bin|sbin|lib64)\//) print path "\t" substr(candidate, 5)
        else if (candidate ~ /^\/(lib|bin|sbin|lib64)\//) print path "\t/usr" candidate
    }
    { emit($1, $2); emit($1, $3) }' >"$work/candidates"
cut -f2 "$work/candidates" | grep '^/' | sort -u | xargs -r dpkg-query -S 2>/dev/null |
    awk '!/^diversion by/ { i = index($0, ": /"); owners = substr($0, 1, i - 1); gsub(/:[a-z0-9]+/, "", owners)
         gsub(/ /, "", owners); print substr($0, i + 2) "\t" owners }' >"$work/owners" || true

dpkg-query -W -f='${Package}\t${Essential}\t${Priority}\n' |
    awk -F'\t' '$2 == "yes" || $3 == "required" { print $1 }' | sort -u >"$work/base"
dpkg-query -W -f='${Package}\t${source:Package}\n' | sort -u >"$work/sources"

# --- The verdict -----------------------------------------------------------------------------------
awk -F'\t' -v work="$work" '
    FILENAME == work "/listed" { listed[$1] = 1; next }
    FILENAME == work "/listed-sources" { listedSource[$1] = 1; next }
    FILENAME == work "/installed-with-list" { withList[$1] = 1; next }
    FILENAME == work "/toolchain" { toolchain[$1] = 1; next }
    FILENAME == work "/base" { base[$1] = 1; next }
    FILENAME == work "/sources" { source[$1] = $2; next }
    FILENAME == work "/owners" { owner[$1] = $2; next }
    FILENAME == work "/candidates" { if (!($1 in found) && ($2 in owner)) found[$1] = owner[$2]; next }
    {
        kind = $1; path = $2; what = $3
        if (!(path in found)) {
            if (unowned++ < 10)
                printf "%s (%s) %s\n", path, what,
                    substr(path, 1, 1) == "/" ? "belongs to no Debian package" : "is not on this machine"
            bad++
            next
        }
        n = split(found[path], owners, ",")
        ok = 0
        for (i = 1; i <= n; i++) {
            p = owners[i]
            used[p] = 1
            if (p in listed || p in base) ok = 1
            else if (kind != "named" && p in withList) ok = 1
            else if (kind == "named" && p in toolchain) ok = 1
            else if (kind == "named" && p in withList && source[p] in listedSource) ok = 1
        }
        if (!ok) {
            key = found[path] "\t" (kind == "named" ? "named" : "reached")
            if (count[key]++ < 3)
                example[key] = example[key] (count[key] > 1 ? ", " : "") path " (" what ")"
            bad++
        }
        checked[path] = 1
    }
    END {
        if (unowned > 10)
            printf "and %d more files that belong to no Debian package\n", unowned - 10
        for (key in count) {
            split(key, k, "\t")
            more = count[key] > 3 ? sprintf(" and %d more", count[key] - 3) : ""
            if (k[2] == "named")
                printf "%s is not in tools/install-deps.sh, yet the build names %s%s\n", k[1], example[key], more
            else
                printf "%s does not come with tools/install-deps.sh'"'"'s packages on a new machine, yet the build uses %s%s\n", k[1], example[key], more
        }
        for (p in used) packages++
        for (f in checked) files++
        printf "%d %d\n", files, packages > (work "/summary")
        exit bad > 0
    }' "$work/listed" "$work/listed-sources" "$work/installed-with-list" "$work/toolchain" "$work/base" \
    "$work/sources" "$work/owners" "$work/candidates" "$files" | sort | sed 's/^/check-deps: /' >&2 ||
    fail=1

if [ $fail -ne 0 ]; then
    echo "check-deps: FAILED; add the named packages to tools/install-deps.sh" >&2
    exit 1
fi
read -r checked packages <"$work/summary"
echo "check-deps: $checked files from the system, from $packages packages, all come with the" \
    "$(wc -l <"$work/listed") packages of tools/install-deps.sh on a new Debian machine"
