# Helpers shared by every module's CMakeLists.txt.

# Adds each direct subfolder of DIR that has a CMakeLists.txt, in name order.
# Build trees (build*) and tests/ folders are skipped.
function(lark_add_subdirectories dir)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child MATCHES "^(build|tests$|\\.)")
      continue()
    endif()
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()

# lark_module(<target> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static, position-independent library whose headers live beside its sources.
# SOURCES may be omitted when the caller globs them into M_SOURCES itself.
function(lark_module target)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${target} STATIC ${M_SOURCES})
  # Headers are included by their path from the top of the tree ("support/core/...").
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  lark_unity(${target})
  # The libraries carry the fuzzer's coverage counters, so one build serves the fuzz targets and
  # the tests (the sanitizer runtime answers the counters' calls where no fuzzer is linked).
  if(LARK_FUZZ_INSTRUMENT)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# With LARK_UNITY the target's sources compile in batches (each source under ASan+UBSan otherwise
# instruments and compiles again every inline function of the headers it includes).
function(lark_unity target)
  if(LARK_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON
      UNITY_BUILD_BATCH_SIZE ${LARK_UNITY_BATCH})
    # A macro of one source redefined by the next is the quiet form of a clash.
    target_compile_options(${target} PRIVATE -Werror=macro-redefined)
    # After the folder's CMakeLists.txt, which may add sources of its own (the deferred call's
    # arguments are expanded when it runs, so the name is written into it now).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL lark_unity_alone [[${target}]])")
  endif()
endfunction()

# Sources whose file-local names clash with a neighbour's compile on their own.
function(lark_unity_alone target)
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${path})
    if(path IN_LIST LARK_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

set(LARK_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/LarkSuiteTests.cmake)

# Debug sections are most of what a sanitized test program's link reads and writes; builds that
# only run the programs (CI) leave them out.
function(lark_strip_link_debug target)
  if(LARK_STRIP_LINK_DEBUG AND LARK_LLD)
    target_link_options(${target} PRIVATE "LINKER:--strip-debug")
  endif()
endfunction()

# lark_tests(<name> LABEL <label> [FILL_TABLES] SOURCES ... DEPS ...)
# A GoogleTest executable registered with CTest under the given label. FILL_TABLES links the
# start and fills the lower layers' procedure tables before main, for programs that link the
# layers above the one they test without starting the core.
function(lark_tests name)
  if(NOT LARK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "FILL_TABLES" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(T_FILL_TABLES)
    list(APPEND T_DEPS lark_fill_tables frame_start)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} lark_testing GTest::gtest GTest::gmock GTest::gtest_main)
  # Test sources are mostly assertion macros, which the optimiser takes two to three times longer
  # to compile than at -O0; the code under test keeps the build type's optimisation.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O0>)
  if(TARGET lark_test_pch)
    target_precompile_headers(${name} REUSE_FROM lark_test_pch)
  endif()
  lark_unity(${name})
  lark_strip_link_debug(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # TIMEOUT bounds one case; a suite of cases gets three times that.
  math(EXPR suite_timeout "${T_TIMEOUT} * 3")
  # Cases are registered per suite after each link (see LarkSuiteTests.cmake); the include file
  # registers nothing until the program has been built once.
  set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${name}>
      -D CTEST_FILE=${ctest_file}
      -D RESULTS_DIR=${CMAKE_BINARY_DIR}/test-results
      -D WORKING_DIR=${CMAKE_CURRENT_SOURCE_DIR} -D LABELS=${T_LABEL} -D TIMEOUT=${suite_timeout}
      -P ${LARK_SUITE_TESTS_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${ctest_file}\")\n  include(\"${ctest_file}\")\nelse()\n"
    "  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# lark_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program, built only.
# With LARK_BENCH_COMPILE_ONLY (the test command) the sources are compiled into an object library
# of the same name and never linked: the cheap check that a benchmark still builds.
function(lark_bench name)
  if(NOT LARK_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;DEPS" ${ARGN})
  if(LARK_BENCH_COMPILE_ONLY)
    add_library(${name} OBJECT ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark)
    target_compile_options(${name} PRIVATE -O0)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  # Every benchmark lands in one folder, whichever module declares it.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  # A sanitizer build only checks that the benchmarks build; optimising them and their debug
  # sections would make each compile and link slower for nothing (timings come from release
  # builds).
  if(LARK_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
    if(LARK_LLD)
      target_link_options(${name} PRIVATE "LINKER:--strip-debug")
    endif()
  endif()
endfunction()

# lark_shared_library(<target> OUTPUT <name> VERSION_SCRIPT <file> LINK ...)
# A deliverable: a shared library whose exports are fixed by a linker version script.
function(lark_shared_library target)
  cmake_parse_arguments(S "" "OUTPUT;VERSION_SCRIPT" "SOURCES;LINK" ${ARGN})
  add_library(${target} SHARED ${S_SOURCES})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${S_OUTPUT}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_link_libraries(${target} PRIVATE ${S_LINK})
  target_link_options(${target} PRIVATE "$<$<CONFIG:Release,MinSizeRel>:-Wl,--gc-sections>")
  if(S_VERSION_SCRIPT)
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${S_VERSION_SCRIPT}"
      "LINKER:-Bsymbolic" "LINKER:--exclude-libs,ALL")
    # Clang leaves the sanitizer runtime to the program that loads a sanitized library, so only
    # other builds can insist that everything resolves at link time.
    if(NOT (LARK_SANITIZE AND CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
      target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${S_VERSION_SCRIPT})
  endif()
endfunction()
