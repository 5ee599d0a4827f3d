# Shared warning flags and helpers for the project's targets.
add_library(quill_flags INTERFACE)
target_compile_options(quill_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)

# Precompiled headers, each built once and reused: the standard library, Asio and JSON for the
# libraries, and the same plus GoogleTest for the test programs.
set(QUILL_PCH_HEADER ${CMAKE_SOURCE_DIR}/cmake/quill_pch.hpp)
set(QUILL_TEST_PCH_HEADER ${CMAKE_SOURCE_DIR}/cmake/quill_test_pch.hpp)

add_library(quill_pch_lib OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch_stub.cpp)
target_link_libraries(quill_pch_lib PRIVATE quill_asio nlohmann_json::nlohmann_json quill_flags)
set_target_properties(quill_pch_lib PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_precompile_headers(quill_pch_lib PRIVATE ${QUILL_PCH_HEADER})

# quill_library(<target> <folder> [LINK libs...] [EXCLUDE regex...])
# Collects every .cpp/.c under <folder>; new files need no CMake edit.
function(quill_library target folder)
  cmake_parse_arguments(ARG "" "" "LINK;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  foreach(_rx IN LISTS ARG_EXCLUDE)
    list(FILTER _srcs EXCLUDE REGEX "${_rx}")
  endforeach()
  if(NOT _srcs)
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${ARG_LINK})
    return()
  endif()
  add_library(${target} STATIC ${_srcs})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_LINK} PRIVATE quill_flags)
  target_precompile_headers(${target} REUSE_FROM quill_pch_lib)
endfunction()

# quill_test(<name> LABEL <label> | LABELS <labels...> SOURCES files... [LINK libs...] [NO_PCH]
#            [MAIN <file>] [SERIAL])
# Several LABELS label the whole area folder, so an area with them holds one test program.
# One test executable per area; ctest sees every GoogleTest case with the area's labels. NO_PCH is for
# tests of Qt code, whose compile flags differ from the shared precompiled header's. MAIN replaces
# GoogleTest's own main (programs that set up a display and an application first). SERIAL runs each case
# with no other test beside it: for cases that must keep up with a live audio stream, which a machine
# starting dozens of test programs at once can starve past any buffer.
function(quill_test name)
  cmake_parse_arguments(ARG "NO_PCH;SERIAL" "LABEL;TIMEOUT;MAIN;FIXTURES" "SOURCES;LINK;LABELS" ${ARGN})
  # Every test program ends the shared pool after its last test (tests/Support/EndPoolAfterTests.cpp).
  add_executable(${name} ${ARG_SOURCES} ${ARG_MAIN} ${CMAKE_SOURCE_DIR}/tests/Support/EndPoolAfterTests.cpp)
  if(ARG_MAIN)
    set(_main "")
  else()
    set(_main GTest::gtest_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LINK} quill_test_support GTest::gtest GTest::gmock ${_main} quill_flags)
  if(NOT ARG_NO_PCH)
    # Same flags as the shared test header's target, so its precompiled header can be reused.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_precompile_headers(${name} REUSE_FROM quill_pch_test)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(_labels ${ARG_LABEL} ${ARG_LABELS})
  list(LENGTH _labels _label_count)
  if(_label_count GREATER 1)
    # Discovery passes its properties on a command line, which keeps only one label; several labels are
    # given to the area's folder instead (so they apply to every test program of that area).
    set_property(DIRECTORY APPEND PROPERTY LABELS ${_labels})
  endif()
  list(GET _labels 0 _labels)
  # FIXTURES: a ctest fixture (set up by a test of its own) that every case needs.
  set(_fixture_props)
  if(ARG_FIXTURES)
    set(_fixture_props FIXTURES_REQUIRED ${ARG_FIXTURES})
  endif()
  if(ARG_SERIAL)
    list(APPEND _fixture_props RUN_SERIAL TRUE)
  endif()
  set(_sanitizer_env "")
  if(QUILL_SANITIZE STREQUAL "thread")
    # GLib and the libraries over it are not instrumented: their memory calls, seen only through the
    # interceptors, would look unsynchronised. Races in our own code are still reported.
    set(_sanitizer_env ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/cmake/sanitizers/tsan.supp:ignore_noninstrumented_modules=1")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT} ${_fixture_props} ${_sanitizer_env}
    DISCOVERY_TIMEOUT 60)
endfunction()
