# Compiles every Windows-only unit with the mingw-w64 cross compiler
# (syntax and types only, warnings as errors), so that the Windows side meets
# a compiler on every test run. Run by CTest (see CMakeLists.txt here):
#   cmake -DCXX=<mingw g++> -DSOURCE_DIR=<repo>/src -P windows_units_mingw.cmake
#
# The units are found in the tree, so a new one is checked without an edit
# here: every .cpp in a folder named windows/ anywhere under src/ (the
# Windows ports of every module, and platform/windows/, whose logic is built
# on Linux too), and every .cpp under src/ with a `#ifdef _WIN32` or
# `#if defined(_WIN32)` branch (the pickers that choose a port).
#
# Left out: windows_port_uia.cpp, the UI Automation calls, which mingw-w64's
# headers do not declare.
#
# Units that log include fmt's headers: they are offered to mingw from a
# folder of their own, as the rest of the host's /usr/include is not for a
# Windows target.
file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp")
set(units)
foreach(source IN LISTS sources)
  set(path "${SOURCE_DIR}/${source}")
  if(source MATCHES "(^|/)windows/")
    list(APPEND units "${path}")
  else()
    file(STRINGS "${path}" win32_branches REGEX "^[ \t]*#[ \t]*if(def[ \t]+_WIN32|[ \t]+defined[ \t]*\\(?[ \t]*_WIN32)")
    if(win32_branches)
      list(APPEND units "${path}")
    endif()
  endif()
endforeach()
list(FILTER units EXCLUDE REGEX "/windows_port_uia\\.cpp$")
list(SORT units)

find_path(fmt_dir fmt/format.h PATHS /usr/include /usr/local/include NO_DEFAULT_PATH)
if(NOT fmt_dir)
  message(FATAL_ERROR "fmt's headers (fmt/format.h) not found")
endif()
set(fmt_only "${CMAKE_CURRENT_BINARY_DIR}/mingw_fmt_include")
file(MAKE_DIRECTORY "${fmt_only}")
file(CREATE_LINK "${fmt_dir}/fmt" "${fmt_only}/fmt" SYMBOLIC)

set(failed 0)
foreach(unit IN LISTS units)
  execute_process(
    COMMAND "${CXX}" -std=c++23 -fsyntax-only -Wall -Wextra -Werror -I "${SOURCE_DIR}" -isystem
            "${fmt_only}" "${unit}"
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
