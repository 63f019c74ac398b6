# velk_module(<name> DIR <dir> [DEPS <targets...>] [LABELS <label>])
#   One static library from <dir>/src/**.cpp (globbed, so new files need no
#   CMake edit) and, when <dir>/tests holds *_test.cpp files, one GoogleTest
#   executable <name>_tests registered with CTest under LABELS (default
#   "unit"; "xvfb" for tests that need a display, "dbus" for tests that need
#   a session bus: CTest runs those through scripts/with-display and
#   scripts/with-session-bus, each in an environment of its own).
#
# velk_tool(<name> SOURCES <files...> DEPS <targets...>)
#   A developer executable.

add_library(velk_pch OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_compile_options(velk_pch PRIVATE ${VELK_WARNINGS})
target_link_libraries(velk_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
target_precompile_headers(velk_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)

function(velk_apply_common target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${VELK_WARNINGS})
  target_link_libraries(${target} PUBLIC fmt::fmt nlohmann_json::nlohmann_json)
  target_precompile_headers(${target} REUSE_FROM velk_pch)
endfunction()

function(velk_module name)
  cmake_parse_arguments(M "" "DIR;LABELS" "DEPS;TEST_DEPS" ${ARGN})
  if(NOT M_LABELS)
    set(M_LABELS unit)
  endif()
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${M_DIR}/src/*.cpp)
  add_library(${name} STATIC ${_srcs})
  velk_apply_common(${name})
  target_link_libraries(${name} PUBLIC ${M_DEPS})

  file(GLOB_RECURSE _tests CONFIGURE_DEPENDS ${M_DIR}/tests/*.cpp)
  if(_tests)
    add_executable(${name}_tests ${_tests})
    velk_apply_common(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE ${name} velk_test_support ${M_TEST_DEPS}
                          GTest::gtest GTest::gmock GTest::gtest_main)
    # Each run of such a test gets a virtual display, or a session bus with a
    # fresh keyring, and a home of its own.
    if(M_LABELS STREQUAL "xvfb")
      set_property(TARGET ${name}_tests PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with-display)
    elseif(M_LABELS STREQUAL "dbus")
      set_property(TARGET ${name}_tests PROPERTY CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/scripts/with-session-bus)
    endif()
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS ${M_LABELS} TIMEOUT 300)
  endif()
endfunction()

function(velk_tool name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  velk_apply_common(${name})
  target_link_libraries(${name} PRIVATE ${T_DEPS})
endfunction()
