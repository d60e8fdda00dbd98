# elvast_module(<name> [LABEL <label>] [DEPS <targets>...] [TEST_DEPS <targets>...]
#               [TEST_PROGRAMS <targets>...])
#
# One folder under app/src is one static library `elvast_<name>`: every .cpp in
# the folder except the *_test.cpp files and main.cpp. The tests beside the code
# carry the ctest label <name>, or LABEL when the module is one of a family such
# as memory/store (so `ctest -L memory` runs the whole family's tests). TEST_DEPS
# are the libraries the tests use beyond their module, TEST_PROGRAMS the
# programs they start (fakes, the guest agent), built before the tests.
#
# The tests of every module with one label compile into one GoogleTest program,
# `elvast_<label>_tests` (elvast_tests_program names it), which links every
# module of the label with their TEST_DEPS: a module's tests still include only
# what its layer allows (`ctest -L build`), but a missing link of one module can
# be hidden by another of its label. Each test program pays a link and, per
# unity batch, seconds of fixed cost for GoogleTest's and the shared headers'
# templates, which a family's small test folders paid apiece.
# A program's tests are listed and run one by one as before, under the same
# names and label.
function(elvast_module name)
  cmake_parse_arguments(ARG "" "LABEL" "DEPS;TEST_DEPS;TEST_PROGRAMS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${name})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  # A main.cpp is a program's entry, never part of a library.
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  set(target elvast_${name})
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app/src)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  elvast_use_common_pch(${target})
  elvast_use_unity_build(${target})

  if(tests)
    elvast_tests_program(${name} program LABEL ${ARG_LABEL})
    target_sources(${program} PRIVATE ${tests})
    target_link_libraries(${program} PRIVATE ${target} ${ARG_TEST_DEPS})
    if(ARG_TEST_PROGRAMS)
      add_dependencies(${program} ${ARG_TEST_PROGRAMS})
    endif()
  endif()
endfunction()

# elvast_tests_program(<module> <variable> [LABEL <label>])
#
# Sets <variable> to the test program that holds <module>'s tests, for a
# module that adds to it (embedded fixtures, generated headers). With LABEL,
# makes the label's program if it does not exist yet.
function(elvast_tests_program module variable)
  cmake_parse_arguments(ARG "" "LABEL" "" ${ARGN})
  if(NOT ARG_LABEL)
    get_property(ARG_LABEL GLOBAL PROPERTY ELVAST_TEST_LABEL_OF_${module})
    if(NOT ARG_LABEL)
      message(FATAL_ERROR "The module ${module} has no tests, or is not declared yet")
    endif()
  endif()
  set_property(GLOBAL PROPERTY ELVAST_TEST_LABEL_OF_${module} ${ARG_LABEL})
  set(program elvast_${ARG_LABEL}_tests)
  if(NOT TARGET ${program})
    add_executable(${program})
    target_link_libraries(${program} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    elvast_use_test_compile_options(${program})
    # A program lists its tests in well under a second, but on a loaded
    # machine starting it can take longer than ctest's default five seconds.
    gtest_discover_tests(${program}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${ARG_LABEL} ENVIRONMENT "ELVAST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
    # The program's files are cut into unity batches once every module has
    # added its own, at the end of the top folder.
    set_property(GLOBAL APPEND PROPERTY ELVAST_TEST_PROGRAMS ${program})
    get_property(deferred GLOBAL PROPERTY ELVAST_TEST_BATCHES_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY ELVAST_TEST_BATCHES_DEFERRED TRUE)
      cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL elvast_batch_test_programs)
    endif()
  endif()
  set(${variable} ${program} PARENT_SCOPE)
endfunction()

function(elvast_batch_test_programs)
  get_property(programs GLOBAL PROPERTY ELVAST_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    elvast_use_unity_build(${program})
  endforeach()
endfunction()

# The heavy headers every module includes are compiled once, in core.
function(elvast_use_common_pch target)
  if(NOT target STREQUAL "elvast_core")
    target_precompile_headers(${target} REUSE_FROM elvast_core)
  endif()
endfunction()

# A test file is mostly GoogleTest's expanded macros, which the optimiser
# spends long on and gains nothing from: the code under test is the module's
# library, built as everywhere else. At -Og a test object compiles in about
# two thirds of the time -O1 takes; -O0 is no faster to compile and makes
# objects two and a half times the size of -Og's. The sanitizer build keeps
# -O1, which its checks run faster under. The test programs share a
# precompiled header of their own (the core's heavy headers and GoogleTest),
# built once with exactly their flags, since a precompiled header serves only
# compiles with the flags it was made with.
#
# Outside the sanitizer build a test program carries no debug information:
# its line tables were most of every test object and of every test link, and
# a failing check names its file and line by itself. The sanitizer build,
# where a crash in a test is looked into, keeps them for its symbolizer.
function(elvast_use_test_compile_options target)
  elvast_add_test_pch_target()
  elvast_set_test_flags(${target})
  target_precompile_headers(${target} REUSE_FROM elvast_test_pch)
  if(NOT ELVAST_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

function(elvast_set_test_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(ELVAST_SANITIZE)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
  else()
    target_compile_options(${target} PRIVATE -Og -g0)
  endif()
endfunction()

# Programs that only tests run are test code too, compiled as the test
# programs are: the fakes that stand in for outside services (tests/fakes),
# which answer a test on loopback, and the checks that drive the built
# program (the store kill trials, the desktop window's probes), which spend
# their time waiting on the program, the display and the disk, not in their
# own code. At -O2 the fakes alone cost about as much to build as a module
# family's tests. Those built on the core keep its precompiled header, which
# serves an -Og compile as well as the -O2 ones it was made with; one that
# does not (WITHOUT_CORE, the desktop probes on the toolkit alone) cannot use
# it, since the header is made with the core's definitions.
function(elvast_use_test_tool_compile_options target)
  cmake_parse_arguments(ARG "WITHOUT_CORE" "" "" ${ARGN})
  elvast_set_test_flags(${target})
  if(NOT ARG_WITHOUT_CORE)
    elvast_use_common_pch(${target})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE" AND NOT ELVAST_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# The target that compiles the test programs' precompiled header, made once,
# by the first test program that asks for it.
function(elvast_add_test_pch_target)
  if(TARGET elvast_test_pch)
    return()
  endif()
  set(anchor ${PROJECT_BINARY_DIR}/test_pch/anchor.cpp)
  file(CONFIGURE OUTPUT ${anchor} CONTENT "// Gives the test header target a file of its own to compile.\n")
  add_library(elvast_test_pch OBJECT ${anchor})
  target_link_libraries(elvast_test_pch PRIVATE elvast_core GTest::gtest GTest::gmock)
  elvast_set_test_flags(elvast_test_pch)
  target_precompile_headers(elvast_test_pch PRIVATE ${PROJECT_SOURCE_DIR}/app/src/core/test_pch.h)
endfunction()

# Most of a library or test file's compile time goes to what every file
# repeats: the templates the shared headers leave pending, GoogleTest's
# headers, and the JSON and formatting code its neighbours instantiate too.
# Compiling several files as one unit does that once a batch; the batch size
# bounds what one edit recompiles. A target's files are cut into as few
# batches as the size allows, of nearly equal counts, so that no batch is a
# straggler of one or two files that pays the whole fixed cost. Helpers in a
# file's anonymous namespace share a scope with those of its neighbours, so
# they are named for what they do. ELVAST_UNITY_BUILD=OFF compiles file by
# file, which shows a file that leans on a neighbour's includes.
#
# The batch files name their members relative to app/src (found through the
# include path) rather than by absolute path, so the same batch compiled in
# another checkout hits the shared compiler cache. A batch file is rewritten
# only when its list changes: editing a file recompiles its batch alone, and
# adding or removing one may move the others' boundaries.
option(ELVAST_UNITY_BUILD "Compile each module's library and tests in unity batches" ON)
set(ELVAST_UNITY_BATCH_LIMIT 16 CACHE STRING "Most files in one unity batch")
function(elvast_use_unity_build target)
  if(NOT ELVAST_UNITY_BUILD)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(members)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.cpp$" AND source MATCHES "^${PROJECT_SOURCE_DIR}/app/src/")
      list(APPEND members ${source})
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  math(EXPR batch_count "(${count} + ${ELVAST_UNITY_BATCH_LIMIT} - 1) / ${ELVAST_UNITY_BATCH_LIMIT}")
  set(batches)
  math(EXPR last "${batch_count} - 1")
  foreach(batch RANGE ${last})
    # Members [batch * count / batch_count, (batch + 1) * count / batch_count).
    math(EXPR first_member "${batch} * ${count} / ${batch_count}")
    math(EXPR end_member "(${batch} + 1) * ${count} / ${batch_count}")
    math(EXPR last_member "${end_member} - 1")
    set(content "")
    foreach(index RANGE ${first_member} ${last_member})
      list(GET members ${index} source)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/app/src ${source})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(file ${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${batch}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    list(APPEND batches ${file})
  endforeach()
  # The members stay in the target, for the editor and for ninja's view of
  # what the library is made of, but compile only through their batch.
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so a
# new module needs no edit of its parent.
function(elvast_add_submodules)
  file(GLOB entries LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  # core comes first whatever the names around it: every module reuses its
  # precompiled headers, which needs the target to exist already.
  list(FIND entries ${CMAKE_CURRENT_SOURCE_DIR}/core core_index)
  if(core_index GREATER -1)
    list(REMOVE_AT entries ${core_index})
    list(PREPEND entries ${CMAKE_CURRENT_SOURCE_DIR}/core)
  endif()
  foreach(dir IN LISTS entries)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
