# SPDX-License-Identifier: GPL-3.0-or-later
# Renders a few seconds of programme natively and on emulated CPUs whose best instruction set the engines
# dispatch to is SSE4 (Westmere) and the portable build (Nehalem, which lacks the AES and CLMUL that the
# library's SSE4 target also needs): every render must be the native one, byte for byte. Then, natively at
# other rates and settings, with the C library's maths taking the code it runs on CPUs without FMA.
#   cmake -DQEMU=<qemu-x86_64> -DPROBE=<trivelle_simd_probe> -DRENDER=<trivelle-render> -DOUT=<folder>
#         [-DSECONDS=3] -P <this file>
if(NOT QEMU OR NOT EXISTS "${QEMU}")
    message(FATAL_ERROR "qemu-x86_64 is missing: tools/install-deps.sh installs it (package qemu-user)")
endif()
if(NOT SECONDS)
    set(SECONDS 3)
endif()

file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        string(REPLACE ";" " " command "${ARGN}")
        message(FATAL_ERROR "${command} failed (${result}): ${err}")
    endif()
    set(out "${out}" PARENT_SCOPE)
endfunction()

run("${PROBE}" signal "${OUT}/input.wav" ${SECONDS} 48000)
run("${PROBE}" target)
set(native_target "${out}")
run("${RENDER}" --mix 100 --format float32 -q -o "${OUT}/native.wav" "${OUT}/input.wav")
message(STATUS "native (${native_target}): rendered ${SECONDS} s")

set(cpus Westmere Nehalem)
set(targets SSE4 SCALAR)
set(compared 0)
foreach(cpu expected IN ZIP_LISTS cpus targets)
    run("${QEMU}" -cpu ${cpu} "${PROBE}" target)
    if(NOT out STREQUAL expected)
        message(FATAL_ERROR "under -cpu ${cpu} the engines dispatch to ${out}, not ${expected}")
    endif()
    run("${QEMU}" -cpu ${cpu} "${RENDER}" --mix 100 --format float32 -q -o "${OUT}/${cpu}.wav" "${OUT}/input.wav")
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${OUT}/native.wav" "${OUT}/${cpu}.wav"
        RESULT_VARIABLE differs)
    if(NOT differs EQUAL 0)
        message(FATAL_ERROR "the render under -cpu ${cpu} (${expected}) differs from the native one (${native_target})")
    endif()
    message(STATUS "-cpu ${cpu} (${expected}): byte for byte the native render")
    math(EXPR compared "${compared} + 1")
endforeach()
if(NOT compared EQUAL 2)
    message(FATAL_ERROR "compared ${compared} emulated renders, not 2")
endif()

# The C library chooses its maths code by CPU as well: with FMA, exp, log, pow, sin and cos in double run
# other code than without, and about one result in 1500 differs in the last bit. The chain's filter
# designs must not meet such a result at the usual rates and settings; GLIBC_TUNABLES makes the library
# here take the code of a CPU without FMA (and AVX2), leaving the engines' own choice alone.
set(renders 0)
foreach(rate 44100 96000 192000)
    run("${PROBE}" signal "${OUT}/input-${rate}.wav" 0.5 ${rate})
    foreach(highcut 10 17.8 20)
        set(name "${OUT}/${rate}-${highcut}")
        run("${RENDER}" --mix 100 --highcut ${highcut} --format float32 -q -o "${name}-native.wav"
            "${OUT}/input-${rate}.wav")
        run("${CMAKE_COMMAND}" -E env GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA
            "${RENDER}" --mix 100 --highcut ${highcut} --format float32 -q -o "${name}-no-fma.wav"
            "${OUT}/input-${rate}.wav")
        execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${name}-native.wav" "${name}-no-fma.wav"
            RESULT_VARIABLE differs)
        if(NOT differs EQUAL 0)
            message(FATAL_ERROR "at ${rate} Hz with the high cut at ${highcut} kHz the render depends on the "
                "C library's maths code for CPUs with or without FMA")
        endif()
        math(EXPR renders "${renders} + 1")
    endforeach()
endforeach()
message(STATUS "${renders} renders at 44.1, 96 and 192 kHz: the same bytes with the maths code of CPUs without FMA")
