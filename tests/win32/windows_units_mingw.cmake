# Compiles every Windows-only unit with the mingw-w64 cross compiler
# (syntax and types only, warnings as errors), so that the Windows side meets
# a compiler on every test run. Run by CTest (see CMakeLists.txt here):
#   cmake -DCXX=<mingw g++> -DSOURCE_DIR=<repo>/src -P windows_units_mingw.cmake
#
# Left out: windows_port_uia.cpp, the UI Automation calls, which mingw-w64's
# headers do not declare. Everything else under win32/windows/ is compiled,
# new units included, and so are the Windows-only units of other modules
# (util/windows/, the Credential Manager port under credentials/windows/, the GDI port under
# screen_capture/windows/, the installer's process start port under update/windows/, the
# window list port under window_list/windows/, the capture affinity port under
# capture_exclusion/windows/) and the Windows branches of the port, platform, grabber,
# installer, window list, capture affinity and credential store pickers.
file(GLOB units "${SOURCE_DIR}/win32/windows/*.cpp" "${SOURCE_DIR}/util/windows/*.cpp"
     "${SOURCE_DIR}/credentials/windows/*.cpp" "${SOURCE_DIR}/screen_capture/windows/*.cpp"
     "${SOURCE_DIR}/update/windows/*.cpp" "${SOURCE_DIR}/window_list/windows/*.cpp"
     "${SOURCE_DIR}/capture_exclusion/windows/*.cpp" "${SOURCE_DIR}/diagnostics/windows/*.cpp")
list(FILTER units EXCLUDE REGEX "/windows_port_uia\\.cpp$")
list(APPEND units "${SOURCE_DIR}/win32/system/system_port.cpp"
     "${SOURCE_DIR}/platform/make_platform.cpp" "${SOURCE_DIR}/screen_capture/system/system_grabber.cpp"
     "${SOURCE_DIR}/update/system/system_installer.cpp"
     "${SOURCE_DIR}/window_list/system/system_window_list.cpp"
     "${SOURCE_DIR}/capture_exclusion/system/system_capture_affinity.cpp"
     "${SOURCE_DIR}/credentials/system/system_backend.cpp")
list(SORT units)

set(failed 0)
foreach(unit IN LISTS units)
  execute_process(
    COMMAND "${CXX}" -std=c++23 -fsyntax-only -Wall -Wextra -Werror -I "${SOURCE_DIR}" "${unit}"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(rc EQUAL 0)
    message(STATUS "ok ${unit}")
  else()
    message("FAILED ${unit}\n${out}")
    math(EXPR failed "${failed} + 1")
  endif()
endforeach()
list(LENGTH units count)
if(failed GREATER 0)
  message(FATAL_ERROR "${failed} of ${count} Windows units do not compile with ${CXX}")
endif()
message(STATUS "${count} Windows units compile with ${CXX}")
