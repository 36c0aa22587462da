# korvane_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TSAN] [PCSC] [X11])
#   TSAN  label tsan: the concurrent tests, the ones scripts/test.sh runs under ThreadSanitizer
#   PCSC  talks to the one pcscd of the machine: never runs beside another PCSC test
#   X11   types into or grabs keys on the shared Xvfb display: never runs beside another X11 test
find_package(GTest REQUIRED)
# Property tests (Debian librapidcheck-dev).
find_package(rapidcheck CONFIG REQUIRED)
include(GoogleTest)

# Builds only the tests marked TSAN (with what they run), for a quick ThreadSanitizer pass.
add_custom_target(korvane_tsan_tests)

function(korvane_add_test name)
  cmake_parse_arguments(T "TSAN;PCSC;X11" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE testsupport GTest::gmock GTest::gtest_main ${T_LIBS})
  set(props TIMEOUT 120)
  if(T_TSAN)
    list(APPEND T_LABELS tsan)
    add_dependencies(korvane_tsan_tests ${name})
  endif()
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
  # The locks are set once the tests are known, by a file ctest reads after the discovery's: a
  # list handed through PROPERTIES above loses its separators, and a test holding two locks kept
  # only the first and lost the properties after it.
  set(locks "")
  if(T_PCSC)
    list(APPEND locks pcscd)
  endif()
  if(T_X11)
    list(APPEND locks x11)
  endif()
  if(locks)
    set(lockfile "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${lockfile}"
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${locks}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lockfile}")
  endif()
endfunction()
