# How many compiles and links run at once, and whether GCC may keep a large
# heap, taken from the memory this build may really use (a cgroup limit
# included, cmake/build_memory.py) rather than from the core count alone: on
# a machine of 8 cores and 6 GiB, eight of the heaviest units at once would
# not fit, and a build that swaps or thrashes never ends.
#
# ZULI_GCC_LARGE_HEAP (AUTO, ON, OFF): GCC collects its garbage as soon as its
# heap passes a few dozen megabytes, over and over in a unit that instantiates
# Asio, Beast or GoogleMock (13 % of such a unit's time). Collecting only past
# 1 GiB, and once the heap has doubled, takes a fifth off their compile time
# for about 40 % more memory. AUTO turns it on where the machine (or its
# cgroup) holds 2.5 GiB for each core, so that every core can compile a heavy
# unit at once; the size, not the memory free now, decides, so that the
# flags, and with them every object, do not change from one configure to the
# next.
#
# ZULI_COMPILE_MEMORY_MIB, ZULI_LINK_MEMORY_MIB: what one compile and one
# link are counted for. A compile: 900 MiB with GCC's usual heap, 1,400 with
# the large one (the sanitizer build's heaviest unit takes 1.4 and 1.9 GiB,
# the tenth heaviest 0.9 and 1.0, the median 0.4: jobs that run together are
# rarely all heavy). A link: 1 GiB (mold takes 0.9 GiB for a sanitizer test
# program), one link's room kept aside. The jobs are Ninja pools sized anew
# at every configure from the room free then (scripts/test configures before
# it builds), less ZULI_BUILD_MEMORY_RESERVE_MIB for the system and for the
# UI's browser tests that run beside the build; a pool's size changes no
# command, so it rebuilds nothing. `cmake --build -j N` still caps the total.

set(ZULI_GCC_LARGE_HEAP AUTO CACHE STRING "GCC collects garbage past a 1 GiB heap: AUTO, ON or OFF")
set_property(CACHE ZULI_GCC_LARGE_HEAP PROPERTY STRINGS AUTO ON OFF)
set(ZULI_BUILD_MEMORY_RESERVE_MIB 512 CACHE STRING
    "Memory left to the system and the UI tests beside the build (MiB)")

cmake_host_system_information(RESULT zuli_cores QUERY NUMBER_OF_LOGICAL_CORES)
set(zuli_room "")
set(zuli_size "")
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  execute_process(COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/cmake/build_memory.py"
                  OUTPUT_VARIABLE zuli_memory RESULT_VARIABLE zuli_memory_status
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(zuli_memory_status EQUAL 0 AND zuli_memory MATCHES "^([0-9]+) ([0-9]+)$")
    set(zuli_room "${CMAKE_MATCH_1}")
    set(zuli_size "${CMAKE_MATCH_2}")
  endif()
endif()

set(zuli_large_heap OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  if(ZULI_GCC_LARGE_HEAP STREQUAL "ON")
    set(zuli_large_heap ON)
  elseif(ZULI_GCC_LARGE_HEAP STREQUAL "AUTO" AND zuli_size)
    math(EXPR zuli_needed "${zuli_cores} * 2560")
    if(zuli_size GREATER_EQUAL zuli_needed)
      set(zuli_large_heap ON)
    endif()
  endif()
endif()
if(zuli_large_heap)
  add_compile_options(--param=ggc-min-expand=100 --param=ggc-min-heapsize=1048576)
  set(zuli_compile_default 1400)
else()
  set(zuli_compile_default 900)
endif()
set(ZULI_COMPILE_MEMORY_MIB "${zuli_compile_default}" CACHE STRING
    "The most one compile of this build takes (MiB); sizes the compile pool")
set(ZULI_LINK_MEMORY_MIB 1024 CACHE STRING
    "The most one link of this build takes (MiB); sizes the link pool")

if(zuli_room AND CMAKE_GENERATOR MATCHES "Ninja")
  math(EXPR zuli_usable "${zuli_room} - ${ZULI_BUILD_MEMORY_RESERVE_MIB}")
  # Links are few and come late; one link's room is kept aside, the rest compiles.
  math(EXPR zuli_links "${zuli_usable} / (4 * ${ZULI_LINK_MEMORY_MIB})")
  math(EXPR zuli_compiles "(${zuli_usable} - ${ZULI_LINK_MEMORY_MIB}) / ${ZULI_COMPILE_MEMORY_MIB}")
  # At least one job of each, at most one for each core.
  foreach(zuli_jobs zuli_links zuli_compiles)
    if(${zuli_jobs} LESS 1)
      set(${zuli_jobs} 1)
    elseif(${zuli_jobs} GREATER zuli_cores)
      set(${zuli_jobs} ${zuli_cores})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS zuli_compile=${zuli_compiles} zuli_link=${zuli_links})
  set(CMAKE_JOB_POOL_COMPILE zuli_compile)
  set(CMAKE_JOB_POOL_PRECOMPILE_HEADER zuli_compile)
  set(CMAKE_JOB_POOL_LINK zuli_link)
  set(zuli_memory_line "${zuli_room} MiB free of ${zuli_size} MiB, ${zuli_cores} cores: "
                       "${zuli_compiles} compiles and ${zuli_links} links at once, "
                       "GCC's large heap ${zuli_large_heap}")
else()
  set(zuli_memory_line "no memory figure or no Ninja: jobs as -j says, GCC's large heap ${zuli_large_heap}")
endif()
string(JOIN "" zuli_memory_line ${zuli_memory_line})
message(STATUS "Build memory: ${zuli_memory_line}")
# scripts/test prints it: the configure there shows warnings only.
file(WRITE "${PROJECT_BINARY_DIR}/build-memory.txt" "${zuli_memory_line}\n")
