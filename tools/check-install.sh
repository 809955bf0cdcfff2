#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the built tree for real and uses what was installed; builds nothing (run after a full build).
#  1. cmake --install into a temporary DESTDIR, at the configured prefix (/usr/local by default): every
#     artefact lands where hosts and shells look; lv2ls finds the plug-in with LV2_PATH at the installed
#     lib/lv2; the installed trivelle-validate loads the installed VST3 and LV2 and processes audio
#     through them; the installed trivelle-render runs.
#  2. cpack -G DEB: name and control fields; contents under /usr; the changelog's version; lintian finds no
#     error or warning; every library the packaged binaries need is in Depends; and, as root, dpkg
#     installs the package into a throw-away root with its own database (the machine's own is checked to
#     be untouched), where the stripped plug-ins are loaded and run again.
# Usage: tools/check-install.sh [build folder]   (default: build)
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
build=$(cd "$build" && pwd)

uri="https://trivelle.quillmont.audio/plugins/trivelle"
# The X11 screen-saver extension, which the framework opens only to keep the screen awake on request;
# nothing here asks, so the package does not pull it in.
optional_sonames="libXss.so.1"

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
prefix=$(cache_value CMAKE_INSTALL_PREFIX)

fail=0
problem() {
    echo "check-install: $*" >&2
    fail=1
}
finish() {
    if [ $fail -ne 0 ]; then
        echo "check-install: FAILED" >&2
        exit 1
    fi
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the installed validator on one bundle: a quick subset that loads it and processes audio through
# it. The loader's trace shows which plug-in binary was loaded, so a copy elsewhere cannot stand in.
validate_installed() {
    local validator=$1 bundle=$2 binary=$3
    shift 3
    local log="$work/validate.log"
    if ! LD_DEBUG=files "$validator" --strictness 1 --only latency "$@" "$bundle" >"$log" 2>"$log.ld"; then
        problem "$validator failed on $bundle:"
        cat "$log" >&2
        return
    fi
    grep -q 'PASS latency 50% mix comb:' "$log" || problem "no audio went through $bundle: $(cat "$log")"
    grep -q "file=$binary " "$log.ld" || problem "$validator did not load $binary"
}

# Everything that must exist under a root (a DESTDIR or the throw-away root) at a prefix.
check_tree() {
    local root=$1 at=$2 vst3=$3 lv2=$4 what=$5
    local bin="$root$at/bin" share="$root$at/share"
    for program in Trivelle trivelle-render trivelle-validate; do
        [ -x "$bin/$program" ] || { problem "$what: no program $bin/$program"; continue; }
        [ -f "$share/man/man1/$program.1.gz" ] || problem "$what: no manual page for $program"
        if ldd "$bin/$program" | grep -q 'not found'; then
            problem "$what: $program misses libraries: $(ldd "$bin/$program" | grep 'not found')"
        fi
    done
    # The command-line programs' pages are made from their own --help and --version.
    for program in trivelle-render trivelle-validate; do
        local page
        page=$(zcat "$share/man/man1/$program.1.gz" 2>/dev/null | sed 's/\\-/-/g')
        printf '%s\n' "$page" | grep -q "$program $version" ||
            problem "$what: the manual page of $program is not of version $version"
        local help options
        help=$("$bin/$program" --help) || problem "$what: $program --help failed"
        options=$(printf '%s\n' "$help" | grep -oE -- '--[a-z][a-z-]*' | sort -u)
        [ -n "$options" ] || problem "$what: $program --help lists no options"
        for option in $options; do
            printf '%s\n' "$page" | grep -q -- "$option" ||
                problem "$what: the manual page of $program lacks $option, which its --help lists"
        done
    done
    [ -f "$root$vst3/Trivelle.vst3/Contents/x86_64-linux/Trivelle.so" ] || problem "$what: no VST3 in $vst3"
    [ -f "$root$lv2/Trivelle.lv2/manifest.ttl" ] || problem "$what: no LV2 bundle in $lv2"
    [ -f "$share/doc/trivelle/copyright" ] || problem "$what: no copyright file"

    # The desktop entry starts an installed program and names an installed icon, at the sizes its folders say.
    local desktop="$share/applications/audio.quillmont.trivelle.desktop"
    if [ -f "$desktop" ]; then
        local exec icon found=0
        exec=$(sed -n 's/^Exec=//p' "$desktop")
        icon=$(sed -n 's/^Icon=//p' "$desktop")
        [ -x "$bin/${exec%% *}" ] || problem "$what: the desktop entry starts $exec, which is not installed"
        for png in "$share"/icons/hicolor/*/apps/"$icon".png; do
            [ -f "$png" ] || continue
            found=1
            local size
            size=$(basename "$(dirname "$(dirname "$png")")")
            file "$png" | grep -q "PNG image data, ${size/x/ x }," || problem "$what: $png is not $size"
        done
        [ $found -eq 1 ] || problem "$what: no icon $icon in $share/icons/hicolor"
    else
        problem "$what: no desktop entry $desktop"
    fi

    local lv2_plugins
    lv2_plugins=$(LV2_PATH="$root$lv2" lv2ls)
    printf '%s\n' "$lv2_plugins" | grep -qx "$uri" ||
        problem "$what: lv2ls with LV2_PATH=$root$lv2 lists \"$lv2_plugins\", not $uri"

    local render_version
    render_version=$("$bin/trivelle-render" --version) || problem "$what: trivelle-render --version failed"
    [ "$render_version" = "trivelle-render $version" ] || problem "$what: trivelle-render says \"$render_version\""

    validate_installed "$bin/trivelle-validate" "$root$vst3/Trivelle.vst3" \
        "$root$vst3/Trivelle.vst3/Contents/x86_64-linux/Trivelle.so" --other "$root$lv2/Trivelle.lv2"
    validate_installed "$bin/trivelle-validate" "$root$lv2/Trivelle.lv2" "$root$lv2/Trivelle.lv2/libTrivelle.so"
}

# --- 1. cmake --install ------------------------------------------------------------------------------
absolute() { [[ $1 == /* ]] && echo "$1" || echo "$prefix/$1"; }
vst3_dir=$(absolute "$(cache_value TRIVELLE_VST3_INSTALL_DIR)")
lv2_dir=$(absolute "$(cache_value TRIVELLE_LV2_INSTALL_DIR)")
dest="$work/destdir"
# cmake --install rewrites the build's install_manifest.txt, which a user's uninstall reads: keep theirs.
manifest="$build/install_manifest.txt"
[ ! -f "$manifest" ] || cp -p "$manifest" "$work/install_manifest.txt"
installed=0
DESTDIR="$dest" cmake --install "$build" >"$work/install.log" 2>&1 || installed=$?
if [ -f "$work/install_manifest.txt" ]; then mv "$work/install_manifest.txt" "$manifest"; else rm -f "$manifest"; fi
if [ $installed -ne 0 ]; then
    problem "cmake --install failed:"
    cat "$work/install.log" >&2
    finish
fi
check_tree "$dest" "$prefix" "$vst3_dir" "$lv2_dir" "cmake --install"
[ -f "$dest$prefix/share/doc/trivelle/COPYING" ] || problem "cmake --install: no licence text"
finish
echo "check-install: cmake --install: all in place under $prefix; lv2ls, trivelle-validate and trivelle-render ran from it"

# --- 2. The Debian package ---------------------------------------------------------------------------
if [[ $(cache_value TRIVELLE_VST3_INSTALL_DIR) == /* || $(cache_value TRIVELLE_LV2_INSTALL_DIR) == /* ]]; then
    echo "check-install: this tree installs the plug-ins into absolute folders (one user's install), which" \
        "a package cannot hold; the Debian package is checked in trees with the default folders"
    exit 0
fi
if ! (cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1; then
    problem "cpack -G DEB failed:"
    cat "$work/cpack.log" >&2
    finish
fi
arch=$(dpkg --print-architecture)
deb="$work/package/trivelle_${version}_${arch}.deb"
[ -f "$deb" ] || { problem "cpack made $(ls "$work/package"/*.deb 2>/dev/null), not $(basename "$deb")"; finish; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = trivelle ] || problem "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || problem "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture)"
[ "$(field Section)" = sound ] || problem "Section: $(field Section)"
[ -n "$(field Maintainer)" ] || problem "no Maintainer"
[ "$(field Description | wc -l)" -gt 2 ] || problem "no extended Description"

# Every path in the package is under /usr; the licence text is Debian's own copy, not a second one.
dpkg-deb --contents "$deb" | awk '{ print $6 }' >"$work/contents"
outside=$(grep -v -e '^\./$' -e '^\./usr/' "$work/contents" || true)
[ -z "$outside" ] || problem "the package installs outside /usr: $outside"
grep -qx './usr/share/doc/trivelle/COPYING' "$work/contents" && problem "the package carries a second GPL text"
for path in ./usr/share/doc/trivelle/copyright ./usr/share/doc/trivelle/changelog.gz \
    ./usr/lib/vst3/Trivelle.vst3/Contents/x86_64-linux/Trivelle.so ./usr/lib/lv2/Trivelle.lv2/manifest.ttl \
    ./usr/bin/Trivelle ./usr/bin/trivelle-render ./usr/bin/trivelle-validate \
    ./usr/share/applications/audio.quillmont.trivelle.desktop; do
    grep -qxF "$path" "$work/contents" || problem "the package has no $path"
done

# The files themselves, unpacked: changelog version, machine-readable copyright with a licence text for
# every licence its files name, and the libraries the binaries need against Depends.
unpacked="$work/unpacked"
dpkg-deb -x "$deb" "$unpacked"
doc="$unpacked/usr/share/doc/trivelle"
zcat "$doc/changelog.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
[ "$changelog_version" = "$version" ] ||
    problem "the changelog's latest entry is $changelog_version, the package $version (packaging/changelog)"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    problem "the copyright file is not machine-readable"
licences=$(awk '
    /^Files:/ { files = 1 }
    /^$/ { files = 0 }
    /^License:/ {
        name = $2
        for (i = 3; i <= NF; i++) name = name " " $i
        if (files) { n = split(name, names, / (and|or) /); for (j = 1; j <= n; j++) used[names[j]] = 1 }
        else texts[name] = 1
    }
    END { for (u in used) if (!(u in texts)) print u }' "$doc/copyright")
[ -z "$licences" ] || problem "the copyright file has no licence text for: $licences"

# The package of a library; dpkg knows it by the path its package shipped, on either side of the merged /usr.
owner() {
    local resolved candidate
    resolved=$(realpath "$1")
    for candidate in "$1" "$resolved" "${resolved#/usr}" "/usr$1"; do
        dpkg-query -S "$candidate" 2>/dev/null | awk -F: '{ print $1; exit }' | grep . && return
    done
    return 0
}
# Libraries the binaries link need their package in Depends; libraries the framework opens by name at run
# time (found among the binaries' strings) may be in Recommends when the framework can do without them.
names() { printf '%s' "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | grep . | sort -u; }
depends=$(names "$(field Depends)")
recommends=$(names "$(field Recommends)")
find "$unpacked" -type f -print0 | xargs -0 file | awk -F: '/ELF/ { print $1 }' >"$work/elf"
while read -r binary; do
    needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    opened=$(strings -a "$binary" | grep -E '^lib[A-Za-z0-9_+.-]+\.so\.[0-9]+$' || true)
    printf '%s\n' "$needed" "$opened" | grep . | sort -u | while read -r soname; do
        case " $optional_sonames " in *" $soname "*) continue ;; esac
        library=$(ldconfig -p | awk -v s="$soname" '$1 == s && /x86-64/ { print $NF; exit }')
        if [ -z "$library" ]; then
            echo "${binary#"$unpacked"} needs $soname, which is not on this machine"
            continue
        fi
        package=$(owner "$library")
        allowed=$depends
        printf '%s\n' "$needed" | grep -qxF "$soname" || allowed=$(printf '%s\n%s' "$depends" "$recommends")
        if [ -z "$package" ] || ! printf '%s\n' "$allowed" | grep -qxF "$package"; then
            echo "${binary#"$unpacked"} needs $soname (package ${package:-none}), which the package's relations do not name"
        fi
    done
done <"$work/elf" | sort -u >"$work/unmet"
while read -r line; do problem "$line"; done <"$work/unmet"

# lintian: no error and no warning. Informational tags remain: hardening-no-fortify-functions and
# hardening-no-bindnow (the build does not take Debian's dpkg-buildflags), binary-has-unneeded-section
# .comment (strip keeps it), spelling-error-in-binary (strings of the framework and the C++ library).
if ! lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1; then
    problem "lintian:"
    cat "$work/lintian.log" >&2
fi
finish

# dpkg into a throw-away root, with that root's own database. dpkg reads the machine's configuration
# (/etc/dpkg) but writes only below --root and to --log (checked with strace when this was written); the
# machine's database is compared before and after anyway.
if [ "$(id -u)" -ne 0 ]; then
    echo "check-install: not root: the package is not installed into a throw-away root (contents checked)"
    echo "check-install: the Debian package $(basename "$deb") passes"
    exit 0
fi
db_state() { md5sum /var/lib/dpkg/status; ls -la --time-style=full-iso /var/lib/dpkg/updates /var/lib/dpkg/info | md5sum; }
before=$(db_state)
root="$work/root"
mkdir -p "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/triggers"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"
# --path-include undoes a machine's path-exclude (container images drop /usr/share/doc and man).
if ! dpkg --root="$root" --log="$work/dpkg.log" --force-depends --path-include='*' -i "$deb" >"$work/dpkg.out" 2>&1; then
    problem "dpkg -i into $root failed:"
    cat "$work/dpkg.out" >&2
fi
[ "$(db_state)" = "$before" ] || problem "dpkg --root changed the machine's own package database"
dpkg --root="$root" -s trivelle 2>/dev/null | grep -qx 'Status: install ok installed' ||
    problem "trivelle is not installed in the throw-away root's database"
finish
check_tree "$root" /usr /usr/lib/vst3 /usr/lib/lv2 "dpkg -i"
finish
echo "check-install: the Debian package $(basename "$deb") passes lintian and installs with dpkg;" \
    "lv2ls, trivelle-validate and trivelle-render ran from it"
