# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install build` puts where, for the system (prefix /usr/local), for one user
# (--prefix ~/.local) and for the Debian package (cpack, prefix /usr):
#   <prefix>/bin                    Trivelle (the standalone), trivelle-render, trivelle-validate
#   <vst3 dir>/Trivelle.vst3        default <prefix>/lib/vst3
#   <lv2 dir>/Trivelle.lv2          default <prefix>/lib/lv2
#   <prefix>/share/applications, share/icons/hicolor, share/man/man1, share/doc/trivelle
# Everything is in the Runtime component, except the licence text (Licence, left out of the Debian
# package, which points to Debian's copy) and the Debian changelog (Debian, only in the package).
include(GNUInstallDirs)

# Plug-in hosts look in ~/.vst3 and ~/.lv2 for one user and in /usr/lib and /usr/local/lib for all, never
# in ~/.local/lib: a user install sets these to absolute folders.
set(TRIVELLE_VST3_INSTALL_DIR "lib/vst3" CACHE STRING
    "Folder of the installed VST3 bundle: relative to the install prefix, or absolute (e.g. $HOME/.vst3)")
set(TRIVELLE_LV2_INSTALL_DIR "lib/lv2" CACHE STRING
    "Folder of the installed LV2 bundle: relative to the install prefix, or absolute (e.g. $HOME/.lv2)")

set(TRIVELLE_PACKAGING_DIR "${CMAKE_SOURCE_DIR}/packaging")
set(TRIVELLE_PACKAGING_BUILD_DIR "${CMAKE_BINARY_DIR}/packaging")
set(TRIVELLE_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/trivelle")
set(TRIVELLE_APP_ID "audio.quillmont.trivelle")

# Shared objects are not programs: read-only, like every library in the system's folders.
set(TRIVELLE_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS Trivelle_Standalone trivelle-render trivelle-validate
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime)

# The bundles' binaries are installed as targets (so --strip and the package's stripping apply to them),
# the rest of each bundle as it was built.
set(TRIVELLE_ARCH_DIR "${JUCE_TARGET_ARCHITECTURE}-linux")
if(NOT JUCE_TARGET_ARCHITECTURE)
    set(TRIVELLE_ARCH_DIR "${CMAKE_SYSTEM_PROCESSOR}-linux")
endif()
install(TARGETS Trivelle_VST3
    LIBRARY DESTINATION "${TRIVELLE_VST3_INSTALL_DIR}/Trivelle.vst3/Contents/${TRIVELLE_ARCH_DIR}"
    PERMISSIONS ${TRIVELLE_LIBRARY_PERMISSIONS} COMPONENT Runtime)
install(DIRECTORY "$<TARGET_FILE_DIR:Trivelle_VST3>/../../"
    DESTINATION "${TRIVELLE_VST3_INSTALL_DIR}/Trivelle.vst3" COMPONENT Runtime
    PATTERN "*.so" EXCLUDE)
install(TARGETS Trivelle_LV2
    LIBRARY DESTINATION "${TRIVELLE_LV2_INSTALL_DIR}/Trivelle.lv2"
    PERMISSIONS ${TRIVELLE_LIBRARY_PERMISSIONS} COMPONENT Runtime)
install(DIRECTORY "$<TARGET_FILE_DIR:Trivelle_LV2>/"
    DESTINATION "${TRIVELLE_LV2_INSTALL_DIR}/Trivelle.lv2" COMPONENT Runtime
    PATTERN "*.so" EXCLUDE)

# Desktop entry and icon of the standalone; the icon is drawn by the artwork program at each size.
install(FILES "${TRIVELLE_PACKAGING_DIR}/${TRIVELLE_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/applications" COMPONENT Runtime)
set(TRIVELLE_ICONS "")
foreach(size 32 48 64 128 256)
    set(icon "${TRIVELLE_PACKAGING_BUILD_DIR}/icons/${size}x${size}/apps/${TRIVELLE_APP_ID}.png")
    add_custom_command(OUTPUT "${icon}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${TRIVELLE_PACKAGING_BUILD_DIR}/icons/${size}x${size}/apps"
        COMMAND trivelle-artwork --icon ${size} "${icon}"
        DEPENDS trivelle-artwork
        COMMENT "Drawing the ${size}x${size} icon"
        VERBATIM)
    list(APPEND TRIVELLE_ICONS "${icon}")
endforeach()
install(DIRECTORY "${TRIVELLE_PACKAGING_BUILD_DIR}/icons/"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor" COMPONENT Runtime)

# Manual pages, compressed as Debian requires. The two command-line programs' pages are made from their
# --help and --version, so they always match the options; the standalone has none and a written page.
find_program(TRIVELLE_HELP2MAN help2man REQUIRED)
find_program(TRIVELLE_GZIP gzip REQUIRED)
set(TRIVELLE_MAN_DIR "${TRIVELLE_PACKAGING_BUILD_DIR}/man1")
file(MAKE_DIRECTORY "${TRIVELLE_MAN_DIR}")
set(TRIVELLE_MAN_PAGES "")
function(trivelle_add_man_page target summary)
    set(page "${TRIVELLE_MAN_DIR}/${target}.1")
    add_custom_command(OUTPUT "${page}.gz"
        COMMAND "${TRIVELLE_HELP2MAN}" --no-info --section=1 "--name=${summary}"
            "--manual=User Commands" "--output=${page}"
            "$<TARGET_FILE:${target}>"
        COMMAND "${TRIVELLE_GZIP}" -9 -n -f "${page}"
        DEPENDS ${target}
        COMMENT "Writing the manual page of ${target}"
        VERBATIM)
    set(TRIVELLE_MAN_PAGES ${TRIVELLE_MAN_PAGES} "${page}.gz" PARENT_SCOPE)
endfunction()
trivelle_add_man_page(trivelle-render "render audio files through the Trivelle effect")
trivelle_add_man_page(trivelle-validate "check a Trivelle VST3 or LV2 plug-in as a host uses it")

configure_file("${TRIVELLE_PACKAGING_DIR}/Trivelle.1" "${TRIVELLE_MAN_DIR}/Trivelle.1" @ONLY)
add_custom_command(OUTPUT "${TRIVELLE_MAN_DIR}/Trivelle.1.gz"
    COMMAND "${TRIVELLE_GZIP}" -9 -n -c "${TRIVELLE_MAN_DIR}/Trivelle.1" > "${TRIVELLE_MAN_DIR}/Trivelle.1.gz"
    DEPENDS "${TRIVELLE_MAN_DIR}/Trivelle.1")
list(APPEND TRIVELLE_MAN_PAGES "${TRIVELLE_MAN_DIR}/Trivelle.1.gz")
install(FILES ${TRIVELLE_MAN_PAGES} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Runtime)

# Licence and copyright. The copyright file is machine-readable and names the embedded fonts' licence.
install(FILES "${TRIVELLE_PACKAGING_DIR}/copyright" DESTINATION "${TRIVELLE_DOC_DIR}" COMPONENT Runtime)
install(FILES "${CMAKE_SOURCE_DIR}/COPYING" DESTINATION "${TRIVELLE_DOC_DIR}" COMPONENT Licence)
add_custom_command(OUTPUT "${TRIVELLE_PACKAGING_BUILD_DIR}/changelog.gz"
    COMMAND "${TRIVELLE_GZIP}" -9 -n -c "${TRIVELLE_PACKAGING_DIR}/changelog" >
        "${TRIVELLE_PACKAGING_BUILD_DIR}/changelog.gz"
    DEPENDS "${TRIVELLE_PACKAGING_DIR}/changelog")
install(FILES "${TRIVELLE_PACKAGING_BUILD_DIR}/changelog.gz" DESTINATION "${TRIVELLE_DOC_DIR}" COMPONENT Debian)

add_custom_target(trivelle_install_files ALL
    DEPENDS ${TRIVELLE_ICONS} ${TRIVELLE_MAN_PAGES} "${TRIVELLE_PACKAGING_BUILD_DIR}/changelog.gz")

include("${CMAKE_CURRENT_LIST_DIR}/TrivellePackage.cmake")
