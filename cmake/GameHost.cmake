# Shared build settings and helpers for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

# Sanitizer builds keep line tables only (-g1), compressed in the linked programs: enough for the
# sanitizers' stack traces, and a small part of the disk full debug information takes in every
# statically linked test program.
if(GAMEHOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=address,undefined LINKER:--compress-debug-sections=zlib)
endif()

# Fuzzing: every library is instrumented for libFuzzer; only the fuzz targets link its driver.
if(GAMEHOST_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=address)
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
  target_link_libraries(gamehost_v8 INTERFACE ${_gamehost_libnode})
  target_link_options(gamehost_v8 INTERFACE "LINKER:-rpath,${_gamehost_libnode_dir}")
  add_library(gamehost::v8 ALIAS gamehost_v8)
endif()

# gamehost_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable; each test case becomes its own CTest test.
include(GoogleTest)
find_package(GTest REQUIRED)
function(gamehost_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  # llvmpipe starts a rasterizer thread per core in every GL test process; with the tests running
  # in parallel that oversubscribes the machine and makes the leak checker's stop-the-world fail.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ${ARG_PROPERTIES} ENVIRONMENT "GAMEHOST_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR};LP_NUM_THREADS=2")
endfunction()

# gamehost_bench(<name> SOURCES <files...> LIBS <targets...>)
function(gamehost_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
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
    set_tests_properties(fuzz_build PROPERTIES TIMEOUT 1800 FIXTURES_SETUP fuzz_build
      ENVIRONMENT "GAMEHOST_FUZZ_BUILD_DIR=${fuzz_build_dir}")
  endif()
  add_test(NAME ${name}_fuzz COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz ${name} ${ARG_SECONDS} ${ARG_SEEDS})
  math(EXPR timeout "${ARG_SECONDS} + 240")
  set_tests_properties(${name}_fuzz PROPERTIES TIMEOUT ${timeout} FIXTURES_REQUIRED fuzz_build
    ENVIRONMENT "GAMEHOST_FUZZ_BUILD_DIR=${fuzz_build_dir};GAMEHOST_FUZZ_PREBUILT=1")
endfunction()
