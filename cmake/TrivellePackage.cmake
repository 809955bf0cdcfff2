# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: `cd build && cpack -G DEB` writes trivelle_<version>_amd64.deb, installed under /usr.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME trivelle)
set(CPACK_PACKAGE_VENDOR Quillmont)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quillmont <trivelle@quillmont.audio>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://trivelle.quillmont.audio")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "analogue-style warmth audio effect (VST3, LV2, standalone)")
# The extended description; CPack puts the summary above it and indents it as Debian wants (an empty line
# becomes " ."). Lines stay within 80 characters.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Trivelle adds analogue-style warmth to a mono or stereo signal. It splits the
signal into mid and side and into two bands at 428 Hz, bends each band through
a level-adaptive waveshaper at twice the sample rate, matches the loudness of
its output to its input and mixes the result with the latency-compensated dry
signal. Two knobs: High Cut (10 to 20 kHz) and Mix.

This package contains the VST3 and LV2 plug-ins, the standalone application,
trivelle-render, which renders audio files through the effect offline, and
trivelle-validate, which checks the plug-ins as a host uses them.")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The Licence component is left out: the copyright file points to Debian's own copy of the GPL.
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};Trivelle;Runtime;/"
    "${CMAKE_BINARY_DIR};Trivelle;Debian;/")
# A user install's absolute plug-in folders ($HOME/.vst3) have no place in a package.
set(CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends from the libraries the binaries link (dpkg-shlibdeps), plus the X11 libraries the framework
# opens at run time for its windows, which no linker sees: X11 and Xext it cannot do without; cursors,
# screen layout and scale (Xcursor, Xinerama, Xrandr) it falls back from.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2")

include(CPack)
