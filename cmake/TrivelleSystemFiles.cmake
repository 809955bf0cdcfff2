# SPDX-License-Identifier: GPL-3.0-or-later
# Writes <build>/system-files.txt: the files this configuration found on the system, one a line as
# "<kind>\t<path>\t<what found it>"; kind is "named" for what this project's build files ask for and
# "framework" for what the framework's package config looked up for itself. tools/check-deps.sh resolves each to its Debian package and checks it
# against tools/install-deps.sh; it adds what only the build itself knows afterwards (the headers the
# compiler read, the libraries the linker and the loader used).
#
# Taken from the configuration, not from a list kept by hand: every file find_file/find_program/
# find_library left in the cache, the config file of every package found, the file of every imported
# target, and every library a target links by bare name. Runs after the whole tree is configured, so it
# sees the packages and targets of every subdirectory.

function(_trivelle_system_file out_var kind path what)
    if(path STREQUAL "" OR path MATCHES "-NOTFOUND$" OR NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        return()
    endif()
    # Files of this tree or of another build tree are not the system's.
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${path}" NORMALIZE inside_source)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR "${path}" NORMALIZE inside_build)
    if(inside_source OR inside_build)
        return()
    endif()
    set(${out_var} "${${out_var}}${kind}\t${path}\t${what}\n" PARENT_SCOPE)
endfunction()

function(_trivelle_collect_directories dir dirs_var built_var imported_var)
    set(dirs "${dir}")
    get_property(built DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    get_property(imported DIRECTORY "${dir}" PROPERTY IMPORTED_TARGETS)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _trivelle_collect_directories("${subdir}" sub_dirs sub_built sub_imported)
        list(APPEND dirs ${sub_dirs})
        list(APPEND built ${sub_built})
        list(APPEND imported ${sub_imported})
    endforeach()
    set(${dirs_var} "${dirs}" PARENT_SCOPE)
    set(${built_var} "${built}" PARENT_SCOPE)
    set(${imported_var} "${imported}" PARENT_SCOPE)
endfunction()

function(trivelle_write_system_files)
    set(lines "")

    # Results of find_file, find_program and find_library, ours and the framework's (its pkg-config
    # look-ups are cached as pkgcfg_lib_*), and the tools CMake itself detected (CMAKE_CXX_COMPILER...).
    get_property(cache_vars DIRECTORY "${CMAKE_SOURCE_DIR}" PROPERTY CACHE_VARIABLES)
    foreach(var IN LISTS cache_vars)
        get_property(type CACHE "${var}" PROPERTY TYPE)
        if(type STREQUAL "FILEPATH")
            set(kind named)
            if(var MATCHES "^pkgcfg_lib_")
                set(kind framework)
            endif()
            _trivelle_system_file(lines ${kind} "${${var}}" "cache ${var}")
        endif()
    endforeach()
    _trivelle_system_file(lines named "${CMAKE_COMMAND}" "CMAKE_COMMAND")
    _trivelle_system_file(lines named "${CMAKE_CTEST_COMMAND}" "CMAKE_CTEST_COMMAND")
    _trivelle_system_file(lines named "${CMAKE_CPACK_COMMAND}" "CMAKE_CPACK_COMMAND")

    _trivelle_collect_directories("${CMAKE_SOURCE_DIR}" directories built imported)

    # Packages found in config mode name their config file (a variable of the directory that found it);
    # module-mode finds leave cache entries above.
    get_property(packages GLOBAL PROPERTY PACKAGES_FOUND)
    list(REMOVE_DUPLICATES packages)
    foreach(package IN LISTS packages)
        set(configs "")
        foreach(dir IN LISTS directories)
            get_directory_property(config DIRECTORY "${dir}" DEFINITION ${package}_CONFIG)
            list(APPEND configs "${config}")
        endforeach()
        list(REMOVE_DUPLICATES configs)
        foreach(config IN LISTS configs)
            _trivelle_system_file(lines named "${config}" "find_package(${package})")
        endforeach()
    endforeach()

    # Imported targets of a subdirectory are not visible here; their files belong to the packages whose
    # config files are listed above, and the check also reads what the linker was given.
    foreach(target IN LISTS imported)
        if(NOT TARGET ${target})
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "INTERFACE_LIBRARY")
            continue()
        endif()
        get_target_property(configs ${target} IMPORTED_CONFIGURATIONS)
        set(locations "")
        get_target_property(location ${target} IMPORTED_LOCATION)
        list(APPEND locations "${location}")
        if(configs)
            foreach(config IN LISTS configs)
                string(TOUPPER "${config}" config)
                get_target_property(location ${target} IMPORTED_LOCATION_${config})
                list(APPEND locations "${location}")
            endforeach()
        endif()
        list(REMOVE_DUPLICATES locations)
        foreach(location IN LISTS locations)
            _trivelle_system_file(lines named "${location}" "imported target ${target}")
        endforeach()
    endforeach()

    # Libraries linked by bare name (-lFLAC): found where the linker's default search finds them. The
    # framework's module targets (juce_*) name theirs for themselves.
    foreach(target IN LISTS built)
        set(kind named)
        if(target MATCHES "^juce_")
            set(kind framework)
        endif()
        get_target_property(type ${target} TYPE)
        set(property LINK_LIBRARIES)
        if(type STREQUAL "INTERFACE_LIBRARY")
            set(property INTERFACE_LINK_LIBRARIES)
        elseif(type STREQUAL "UTILITY")
            continue()
        endif()
        get_target_property(libraries ${target} ${property})
        if(NOT libraries)
            continue()
        endif()
        foreach(library IN LISTS libraries)
            if(library MATCHES "^\\$<LINK_ONLY:([^$<>]+)>$")
                set(library "${CMAKE_MATCH_1}")
            endif()
            if(library MATCHES "[$<>:/]" OR library MATCHES "^-" OR TARGET "${library}")
                continue()
            endif()
            unset(path)
            find_library(path NAMES ${library} NO_CACHE)
            if(NOT path)
                # The compiler driver also searches its own folders (libatomic lives with the compiler).
                execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${library}.so
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
                if(NOT IS_ABSOLUTE "${path}")
                    unset(path)
                endif()
            endif()
            if(path)
                _trivelle_system_file(lines ${kind} "${path}" "${target} links ${library}")
            else()
                # Still listed, so the check names what it could not find.
                set(lines "${lines}${kind}\tlib${library}.so\t${target} links ${library} (not found)\n")
            endif()
        endforeach()
    endforeach()

    file(WRITE "${CMAKE_BINARY_DIR}/system-files.txt" "${lines}")
endfunction()

cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL trivelle_write_system_files)
