# Shared compile settings and small helpers for every target of the project.

add_library(qva_options INTERFACE)
target_compile_options(qva_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  # Nothing leaves the plug-in unless marked QVA_EXPORT (common/export.h). The
  # agent stand-in is the exception: it is the host's shared library, one copy
  # per process that the host and the plug-in it loads both call
  # (qva_host_library below).
  $<$<NOT:$<BOOL:$<TARGET_PROPERTY:QVA_HOST_LIBRARY>>>:-fvisibility=hidden -fvisibility-inlines-hidden>
  # The library really unloads (README, "Unloading"). GCC would give the statics
  # of inline functions and templates that the standard headers keep visible
  # (std::make_shared's type tag, for one) GNU-unique binding, and one such
  # symbol keeps a shared library loaded for good; plain weak symbols do not.
  $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>
  # Source paths in line tags and assertion texts are relative to the source root.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
# ccache (with base_dir set) hands the compiler source paths relative to the
# build directory; strip that form as well.
file(RELATIVE_PATH _qva_source_from_build ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" _qva_source_from_build "${_qva_source_from_build}")
if(_qva_source_from_build)
  target_compile_options(qva_options INTERFACE -fmacro-prefix-map=${_qva_source_from_build}/=)
endif()
target_include_directories(qva_options INTERFACE ${PROJECT_SOURCE_DIR})

if(QVA_SANITIZE AND QVA_TSAN)
  message(FATAL_ERROR "QVA_SANITIZE and QVA_TSAN exclude each other: use two build directories")
endif()
if(QVA_SANITIZE)
  set(_qva_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
               -fno-omit-frame-pointer)
elseif(QVA_TSAN)
  set(_qva_san -fsanitize=thread -fno-omit-frame-pointer)
endif()
if(_qva_san)
  target_compile_options(qva_options INTERFACE ${_qva_san})
  target_link_options(qva_options INTERFACE ${_qva_san})
endif()

# qva_library(NAME SOURCES ... [DEPS ...])
# A static library of one subsystem folder.
function(qva_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC qva_options ${ARG_DEPS})
endfunction()

# qva_host_library(NAME SOURCES ... [DEPS ...])
# A shared library of the host (the agent stand-in): every symbol is visible,
# so that the host and a plug-in it loads reach the same process-wide state
# (registries, settings, the log) rather than a copy each.
function(qva_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES QVA_HOST_LIBRARY ON)
  target_link_libraries(${name} PUBLIC qva_options ${ARG_DEPS})
endfunction()

# qva_test(NAME SOURCES ... [DEPS ...])
# One GoogleTest executable; every test case becomes one CTest test.
function(qva_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qva_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300)
endfunction()
