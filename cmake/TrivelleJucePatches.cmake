# SPDX-License-Identifier: GPL-3.0-or-later
# Fixes to the framework's own code, carried as patches (patches/juce, applied in the order of its
# series file). At configure time each framework file a patch changes is copied into
# <build>/juce-patched (line endings made Unix), the patches are applied there, and the framework's
# source that compiles it (a plug-in format's wrapper, a module's own source) is compiled from the same
# folder instead of the system's. The system's framework is never written to; every other file still
# comes from it. A patch that does not apply stops the configuration, naming the patch.
#
# Only the targets that compile a patched file see the change: the VST3 and LV2 wrappers, say, are one
# small source each, so the shared code and the framework's modules keep their compiled objects.

set(TRIVELLE_JUCE_PATCH_DIR "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce")
set(TRIVELLE_PATCHED_JUCE_DIR "${CMAKE_BINARY_DIR}/juce-patched")

find_program(TRIVELLE_PATCH_PROGRAM patch REQUIRED)

function(_trivelle_apply_juce_patches)
    get_target_property(modules juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    if(NOT modules)
        message(FATAL_ERROR "JUCE patches: the framework's module folder is unknown (no juce::juce_core)")
    endif()

    file(STRINGS "${TRIVELLE_JUCE_PATCH_DIR}/series" series REGEX "^[^#]")
    set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
        "${TRIVELLE_JUCE_PATCH_DIR}/series")

    # The files the patches change, relative to the module folder.
    set(changed "")
    foreach(patch IN LISTS series)
        set(patch_file "${TRIVELLE_JUCE_PATCH_DIR}/${patch}")
        if(NOT EXISTS "${patch_file}")
            message(FATAL_ERROR "JUCE patch ${patch} is listed in patches/juce/series but missing")
        endif()
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_file}")
        file(STRINGS "${patch_file}" targets REGEX "^\\+\\+\\+ b/")
        list(TRANSFORM targets REPLACE "^\\+\\+\\+ b/([^\t]*).*$" "\\1")
        list(APPEND changed ${targets})
    endforeach()
    list(REMOVE_DUPLICATES changed)

    # Fresh copies in a scratch folder, patched there; the results replace the build's copies only when
    # they differ, so a reconfiguration recompiles nothing.
    set(scratch "${CMAKE_BINARY_DIR}/juce-patched.tmp")
    file(REMOVE_RECURSE "${scratch}")
    foreach(file IN LISTS changed)
        if(NOT EXISTS "${modules}/${file}")
            message(FATAL_ERROR "JUCE patches: ${file} is not in the framework at ${modules}")
        endif()
        file(READ "${modules}/${file}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${scratch}/${file}" "${text}")
        set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${modules}/${file}")
    endforeach()

    foreach(patch IN LISTS series)
        execute_process(
            COMMAND "${TRIVELLE_PATCH_PROGRAM}" -p1 --batch --forward --fuzz=0 --silent
                    --no-backup-if-mismatch --reject-file=- -i "${TRIVELLE_JUCE_PATCH_DIR}/${patch}"
            WORKING_DIRECTORY "${scratch}"
            RESULT_VARIABLE failed
            OUTPUT_QUIET ERROR_QUIET)
        if(failed)
            message(FATAL_ERROR "JUCE patch ${patch} does not apply to the framework at ${modules}")
        endif()
    endforeach()

    foreach(file IN LISTS changed)
        get_filename_component(folder "${TRIVELLE_PATCHED_JUCE_DIR}/${file}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${scratch}/${file}" "${TRIVELLE_PATCHED_JUCE_DIR}/${file}" ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE "${scratch}")

    # The sources that compile a changed file: the module's own sources (in its top folder) that include
    # it. Each is compiled from a copy beside the patched files, so that its relative include of the
    # changed file finds the patched copy first; everything else the copies include by relative path is
    # found in the framework through -iquote.
    set(entries "")
    foreach(file IN LISTS changed)
        string(FIND "${file}" "/" slash)
        string(SUBSTRING "${file}" 0 ${slash} module)
        math(EXPR after "${slash} + 1")
        string(SUBSTRING "${file}" ${after} -1 inside)
        file(GLOB module_sources RELATIVE "${modules}" "${modules}/${module}/*.cpp")
        set(found FALSE)
        foreach(source IN LISTS module_sources)
            file(STRINGS "${modules}/${source}" includes REGEX "#include \"${inside}\"")
            if(includes)
                list(APPEND entries "${source}")
                set(found TRUE)
            endif()
        endforeach()
        if(NOT found)
            message(FATAL_ERROR "JUCE patches: no source of ${module} includes ${inside}")
        endif()
    endforeach()
    list(REMOVE_DUPLICATES entries)

    set(quote_dirs "")
    foreach(file IN LISTS changed entries)
        get_filename_component(folder "${modules}/${file}" DIRECTORY)
        list(APPEND quote_dirs "-iquote${folder}")
    endforeach()
    list(REMOVE_DUPLICATES quote_dirs)

    # Swap each entry in the framework's interface libraries that list it.
    get_property(juce_targets DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(entry IN LISTS entries)
        file(READ "${modules}/${entry}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${scratch}/${entry}" "${text}")
        get_filename_component(folder "${TRIVELLE_PATCHED_JUCE_DIR}/${entry}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        file(COPY_FILE "${scratch}/${entry}" "${TRIVELLE_PATCHED_JUCE_DIR}/${entry}" ONLY_IF_DIFFERENT)
        file(REMOVE_RECURSE "${scratch}")
        set(patched_entry "${TRIVELLE_PATCHED_JUCE_DIR}/${entry}")
        set_source_files_properties("${patched_entry}" DIRECTORY "${CMAKE_SOURCE_DIR}"
            PROPERTIES COMPILE_OPTIONS "${quote_dirs}")
        set(swapped FALSE)
        foreach(target IN LISTS juce_targets)
            get_target_property(type ${target} TYPE)
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                continue()
            endif()
            get_target_property(sources ${target} INTERFACE_SOURCES)
            if(NOT sources)
                continue()
            endif()
            list(FIND sources "${modules}/${entry}" at)
            if(at GREATER_EQUAL 0)
                list(REMOVE_AT sources ${at})
                list(INSERT sources ${at} "${patched_entry}")
                set_target_properties(${target} PROPERTIES INTERFACE_SOURCES "${sources}")
                set(swapped TRUE)
            endif()
        endforeach()
        if(NOT swapped)
            message(FATAL_ERROR "JUCE patches: no framework target compiles ${entry}")
        endif()
    endforeach()
    # Copies left from patches no longer in the series go, so the folder shows what is compiled.
    file(GLOB_RECURSE present RELATIVE "${TRIVELLE_PATCHED_JUCE_DIR}" "${TRIVELLE_PATCHED_JUCE_DIR}/*")
    foreach(file IN LISTS present)
        if(NOT file IN_LIST changed AND NOT file IN_LIST entries)
            file(REMOVE "${TRIVELLE_PATCHED_JUCE_DIR}/${file}")
        endif()
    endforeach()

    list(LENGTH series count)
    message(STATUS "JUCE patches: ${count} applied (${TRIVELLE_PATCHED_JUCE_DIR})")
endfunction()

_trivelle_apply_juce_patches()
