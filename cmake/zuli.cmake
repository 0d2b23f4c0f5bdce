# Helpers that let every module own its folder: a module is the .cpp files of
# one folder of src/, compiled into the static library zuli_<name>, where <name>
# is the folder's path under src/ with "_" for "/" (src/shell/gtk/ is
# zuli_shell_gtk, src/remote_access/view/ is zuli_remote_access_view).
# scripts/check-deps compares each module's includes with its DEPS.

# The name a folder's module or test program must have: its path under `base`
# with "_" for "/"; a call that names another stops the configure.
function(zuli_check_folder_name kind name base)
  file(RELATIVE_PATH folder "${base}" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" expected "${folder}")
  if(NOT name STREQUAL expected)
    message(FATAL_ERROR "${kind} '${name}' in ${CMAKE_CURRENT_SOURCE_DIR}: "
                        "a folder's ${kind} is named after it, '${expected}'")
  endif()
endfunction()

# zuli_module(<name> [RECURSE] [PLAIN] [DEPS module...] [LIBS target...])
# PLAIN: the module does not link util (see zuli_src_pch).
function(zuli_module name)
  cmake_parse_arguments(M "RECURSE;PLAIN" "" "DEPS;LIBS" ${ARGN})
  zuli_check_folder_name(module "${name}" "${PROJECT_SOURCE_DIR}/src")
  if(M_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  else()
    file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  endif()
  if(sources)
    add_library(zuli_${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(zuli_${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(zuli_${name} ${scope} "${PROJECT_SOURCE_DIR}/src")
  foreach(dep IN LISTS M_DEPS)
    target_link_libraries(zuli_${name} ${scope} zuli_${dep})
  endforeach()
  if(M_LIBS)
    target_link_libraries(zuli_${name} ${scope} ${M_LIBS})
  endif()
  if(sources)
    if(M_PLAIN)
      target_precompile_headers(zuli_${name} REUSE_FROM zuli_std_pch)
    else()
      zuli_reuse_src_pch(zuli_${name})
    endif()
  endif()
endfunction()

# Precompiled headers: the standard and Asio headers that most units of src/
# and tools/ include, parsed once per build instead of once per unit. Only outside headers
# belong here, so that an edit of our own headers rebuilds no more than it did.
# They are made with the flags and definitions common to every unit
# (CMakeLists.txt); a unit compiled otherwise must skip them (SKIP_PRECOMPILE_HEADERS).
# Asio's headers define error categories that only util links, so the modules
# below util (json, protocol, picture, assets: PLAIN) reuse the standard ones.
set(ZULI_PCH_STD <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
    <deque> <expected> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
    <string_view> <thread> <utility> <variant> <vector>)
set(ZULI_PCH_ASIO <boost/asio/any_io_executor.hpp> <boost/asio/as_tuple.hpp>
    <boost/asio/awaitable.hpp> <boost/asio/bind_cancellation_slot.hpp>
    <boost/asio/cancellation_signal.hpp> <boost/asio/co_spawn.hpp>
    <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp> <boost/asio/post.hpp>
    <boost/asio/steady_timer.hpp> <boost/asio/strand.hpp> <boost/asio/this_coro.hpp>
    <boost/asio/thread_pool.hpp> <boost/asio/use_awaitable.hpp>)
function(zuli_src_pch)
  file(WRITE "${PROJECT_BINARY_DIR}/pch_anchor.cpp" "")
  add_library(zuli_std_pch OBJECT "${PROJECT_BINARY_DIR}/pch_anchor.cpp")
  target_precompile_headers(zuli_std_pch PRIVATE ${ZULI_PCH_STD})
  add_library(zuli_src_pch OBJECT "${PROJECT_BINARY_DIR}/pch_anchor.cpp")
  target_link_libraries(zuli_src_pch PRIVATE Boost::headers)
  target_precompile_headers(zuli_src_pch PRIVATE ${ZULI_PCH_STD} ${ZULI_PCH_ASIO})
endfunction()

# zuli_reuse_src_pch(<target>...): targets made without zuli_module.
function(zuli_reuse_src_pch)
  foreach(target IN LISTS ARGN)
    target_precompile_headers(${target} REUSE_FROM zuli_src_pch)
  endforeach()
endfunction()

# zuli_test(<name> [DEPS module...] [LIBS target...]): the *.cpp files of a folder
# of tests/ become the GoogleTest program test_<name>, registered with CTest as
# <name>, run with the variables of the list ZULI_TEST_ENVIRONMENT
# (tests/CMakeLists.txt). <name> is the folder's path under tests/ with "_" for
# "/", as a module's (tests/remote_access/crypto/ is remote_access_crypto).
function(zuli_test name)
  cmake_parse_arguments(T "" "" "DEPS;LIBS" ${ARGN})
  zuli_check_folder_name("test program" "${name}" "${PROJECT_SOURCE_DIR}/tests")
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE zuli_test_support GTest::gmock_main)
  # The shared precompiled header is made with util's definitions; every
  # program that reuses it must be compiled the same way, whatever its own
  # modules link.
  target_link_libraries(test_${name} PRIVATE zuli_util)
  target_precompile_headers(test_${name} REUSE_FROM zuli_test_pch)
  foreach(dep IN LISTS T_DEPS)
    target_link_libraries(test_${name} PRIVATE zuli_${dep})
  endforeach()
  if(T_LIBS)
    target_link_libraries(test_${name} PRIVATE ${T_LIBS})
  endif()
  add_test(NAME ${name} COMMAND test_${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 600
    ENVIRONMENT "ZULI_TEST_BIN_DIR=${PROJECT_BINARY_DIR};ZULI_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ZULI_TEST_ENVIRONMENT}")
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
function(zuli_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()
