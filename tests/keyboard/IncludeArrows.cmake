# The desktop back-ends depend on the keyboard and hot-key interfaces, never the other way round:
# nothing in manager/keyboard or manager/hotkeys includes platform/, and outside manager/platform
# the back-ends are reached only through the factory (platform/DesktopBackend.h).
# Run as: cmake -DROOT=<source folder> -P IncludeArrows.cmake
set(errors "")
file(GLOB_RECURSE interfaces "${ROOT}/manager/keyboard/*.h" "${ROOT}/manager/keyboard/*.cpp"
     "${ROOT}/manager/hotkeys/*.h" "${ROOT}/manager/hotkeys/*.cpp")
foreach(f IN LISTS interfaces)
  file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]platform/")
  if(hits)
    string(APPEND errors "${f}: ${hits}\n")
  endif()
endforeach()
file(GLOB_RECURSE users "${ROOT}/manager/*.h" "${ROOT}/manager/*.cpp" "${ROOT}/app/*.h" "${ROOT}/app/*.cpp")
foreach(f IN LISTS users)
  if(f MATCHES "^${ROOT}/manager/platform/")
    continue()
  endif()
  file(STRINGS "${f}" hits REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]platform/(x11|null)/")
  if(hits)
    string(APPEND errors "${f}: ${hits}\n")
  endif()
endforeach()
if(errors)
  message(FATAL_ERROR "Inclusioni contro il verso dei livelli:\n${errors}")
endif()
