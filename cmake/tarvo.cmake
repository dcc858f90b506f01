# tarvo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module; its tests are discovered when ctest runs.
function(tarvo_add_test name)
  if(NOT TARVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE TARVO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TARVO_EXE=$<TARGET_FILE:tarvo>")
endfunction()
