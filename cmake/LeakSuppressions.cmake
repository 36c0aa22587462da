# In a build with the address sanitizer, every program carries the leak suppressions of
# tests/sanitizers/lsan.supp, through the run-time's __lsan_default_suppressions hook. So they hold
# wherever the program runs: a test as ctest starts it, the same program listing its tests for
# gtest_discover_tests (at build time, without the tests' environment), a korvane3 or a helper a
# test starts, a program run by hand. LSAN_OPTIONS=suppressions=... still adds to them.
file(READ ${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp KORVANE_LSAN_SUPPRESSIONS)
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                    ${PROJECT_SOURCE_DIR}/tests/sanitizers/lsan.supp)
configure_file(${PROJECT_SOURCE_DIR}/tests/sanitizers/LeakSuppressions.cpp.in
               ${PROJECT_BINARY_DIR}/LeakSuppressions.cpp @ONLY)
add_library(korvane_lsan_suppressions OBJECT ${PROJECT_BINARY_DIR}/LeakSuppressions.cpp)

# Links the suppressions into every executable defined in `dir` and the folders below it; called
# once all of them are defined.
function(korvane_link_leak_suppressions dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_libraries(${t} PRIVATE korvane_lsan_suppressions)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    korvane_link_leak_suppressions(${sub})
  endforeach()
endfunction()
