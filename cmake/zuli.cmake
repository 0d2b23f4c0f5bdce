# Helpers that let every module own its folder: a module is the .cpp files of
# one folder (src/<name>/), compiled into the static library zuli_<name>.

# zuli_module(<name> [RECURSE] [DEPS module...] [LIBS target...])
function(zuli_module name)
  cmake_parse_arguments(M "RECURSE" "" "DEPS;LIBS" ${ARGN})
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
    zuli_tune_sources(zuli_${name})
  endif()
endfunction()

# zuli_test(<name> [DEPS module...] [LIBS target...]): tests/<name>/*.cpp become
# the GoogleTest program test_<name>, registered with CTest as <name>, run with
# the variables of the list ZULI_TEST_ENVIRONMENT (tests/CMakeLists.txt).
function(zuli_test name)
  cmake_parse_arguments(T "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE zuli_test_support GTest::gmock_main)
  # The shared precompiled header is made with util's definitions and -pthread;
  # every program that reuses it must be compiled the same way, whatever its
  # own modules link.
  target_link_libraries(test_${name} PRIVATE zuli_util)
  target_compile_options(test_${name} PRIVATE -pthread ${ZULI_TEST_CODE_OPTIONS})
  target_precompile_headers(test_${name} REUSE_FROM zuli_test_pch)
  foreach(dep IN LISTS T_DEPS)
    target_link_libraries(test_${name} PRIVATE zuli_${dep})
  endforeach()
  if(T_LIBS)
    target_link_libraries(test_${name} PRIVATE ${T_LIBS})
  endif()
  zuli_tune_sources(test_${name})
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

# Beast's WebSocket and HTTP templates, instantiated over coroutines and both
# plain and TLS streams, take minutes per unit to optimise under the
# sanitizers: far more than the rest of the tree, and one such unit alone made
# the build's serial tail. The sanitizer build compiles the few units that
# include Beast without optimisation; their checks stay the same. Their
# assembly (gigabytes) goes to the assembler through a pipe, not /tmp. They
# stay out of unity batches: batched with other units they would drag those
# down to -O0 too, and each is already the size of a batch.
function(zuli_tune_sources target)
  if(NOT ZULI_SANITIZE)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}")
    file(STRINGS "${source}" beast REGEX "#include <boost/beast" LIMIT_COUNT 1)
    if(beast)
      # A precompiled header made at another optimisation level cannot serve it.
      set_source_files_properties("${source}" PROPERTIES COMPILE_OPTIONS "-O0;-pipe"
                                                         SKIP_PRECOMPILE_HEADERS ON
                                                         SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()
