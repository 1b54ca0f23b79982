# Helpers shared by every subsystem, program, test and benchmark.

set(MORVANE_ROOT ${CMAKE_SOURCE_DIR})
set(MORVANE_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
# Programs and shared libraries land in one folder, so a program finds the
# libraries it loads by absolute path beside itself.
set(MORVANE_RUNTIME_DIR ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${MORVANE_RUNTIME_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${MORVANE_RUNTIME_DIR})

function(morvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# Precompiled Qt headers for a target that uses Qt.
function(morvane_qt_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QString> <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QList>
    <QtCore/QMap> <QtCore/QObject> <QtCore/QFile> <QtCore/QDir> <memory> <string> <vector>)
endfunction()

# The subsystem libraries are shared by default: about 260 programs and tests link them, and
# with static archives every one of those links copied and relocated the same code again
# (most of a cold build's link time, and gigabytes of the build folder). Each library lands in
# build/bin beside the programs, which find it through their build-tree RPATH; every global
# lives in exactly one library, so it stays single per process. The fuzz build keeps static
# archives: its targets compile the units under test into themselves, instrumented, and link
# the rest, where a shared copy of the same units would be a second definition. A build whose
# programs run outside its build folder sets MORVANE_SHARED_LIBS=OFF too: the main program
# carries its companion programs as single files and starts them from folders of their own.
option(MORVANE_SHARED_LIBS "Build the subsystem libraries as shared libraries" ON)
if(MORVANE_SHARED_LIBS)
  set(MORVANE_LIBRARY_TYPE SHARED)
else()
  set(MORVANE_LIBRARY_TYPE STATIC)
endif()

# morvane_add_library(name SOURCES ... [LIBS ...])
# The library of one subsystem; its folder's parent is on the include path so that code
# includes "foundation/txt_file_log.h".
function(morvane_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} ${MORVANE_LIBRARY_TYPE} ${ARG_SOURCES})
  # No <name>_EXPORTS define: nothing reads it, and the objects stay the same whichever type
  # the library is built as.
  set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  target_include_directories(${name} PUBLIC ${MORVANE_ROOT} ${MORVANE_GENERATED_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  morvane_warnings(${name})
  morvane_qt_pch(${name})
endfunction()

# morvane_add_test(name SOURCES ... [LIBS ...] [LABELS unit|gui|x11|e2e] [TIMEOUT s])
# gui tests run on Qt's offscreen platform; x11 tests under an Xvfb server of their own
# (scripts/xvfb-exec: a free display chosen by the server, no reset between clients).
function(morvane_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${MORVANE_ROOT} ${MORVANE_GENERATED_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  morvane_warnings(${name})
  if("x11" IN_LIST ARG_LABELS)
    add_test(NAME ${name} COMMAND ${MORVANE_ROOT}/scripts/xvfb-exec $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(env "MORVANE_BUILD_DIR=${CMAKE_BINARY_DIR}" "MORVANE_BIN_DIR=${MORVANE_RUNTIME_DIR}"
          "MORVANE_SOURCE_DIR=${MORVANE_ROOT}")
  if("gui" IN_LIST ARG_LABELS)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${env}")
endfunction()

# Every <name>_test.cpp in the current folder becomes a test executable <prefix>_<name>.
# The suffix picks the label: _test.cpp unit, _guitest.cpp gui, _x11test.cpp x11, _e2etest.cpp e2e.
function(morvane_glob_tests prefix)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*test.cpp)
  foreach(file IN LISTS files)
    get_filename_component(base ${file} NAME_WE)
    if(base MATCHES "_guitest$")
      set(label gui)
    elseif(base MATCHES "_x11test$")
      set(label x11)
    elseif(base MATCHES "_e2etest$")
      set(label e2e)
    else()
      set(label unit)
    endif()
    morvane_add_test(${prefix}_${base} SOURCES ${file} LIBS ${ARG_LIBS} LABELS ${label})
  endforeach()
endfunction()

# morvane_add_benchmark(name SOURCES ... [LIBS ...]): a Google Benchmark or harness executable.
function(morvane_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_include_directories(${name} PRIVATE ${MORVANE_ROOT} ${MORVANE_GENERATED_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  morvane_warnings(${name})
endfunction()

# morvane_add_fuzzer(name SOURCES ... CORPUS dir [LIBS ...]): a libFuzzer target, made only
# in a clang build with MORVANE_FUZZ=ON (scripts/fuzz). The units under test are listed in
# SOURCES and compiled into the target itself, instrumented. CORPUS is the seed folder
# (relative to the source root); scripts/fuzz runs every registered target from its corpus.
option(MORVANE_FUZZ "Build the libFuzzer targets (clang only)" OFF)
function(morvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT MORVANE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
            -fno-omit-frame-pointer)
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  target_include_directories(${name} PRIVATE ${MORVANE_ROOT} ${MORVANE_GENERATED_DIR})
  target_compile_options(${name} PRIVATE ${flags} -Wall -Wextra)
  target_link_options(${name} PRIVATE ${flags})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY MORVANE_FUZZ_TARGETS "${name} ${ARG_CORPUS}")
endfunction()

# Writes <build>/fuzz/targets.txt: one "target corpus-folder" line per fuzz target.
function(morvane_write_fuzz_target_list)
  get_property(targets GLOBAL PROPERTY MORVANE_FUZZ_TARGETS)
  list(JOIN targets "\n" text)
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/targets.txt "${text}\n")
endfunction()
