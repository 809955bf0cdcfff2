# SPDX-License-Identifier: GPL-3.0-or-later
# trivelle_juce: the framework's modules, compiled once per build tree. Everything that uses the framework
# links this library instead of the framework's module targets (which would compile every module again
# into each target that names them): the plug-in's shared code and its formats, the artwork program, the
# validator and the hosting tests, the renderer, tests and benchmarks.
#
# One configuration for all of them, so every object sees the same framework classes:
# - the plug-in's own definitions (JucePlugin_*, read from the shared-code target that juce_add_plugin
#   made), because some module sources read them (the Standalone's JACK client name, the splash screen,
#   the accessibility name);
# - the hosting of VST3 and LV2 plug-ins, which the validator and the hosting tests need. With it on, the
#   framework's VST3 wrapper takes the SDK's definitions from the hosting code rather than compiling them
#   a second time. The plug-in binaries do not carry the hosting code: each function has a section of its
#   own, the formats export their entry points only, and their links drop every section that no entry
#   point reaches (the tests Bundle.*ExportsEntryPointsOnlyAndNoHostingCode check). A tree that builds
#   neither the validator nor the hosting tests (the sanitizer trees) turns it off
#   (TRIVELLE_FRAMEWORK_HOSTING): the hosting code is most of the compile time of its module.
#
# Include after juce_add_plugin(Trivelle ...).

if(NOT TARGET Trivelle)
    message(FATAL_ERROR "TrivelleJuceModules.cmake: the plug-in's shared code (Trivelle) must exist first")
endif()

add_library(trivelle_juce STATIC)
target_link_libraries(trivelle_juce
    PRIVATE
        juce::juce_audio_utils
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        ${TRIVELLE_CODEC_LIBS})
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    target_link_libraries(trivelle_juce PRIVATE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()

# The plug-in's definitions as juce_add_plugin set them (generator expressions included). Which formats
# are built is the modules' own business (each format's wrapper sets its own), and the shared code's
# marker is for the plug-in client's sources only.
get_target_property(trivelle_plugin_definitions Trivelle COMPILE_DEFINITIONS)
list(FILTER trivelle_plugin_definitions EXCLUDE REGEX "^JUCE_SHARED_CODE=")
set(trivelle_plugin_formats ${trivelle_plugin_definitions})
list(FILTER trivelle_plugin_formats INCLUDE REGEX "^JucePlugin_Build_")
list(FILTER trivelle_plugin_definitions EXCLUDE REGEX "^JucePlugin_Build_")
target_compile_definitions(trivelle_juce PRIVATE ${trivelle_plugin_formats})
if(TRIVELLE_FRAMEWORK_HOSTING)
    set(trivelle_hosting 1)
else()
    set(trivelle_hosting 0)
endif()
target_compile_definitions(trivelle_juce PUBLIC
    ${trivelle_plugin_definitions}
    JUCE_PLUGINHOST_VST3=${trivelle_hosting}
    JUCE_PLUGINHOST_LV2=${trivelle_hosting}
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# Linked into the plug-in modules: position-independent, nothing exported, one section per function and
# object so that a link can leave out what it does not reach.
set_target_properties(trivelle_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_compile_options(trivelle_juce PRIVATE -ffunction-sections -fdata-sections)

# Modules compiled without optimisation (the sanitizer trees name those that no test spends its time in):
# they compile two to three times faster under the sanitizers, which find as much in them.
get_target_property(trivelle_juce_module_path juce::juce_core INTERFACE_JUCE_MODULE_PATH)
foreach(module ${TRIVELLE_UNOPTIMISED_MODULES})
    set(source "${trivelle_juce_module_path}/${module}/${module}.cpp")
    if(NOT EXISTS "${source}")
        message(FATAL_ERROR "TRIVELLE_UNOPTIMISED_MODULES: no framework module ${module} (${source})")
    endif()
    set_source_files_properties("${source}" TARGET_DIRECTORY trivelle_juce PROPERTIES COMPILE_OPTIONS -O0)
endforeach()

# Consumers compile against the same module headers and definitions without compiling the modules.
target_include_directories(trivelle_juce INTERFACE $<TARGET_PROPERTY:trivelle_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(trivelle_juce INTERFACE
    $<FILTER:$<TARGET_PROPERTY:trivelle_juce,COMPILE_DEFINITIONS>,EXCLUDE,^JucePlugin_Build_>)

# The plug-in modules export their format's entry points only: the framework's symbols stay inside (no
# clash with a host's own copy of the framework or of lilv), and what no entry point reaches, the
# hosting code among it, is left out of the link.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    foreach(format VST3 LV2)
        if(TARGET Trivelle_${format})
            string(TOLOWER ${format} map)
            set(map "${CMAKE_CURRENT_LIST_DIR}/${map}-exports.map")
            target_link_options(Trivelle_${format} PRIVATE -Wl,--gc-sections "-Wl,--version-script=${map}")
            set_property(TARGET Trivelle_${format} APPEND PROPERTY LINK_DEPENDS "${map}")
        endif()
    endforeach()
    if(TARGET Trivelle_Standalone)
        target_link_options(Trivelle_Standalone PRIVATE -Wl,--gc-sections)
    endif()
endif()

# trivelle_precompile_framework_headers(<target> [REUSE_FROM <other>]): the framework's headers are most
# of the compile time of every source of ours that uses them; they are parsed once per target (or taken
# from another target compiled with the same flags). Sources whose flags differ from their target's (the
# vector engines) parse the headers themselves.
#
# clang only: with GCC the precompiled headers (about 300 MB each) cost as much to load as the headers to
# parse, so its trees parse them (measured on one test source: clang 11.1 s against 15.8 s; GCC 18.6 s
# against 17.4 s).
function(trivelle_precompile_framework_headers target)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    cmake_parse_arguments(ARG "" "REUSE_FROM" "" ${ARGN})
    if(ARG_REUSE_FROM)
        target_precompile_headers(${target} REUSE_FROM ${ARG_REUSE_FROM})
        # clang refuses a precompiled header made with other visibility settings.
        foreach(property C_VISIBILITY_PRESET CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
            get_target_property(value ${ARG_REUSE_FROM} ${property})
            if(value)
                set_target_properties(${target} PROPERTIES ${property} ${value})
            endif()
        endforeach()
    else()
        # Not juce_dsp: its overloads of jmin and jmax for vector registers break calls with 64-bit
        # integers in sources that do not use it.
        target_precompile_headers(${target} PRIVATE <juce_audio_utils/juce_audio_utils.h>)
    endif()
endfunction()
