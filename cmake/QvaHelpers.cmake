# Shared compile settings and small helpers for every target of the project.

add_library(qva_options INTERFACE)
target_compile_options(qva_options INTERFACE
  -Wall -Wextra -Wpedantic -Wno-unused-parameter
  # Nothing leaves the plug-in unless marked QVA_EXPORT (common/export.h). This
  # also keeps the singletons of inline functions local, so the library unloads.
  -fvisibility=hidden -fvisibility-inlines-hidden
  # Source paths in line tags and assertion texts are relative to the source root.
  -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
target_include_directories(qva_options INTERFACE ${PROJECT_SOURCE_DIR})

if(QVA_SANITIZE)
  set(_qva_san -fsanitize=address,undefined -fno-sanitize-recover=undefined
               -fno-omit-frame-pointer)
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

# qva_test(NAME SOURCES ... [DEPS ...])
# One GoogleTest executable; every test case becomes one CTest test.
function(qva_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qva_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES TIMEOUT 300)
endfunction()
