# Shared build settings and helpers for every target of the project.

# ccache, told that sources compiled with a precompiled header (the tests') may be cached: it hashes
# the header file itself, and its creation time and the compiler's time macros do not matter here.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(_gamehost_launcher ${CMAKE_COMMAND} -E env
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${_gamehost_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${_gamehost_launcher})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
# The compiler hands its assembly to the assembler through a pipe rather than a temporary file: a
# batch of sources under the sanitizers makes tens of megabytes of it, in /tmp.
add_compile_options(-pipe)

# lld links the large test programs in about half the time GNU ld takes.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld GAMEHOST_HAVE_LLD)
if(GAMEHOST_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

# Sanitizer builds keep line tables only (-g1), compressed in the linked programs and libraries:
# enough for the sanitizers' stack traces (file and line in every frame), and a small part of the
# disk full debug information takes.
#
# The out-of-line copies of inline functions (shared_ptr's counts...) that a library or program keeps
# stay hidden in it: libnode, built without run-time type information, then keeps calling its own
# copies instead of our instrumented ones, whose dynamic-type check would reject its objects.
if(GAMEHOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1 $<$<COMPILE_LANGUAGE:CXX>:-fvisibility-inlines-hidden>)
  add_link_options(-fsanitize=address,undefined LINKER:--compress-debug-sections=zlib)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/sanitizer-ignore.txt)
  endif()
endif()

# Fuzzing: every library is instrumented for libFuzzer; only the fuzz targets link its driver. Line
# tables are all the debug information a crash's stack trace needs (a plain -g here, coming after the
# configuration's flags, would bring full debug information back). A float converted to an integer
# it does not fit (NaN, an infinity, a huge number from an input) stops the run as a crash does.
if(GAMEHOST_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,float-cast-overflow
                      -fno-sanitize-recover=float-cast-overflow -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,float-cast-overflow)
endif()

# V8 10.2, unpacked from Debian's libnode108/libnode-dev by scripts/setup. Its headers
# go ahead of any system node headers; no pointer-compression macros are defined,
# because Debian's library is built without it.
set(GAMEHOST_V8_PREFIX ${PROJECT_SOURCE_DIR}/.deps/v8/usr CACHE PATH "Unpacked libnode prefix")
file(GLOB _gamehost_libnode ${GAMEHOST_V8_PREFIX}/lib/*/libnode.so.108)
if(_gamehost_libnode)
  list(GET _gamehost_libnode 0 _gamehost_libnode)
  get_filename_component(_gamehost_libnode_dir ${_gamehost_libnode} DIRECTORY)
  add_library(gamehost_v8 INTERFACE)
  target_include_directories(gamehost_v8 SYSTEM BEFORE INTERFACE ${GAMEHOST_V8_PREFIX}/include/node)
  target_link_options(gamehost_v8 INTERFACE "LINKER:-rpath,${_gamehost_libnode_dir}")
  if(BUILD_SHARED_LIBS)
    # Every program and library finds the C++ template code that several loaded objects hold (the
    # virtual tables of shared_ptr's control blocks...) in the first of them, in load order.
    # libnode holds copies of its own, built without run-time type information, which the
    # sanitizer's dynamic-type check rejects: it is linked last, so that it loads after every
    # library of ours and our copies are the ones found, as in a statically linked program; and
    # only where V8 is called (as needed), so that programs without scripts do not load it at all.
    string(APPEND CMAKE_CXX_STANDARD_LIBRARIES
      " -Wl,--as-needed \"${_gamehost_libnode}\" -Wl,--no-as-needed -Wl,-rpath,${_gamehost_libnode_dir}")
  else()
    target_link_libraries(gamehost_v8 INTERFACE ${_gamehost_libnode})
  endif()
  add_library(gamehost::v8 ALIAS gamehost_v8)
endif()

# gamehost_test(<name> SOURCES <files...> LIBS <targets...> [PROPERTIES <name> <value>...])
# One GoogleTest executable. Its cases are listed when ctest starts (cmake/GameHostTestList.cmake):
# each test suite becomes one ctest test running all its cases in one process, so every fixture must
# leave the process as it found it. PROPERTIES apply to each of those tests; a TIMEOUT among them is
# the budget of one case, and a CASE_COST the seconds one case roughly takes (1 by default): ctest
# starts the suites of the highest cost (cases times CASE_COST) first, so that on a few cores a long
# suite does not start last and run on alone.
include(GoogleTest)
find_package(GTest REQUIRED)
set(GAMEHOST_TEST_LIST_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/GameHostTestList.cmake)

# The libraries whose usage requirements compiling against `libs` sees: those of `libs` that are
# targets and, through their usage requirements, theirs; link-only dependencies left out.
function(_gamehost_seen_libraries out)
  set(queue ${ARGN})
  set(seen "")
  while(queue)
    list(POP_FRONT queue lib)
    if(NOT TARGET ${lib} OR lib IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${lib})
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        if(NOT dep MATCHES "^\\$<")
          list(APPEND queue ${dep})
        endif()
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Test sources parse GoogleTest and GoogleMock (and, where they use the script wrapper, V8) once per
# build: the first test program of each kind precompiles them and the others reuse its header. A
# library that compiles with -pthread (GLib's, for one) defines _REENTRANT, which the compiler
# requires a precompiled header and its users to agree on, and so do the programs' own definitions:
# the few tests that see one parse the headers themselves.
function(_gamehost_test_pch name)
  _gamehost_seen_libraries(seen ${ARGN})
  foreach(lib IN LISTS seen)
    get_target_property(options ${lib} INTERFACE_COMPILE_OPTIONS)
    if(options AND "-pthread" IN_LIST options)
      return()
    endif()
  endforeach()
  if("gamehost_se" IN_LIST seen)
    set(kind V8)
    set(headers <gmock/gmock.h> <gtest/gtest.h> "${PROJECT_SOURCE_DIR}/engine/scripting/jswrapper/v8/SeApi.h")
  else()
    set(kind PLAIN)
    set(headers <gmock/gmock.h> <gtest/gtest.h>)
  endif()
  get_property(host GLOBAL PROPERTY GAMEHOST_TEST_PCH_${kind})
  if(host)
    target_precompile_headers(${name} REUSE_FROM ${host})
  else()
    set_property(GLOBAL PROPERTY GAMEHOST_TEST_PCH_${kind} ${name})
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
endfunction()

# The properties of a test program that starts GTK (a window, or the browser engine of the web views),
# in itself or in the host it runs: AddressSanitizer checks the strings of each call only as far as
# the call reads them there. With strict_string_checks, every strchr and strspn of GTK's theme parser
# reads the whole rest of the theme, and each start of GTK took about six seconds instead of a tenth
# of one (the programs that start no GTK keep the strict checks).
set(GAMEHOST_GTK_TEST_PROPERTIES ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::strict_string_checks=0")

function(gamehost_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  _gamehost_test_pch(${name} ${ARG_LIBS})
  # llvmpipe starts a rasterizer thread per core in every GL test process; with the tests running
  # in parallel that oversubscribes the machine and makes the leak checker's stop-the-world fail.
  set(properties "ENVIRONMENT [==[GAMEHOST_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};LP_NUM_THREADS=2]==]")
  set(case_timeout 300)
  set(case_cost 1)
  set(rest ${ARG_PROPERTIES})
  while(rest)
    list(POP_FRONT rest key value)
    if(key STREQUAL "TIMEOUT")
      set(case_timeout ${value})
    elseif(key STREQUAL "CASE_COST")
      set(case_cost ${value})
    else()
      string(APPEND properties " ${key} [==[${value}]==]")
    endif()
  endwhile()
  set(base ${CMAKE_CURRENT_BINARY_DIR}/${name})
  string(CONCAT content
    "set(_gh_exe [==[$<TARGET_FILE:${name}>]==])\n"
    "if(\"\$ENV{GAMEHOST_TEST_PER_CASE}\")\n"
    "  set(_gh_output [==[${base}_cases.cmake]==])\n"
    "else()\n"
    "  set(_gh_output [==[${base}_suites.cmake]==])\n"
    "endif()\n"
    "if(NOT EXISTS \"\${_gh_exe}\")\n"
    "  add_test([==[${name}/not-built]==] [==[${name}_NOT_BUILT]==])\n"
    "  return()\n"
    "endif()\n"
    "if(NOT EXISTS \"\${_gh_output}\" OR NOT \"\${_gh_output}\" IS_NEWER_THAN \"\${_gh_exe}\" OR\n"
    "   NOT \"\${_gh_output}\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\" OR\n"
    "   NOT \"\${_gh_output}\" IS_NEWER_THAN [==[${GAMEHOST_TEST_LIST_SCRIPT}]==])\n"
    "  set(_gh_target [==[${name}]==])\n"
    "  set(_gh_workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])\n"
    "  set(_gh_case_timeout ${case_timeout})\n"
    "  set(_gh_case_cost ${case_cost})\n"
    "  set(_gh_properties [===[${properties}]===])\n"
    "  set(_gh_cmake [==[${CMAKE_COMMAND}]==])\n"
    "  include([==[${GAMEHOST_TEST_LIST_SCRIPT}]==])\n"
    "endif()\n"
    "include(\"\${_gh_output}\")\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()

# gamehost_bench(<name> SOURCES <files...> LIBS <targets...>)
function(gamehost_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  # Every program's start-up: memory kept by the allocator, threads pinned when scripts/bench asks
  # (bench/support/ProcessSetup.h).
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark gamehost_bench_process)
endfunction()

# gamehost_fuzz_test(<name> SECONDS <n> [SEEDS <dir under tests/>])
# A bounded libFuzzer run of fuzz_<name> (declared under fuzz/ with gamehost_fuzz_target), when
# clang is there to build it. All fuzz targets are built once, by the `fuzz_build` test that every
# fuzz run requires, in one clang build directory.
function(gamehost_fuzz_test name)
  cmake_parse_arguments(ARG "" "SECONDS;SEEDS" "" ${ARGN})
  find_program(GAMEHOST_CLANGXX clang++)
  if(NOT GAMEHOST_CLANGXX)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 15)
  endif()
  if(NOT ARG_SEEDS)
    set(ARG_SEEDS ${name})
  endif()
  set(fuzz_build_dir ${CMAKE_BINARY_DIR}/fuzz-build)
  get_property(have_build GLOBAL PROPERTY GAMEHOST_FUZZ_BUILD_TEST)
  if(NOT have_build)
    set_property(GLOBAL PROPERTY GAMEHOST_FUZZ_BUILD_TEST ON)
    add_test(NAME fuzz_build COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz --build)
    # The short runs of the suite are built without optimisation: the build (nearly every library
    # of the project once more) takes about 60% of its time at -O1, two minutes less on two cores,
    # and an input runs a third to two thirds as fast, which the runs of ten or fifteen seconds
    # (their seeds, their corpus and a short search) can afford. A search by hand keeps -O1.
    set_tests_properties(fuzz_build PROPERTIES TIMEOUT 1800 FIXTURES_SETUP fuzz_build
      ENVIRONMENT "GAMEHOST_FUZZ_BUILD_DIR=${fuzz_build_dir};GAMEHOST_FUZZ_OPT=-O0")
  endif()
  add_test(NAME ${name}_fuzz COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz ${name} ${ARG_SECONDS} ${ARG_SEEDS})
  math(EXPR timeout "${ARG_SECONDS} + 240")
  set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT ${timeout} FIXTURES_REQUIRED fuzz_build
    ENVIRONMENT "GAMEHOST_FUZZ_BUILD_DIR=${fuzz_build_dir};GAMEHOST_FUZZ_PREBUILT=1")
endfunction()
