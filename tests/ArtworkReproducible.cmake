# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the artwork once more and compares every image with the one the build embedded: the artwork must
# come out byte for byte the same on every run.
#   cmake -DARTWORK=<program> -DINTER=<font> -DNOTO=<font> -DEMBEDDED=<folder> -DOUT=<folder> -P <this file>
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${ARTWORK}" "${OUT}" "${INTER}" "${NOTO}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "trivelle-artwork failed: ${result}")
endif()

file(GLOB drawn RELATIVE "${OUT}" "${OUT}/*.png")
list(LENGTH drawn count)
if(count EQUAL 0)
    message(FATAL_ERROR "trivelle-artwork drew nothing into ${OUT}")
endif()
foreach(image IN LISTS drawn)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/${image}" "${EMBEDDED}/${image}"
        RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "${image} differs from the embedded one")
    endif()
endforeach()
message(STATUS "${count} images drawn again, identical")
