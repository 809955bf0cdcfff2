# SPDX-License-Identifier: GPL-3.0-or-later
# trivelle_unity_build(target): the target's own sources compiled a few at a time as one translation unit
# each. Every source of ours parses the framework's headers and compiles their inline code again; in
# batches of TRIVELLE_UNITY_BATCH_SIZE that work is done once per batch.
#
# CMake's own unity build names each source by its absolute path, which ties the compile cache to the
# clone's folder; these batches include each source by its path in the project (found through the
# project's include folder), so a new clone still finds its objects in the cache.
#
# Left out of the batches: sources with options of their own (the exact floating-point sources, each of
# which Highway compiles once per instruction set and must be its own translation unit; sources that
# parse the framework's headers themselves), sources that are not ours (the framework's) or are
# generated, and any source marked SKIP_UNITY_BUILD_INCLUSION. A batched source leaves the target's list
# of sources; its batch file stands in its place.
set(TRIVELLE_UNITY_BATCH_SIZE 8 CACHE STRING
    "How many sources of ours are compiled as one translation unit (0 or 1: each on its own)")

function(trivelle_unity_build target)
    if(TRIVELLE_UNITY_BATCH_SIZE LESS 2)
        return()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    # The batched sources leave the target's list (a source's own properties would be shared with the
    # other targets of its folder that compile it alone); the batches take their place.
    set(kept "")
    set(members "")
    set(batches 0)
    foreach(source IN LISTS sources ITEMS "")
        if(source)
            get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
            string(FIND "${path}" "${PROJECT_SOURCE_DIR}/" inProject)
            string(FIND "${path}" "${PROJECT_BINARY_DIR}/" generated)
            get_source_file_property(options "${source}" TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
            get_source_file_property(definitions "${source}" TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
            get_source_file_property(skip "${source}" TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
            get_source_file_property(ownHeaders "${source}" TARGET_DIRECTORY ${target} SKIP_PRECOMPILE_HEADERS)
            if(path MATCHES "\\.cpp$" AND inProject EQUAL 0 AND NOT generated EQUAL 0
               AND NOT path IN_LIST TRIVELLE_EXACT_SOURCES AND NOT options AND NOT definitions AND NOT skip
               AND NOT ownHeaders)
                list(APPEND members "${path}")
            else()
                list(APPEND kept "${source}")
            endif()
        endif()
        list(LENGTH members count)
        # A batch is written when full, and at the end of the list; a lone source stays as it is.
        if(count GREATER_EQUAL TRIVELLE_UNITY_BATCH_SIZE OR (NOT source AND count GREATER 0))
            if(count EQUAL 1)
                list(APPEND kept ${members})
            else()
                set(content "/* ${target}: sources compiled as one translation unit (cmake/TrivelleUnityBuild.cmake) */\n")
                foreach(member IN LISTS members)
                    file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${member}")
                    string(APPEND content "#include \"${relative}\"\n")
                endforeach()
                set(batch "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}-${batches}.cpp")
                # Written only when it changes, so that configuring again rebuilds nothing.
                file(CONFIGURE OUTPUT "${batch}" CONTENT "${content}")
                list(APPEND kept "${batch}")
                math(EXPR batches "${batches} + 1")
            endif()
            set(members "")
        endif()
    endforeach()
    if(batches GREATER 0)
        set_property(TARGET ${target} PROPERTY SOURCES ${kept})
        target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    endif()
endfunction()
