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

# Precompiled headers. Every subsystem library and every test parses the same Qt and
# GoogleTest headers, so one precompiled header serves all libraries and one all tests
# (REUSE_FROM): each is compiled once per build folder instead of once per target. GCC uses a
# precompiled header only when the macros defined before it match (a macro it was built with
# must be defined in the user as well, a macro the header tests must not be defined in only
# one of them) and PIC matches; otherwise it warns (-Winvalid-pch) and reads the header as text. So a donor defines
# only what every user defines too: QT_CORE_LIB and QT_NO_DEBUG through Qt6::Core, and for the
# tests GTEST_HAS_PTHREAD through GoogleTest. Modules beyond Qt Core come in through their
# include folders only, never their QT_<module>_LIB defines, which only some users have.
# A target whose flags differ (no Qt Core, or -pthread) gets no precompiled header.
option(MORVANE_PCH "Precompile the Qt and GoogleTest headers shared by libraries and tests" ON)

# Sets <out> to TRUE when linking <libs> brings in Qt Core (directly or through the public
# link interface of our own libraries) and nothing that compiles with -pthread (the
# pkg-config flags of GStreamer and GLib): only then does a target carry exactly the defines
# and PIC flag the donors were compiled with (-pthread defines _REENTRANT).
function(morvane_pch_fits out)
  set(queue ${ARGN})
  set(seen "")
  set(has_qt FALSE)
  set(has_pthread FALSE)
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen OR item MATCHES "^\\$<")
      continue()
    endif()
    list(APPEND seen ${item})
    if(item STREQUAL "Qt6::Core" OR item STREQUAL "Qt::Core")
      set(has_qt TRUE)
    endif()
    if(TARGET ${item})
      get_target_property(options ${item} INTERFACE_COMPILE_OPTIONS)
      if(options AND "-pthread" IN_LIST options)
        set(has_pthread TRUE)
      endif()
      get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endif()
  endwhile()
  if(has_qt AND NOT has_pthread)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# morvane_add_pch_donor(name HEADERS ... [LIBS ...] [INCLUDE_TARGETS ...])
# An object library that only compiles the precompiled header other targets reuse. LIBS give
# the donor their defines and options; INCLUDE_TARGETS only their include folders.
function(morvane_add_pch_donor name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LIBS;INCLUDE_TARGETS" ${ARGN})
  # Written only when missing, so configuring again does not make everything stale.
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp CONTENT "// The precompiled header is all this target makes.\n")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  foreach(t IN LISTS ARG_INCLUDE_TARGETS)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${t},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  morvane_warnings(${name})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Clang records the header's modification time and refuses the file when it differs; a
    # precompiled header restored by ccache carries the time of the folder it was built in.
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# The precompiled header every subsystem library reuses (made in the top folder, before any
# library).
function(morvane_add_library_pch_donor)
  if(NOT MORVANE_PCH)
    return()
  endif()
  morvane_add_pch_donor(morvane_library_pch LIBS Qt6::Core HEADERS
    <QtCore/QString> <QtCore/QByteArray> <QtCore/QDateTime> <QtCore/QList>
    <QtCore/QMap> <QtCore/QObject> <QtCore/QFile> <QtCore/QDir> <memory> <string> <vector>)
endfunction()

# The precompiled header every test program reuses (made in tests/, before any test).
function(morvane_add_test_pch_donor)
  if(NOT MORVANE_PCH)
    return()
  endif()
  morvane_add_pch_donor(morvane_test_pch LIBS Qt6::Core GTest::gtest GTest::gmock
    INCLUDE_TARGETS Qt6::Network Qt6::Gui Qt6::Widgets
    HEADERS ${MORVANE_ROOT}/cmake/test_pch.h)
endfunction()

# Lets <target> reuse the precompiled header of <donor> when both exist and its flags fit
# (morvane_pch_fits). Decided at the end of the folder, once every target_link_libraries
# there has been given, since a folder may link more into a test after declaring it.
function(morvane_reuse_pch target donor)
  if(NOT MORVANE_PCH OR NOT TARGET ${donor})
    return()
  endif()
  # A deferred call reads its arguments when it runs, so they are written in as text now.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL morvane_reuse_pch_now [[${target}]] [[${donor}]])")
endfunction()

function(morvane_reuse_pch_now target donor)
  get_target_property(libs ${target} LINK_LIBRARIES)
  if(NOT libs)
    return()
  endif()
  morvane_pch_fits(fits ${libs})
  if(fits)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    # Nearly every target's moc collection is empty (the sources include their own moc
    # output); loading the precompiled file for it would cost more than the file itself.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/mocs_compilation.cpp
      PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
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
  morvane_reuse_pch(${name} morvane_library_pch)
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
  morvane_reuse_pch(${name} morvane_test_pch)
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
set(MORVANE_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# Units that several fuzz targets test, compiled once with the targets' instrumentation (an
# object library); a fuzz target takes them with UNITS <name>.
function(morvane_add_fuzz_units name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT MORVANE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_library(${name} OBJECT ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${MORVANE_ROOT} ${MORVANE_GENERATED_DIR})
  target_compile_options(${name} PRIVATE ${MORVANE_FUZZ_FLAGS} -Wall -Wextra)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
endfunction()

function(morvane_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;UNITS" ${ARGN})
  if(NOT MORVANE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(flags ${MORVANE_FUZZ_FLAGS})
  add_executable(${name} ${ARG_SOURCES})
  foreach(units ${ARG_UNITS})
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:${units}>)
  endforeach()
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

# Compiles through ccache when it is installed. With precompiled headers ccache needs some
# sloppiness to hit at all: pch_defines and time_macros (it cannot see the macros or time
# macros inside a precompiled file), include_file_mtime and include_file_ctime (the
# precompiled file is always newer than the compilation that uses it began). These are added
# to whatever the user's ccache configuration already allows, through the environment of each
# compile, since ccache 4.7 (Debian 12) takes no settings on its command line.
function(morvane_use_ccache)
  find_program(CCACHE_PROGRAM ccache)
  if(NOT CCACHE_PROGRAM)
    return()
  endif()
  set(launcher ${CCACHE_PROGRAM})
  if(MORVANE_PCH)
    execute_process(COMMAND ${CCACHE_PROGRAM} --get-config sloppiness
      OUTPUT_VARIABLE sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REGEX REPLACE "[ \t]" "" sloppiness "${sloppiness}")
    string(REPLACE "," ";" sloppiness "${sloppiness}")
    list(APPEND sloppiness pch_defines time_macros include_file_mtime include_file_ctime)
    list(REMOVE_ITEM sloppiness "")
    list(REMOVE_DUPLICATES sloppiness)
    list(SORT sloppiness)
    list(JOIN sloppiness "," sloppiness)
    find_program(ENV_PROGRAM env REQUIRED)
    set(launcher ${ENV_PROGRAM} CCACHE_SLOPPINESS=${sloppiness} ${CCACHE_PROGRAM})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher} PARENT_SCOPE)
endfunction()
