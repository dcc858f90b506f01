# tarvo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module; its tests are discovered when ctest runs.
function(tarvo_add_test name)
  if(NOT TARVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvo_testing GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE TARVO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  # Offscreen, so that a desktop's start-up error never waits on a message box.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TARVO_EXE=$<TARGET_FILE:tarvo>;QT_QPA_PLATFORM=offscreen")
endfunction()

# tarvo_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# A Google Benchmark executable, placed in <build>/bench/<name>.
function(tarvo_add_bench name)
  if(NOT TARVO_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tarvo_add_gui_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable for desktop code: its own main creates the one
# QApplication (offscreen unless a platform is set) with a private runtime and
# configuration folder, so no test reads a real preference store.
function(tarvo_add_gui_test name)
  if(NOT TARVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvo_gui_testing tarvo_testing GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE TARVO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  set(lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/src/gui/testing/lsan.supp:print_suppressions=0")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TARVO_EXE=$<TARGET_FILE:tarvo>;${lsan}")
endfunction()
