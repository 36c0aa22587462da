# korvane_add_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [TSAN] [PCSC] [X11])
#   TSAN  label tsan: the concurrent tests, the ones scripts/test.sh runs under ThreadSanitizer
#   PCSC  talks to the one pcscd of the machine: never runs beside another PCSC test
#   X11   types into or grabs keys on the shared Xvfb display: never runs beside another X11 test
find_package(GTest REQUIRED)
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
  set(locks "")
  if(T_PCSC)
    list(APPEND locks pcscd)
  endif()
  if(T_X11)
    list(APPEND locks x11)
  endif()
  if(locks)
    list(APPEND props RESOURCE_LOCK "${locks}")
  endif()
  if(KORVANE_SANITIZE MATCHES "address")
    # The leak checker stays on; only what system libraries keep for good is left out.
    list(APPEND props ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()
