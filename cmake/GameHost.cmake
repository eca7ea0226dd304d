# Shared build settings and helpers for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)

if(GAMEHOST_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -O1 -g)
  add_link_options(-fsanitize=address,undefined)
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
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ${ARG_PROPERTIES} ENVIRONMENT "GAMEHOST_TEST_DATA=${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

# gamehost_bench(<name> SOURCES <files...> LIBS <targets...>)
function(gamehost_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
