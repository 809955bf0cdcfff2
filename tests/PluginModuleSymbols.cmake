# SPDX-License-Identifier: GPL-3.0-or-later
# The plug-in modules are linked from the same framework library as the validator, which compiles the
# framework's VST3 and LV2 hosting. A module must still export its format's entry points and nothing
# else (a framework or lilv symbol it exported could bind to a host's own copy), and carry none of the
# hosting code.
#   cmake -DNM=<nm> -DMODULE=<file> -DEXPORTS=<name;name...> -P <this file>
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm could not read ${MODULE}")
endif()
string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [^\n]+" lines "${dynamic}")
set(exported "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
    # The linker's own markers of the image's ends.
    if(NOT name MATCHES "^(__bss_start|_edata|_end)$")
        list(APPEND exported "${name}")
    endif()
endforeach()
list(SORT exported)
set(expected ${EXPORTS})
list(SORT expected)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "${MODULE} exports [${exported}], expected [${expected}]")
endif()

execute_process(COMMAND "${NM}" -C "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "nm could not read the symbols of ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*(lilv_|serd_|sord_|sratom_|VST3PluginFormat|VST3PluginInstance|lv2_host::)[^\n]*"
    hosting "${symbols}")
if(hosting)
    list(LENGTH hosting count)
    list(SUBLIST hosting 0 5 first)
    string(REPLACE ";" "\n  " first "${first}")
    message(FATAL_ERROR "${MODULE} holds ${count} symbols of the hosting code, among them:\n  ${first}")
endif()
message(STATUS "${MODULE}: exports ${exported}; no hosting code")
