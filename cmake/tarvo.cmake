# tarvo_link_for_quick_start(<target>)
# Links an executable of the test build at a fixed address: a sanitized
# program's start is then not spent relocating every pointer in its data.
# Its code stays position independent, as the toolkit requires.
function(tarvo_link_for_quick_start target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# tarvo_register_test(<name> <environment>)
# Registers a GoogleTest executable with ctest as one entry: the program
# starts once for all its tests, as a start of a sanitized test binary costs
# more than most of its tests.  A failing test is named by GoogleTest's own
# output, which ctest --output-on-failure shows.
function(tarvo_register_test name env)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()

# tarvo_add_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, one ctest entry (tarvo_register_test).
function(tarvo_add_test name)
  if(NOT TARVO_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tarvo_testing GTest::gtest GTest::gtest_main GTest::gmock)
  tarvo_link_for_quick_start(${name})
  tarvo_use_test_headers(${name} plain)
  target_compile_definitions(${name} PRIVATE TARVO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  # Offscreen, so that a desktop's start-up error never waits on a message box.
  tarvo_register_test(${name} "TARVO_EXE=$<TARGET_FILE:tarvo>;QT_QPA_PLATFORM=offscreen")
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
  if("tarvo_gui" IN_LIST B_LIBS OR "tarvo_gui_window" IN_LIST B_LIBS OR "tarvo_bench_shot" IN_LIST B_LIBS)
    tarvo_use_headers(${name} gui)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# tarvo_use_test_headers(<target> <kind>)
# Compiles a test target's files with the headers nearly every test file of
# its kind includes, precompiled once for all targets of that kind: kind
# "plain" (the test framework and the standard library), "gui_app" (the
# toolkit without widgets too) or "gui" (the toolkit with widgets).  All of them are position independent, as the toolkit requires, so
# that one precompiled header fits every target.  No QtTest header: its
# macros name each target's own folder, which would make it fit none but one.
function(tarvo_use_test_headers target kind)
  set(carrier tarvo_${kind}_test_headers)
  if(NOT TARGET ${carrier})
    set(stub "${CMAKE_BINARY_DIR}/${carrier}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// Only carries the precompiled headers of the tests.\n")
    endif()
    add_library(${carrier} OBJECT "${stub}")
    target_compile_options(${carrier} PRIVATE -fPIC)
    set(headers <gtest/gtest.h> <gmock/gmock.h>
                <algorithm> <atomic> <chrono> <filesystem> <fstream> <functional> <map> <memory>
                <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
    target_link_libraries(${carrier} PRIVATE GTest::gtest GTest::gmock)
    if(kind STREQUAL "gui_app")
      target_link_libraries(${carrier} PRIVATE Qt6::Gui)
      list(APPEND headers <QCoreApplication> <QImage> <QString>)
    elseif(kind STREQUAL "gui")
      target_link_libraries(${carrier} PRIVATE Qt6::Widgets Qt6::Svg)
      list(APPEND headers <QApplication> <QCheckBox> <QComboBox> <QDialog> <QLabel> <QLineEdit> <QMenu>
                          <QMessageBox> <QPushButton> <QScrollArea> <QScrollBar>)
    endif()
    target_precompile_headers(${carrier} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
  # A header that stops fitting would silently cost the time it saves.
  target_compile_options(${target} PRIVATE -fPIC -Winvalid-pch)
endfunction()

# tarvo_use_headers(<target> <kind>)
# Compiles a desktop library's (or benchmark's) files with the standard and
# toolkit headers nearly all of them include, precompiled once for every
# target of that kind: "gui_app" (the toolkit without widgets) or "gui"
# (with widgets). No test framework and no header of ours. Only when
# TARVO_PCH is on (the sanitizer build).
function(tarvo_use_headers target kind)
  if(NOT TARVO_PCH)
    return()
  endif()
  set(carrier tarvo_${kind}_lib_headers)
  if(NOT TARGET ${carrier})
    set(stub "${CMAKE_BINARY_DIR}/${carrier}.cpp")
    if(NOT EXISTS "${stub}")
      file(WRITE "${stub}" "// Only carries the precompiled headers of the desktop's libraries.\n")
    endif()
    add_library(${carrier} OBJECT "${stub}")
    # -pthread on both sides: some consumers get it from re2's flags, and a
    # precompiled header fits only where _REENTRANT is alike.
    target_compile_options(${carrier} PRIVATE -fPIC -pthread)
    set(headers <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
                <set> <string> <string_view> <thread> <utility> <vector>)
    if(kind STREQUAL "gui_app")
      target_link_libraries(${carrier} PRIVATE Qt6::Gui)
      list(APPEND headers <QCoreApplication> <QImage> <QObject> <QString>)
    elseif(kind STREQUAL "gui")
      target_link_libraries(${carrier} PRIVATE Qt6::Widgets Qt6::Svg)
      list(APPEND headers <QApplication> <QCheckBox> <QDialog> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter>
                          <QPointer> <QPushButton> <QScrollArea> <QTimer> <QVBoxLayout> <QWidget>)
    else()
      message(FATAL_ERROR "tarvo_use_headers: unknown kind ${kind}")
    endif()
    target_precompile_headers(${carrier} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${carrier})
  # A header that stops fitting would silently cost the time it saves.
  target_compile_options(${target} PRIVATE -fPIC -pthread -Winvalid-pch)
endfunction()

# A GoogleTest executable for desktop code whose main (from `main_lib`) creates
# the one application object, offscreen unless a platform is set, with a
# private runtime and configuration folder, so no test reads a real
# preference store.
function(tarvo_add_desktop_test name main_lib headers)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${main_lib} tarvo_testing GTest::gtest GTest::gmock)
  tarvo_link_for_quick_start(${name})
  target_compile_definitions(${name} PRIVATE TARVO_TESTDATA="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
  tarvo_use_test_headers(${name} ${headers})
  set(lsan "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/src/gui/testing/lsan.supp:print_suppressions=0")
  tarvo_register_test(${name} "TARVO_EXE=$<TARGET_FILE:tarvo>;${lsan}")
endfunction()

# tarvo_add_gui_test(<name> SOURCES <files...> LIBS <targets...>)
# A test of desktop code with widgets: one QApplication.
function(tarvo_add_gui_test name)
  if(TARVO_TESTS)
    tarvo_add_desktop_test(${name} tarvo_gui_testing gui ${ARGN})
  endif()
endfunction()

# tarvo_add_gui_app_test(<name> SOURCES <files...> LIBS <targets...>)
# A test of the desktop's logic: one QGuiApplication, and nothing links widgets.
function(tarvo_add_gui_app_test name)
  if(TARVO_TESTS)
    tarvo_add_desktop_test(${name} tarvo_gui_app_testing gui_app ${ARGN})
  endif()
endfunction()

# tarvo_check_room(<library>)
# Links every object of a room's static library into an empty program, so a
# room that calls into a room above it fails to build: a plain link pulls in
# only the objects something needs, and those may resolve against the
# upper room's objects that the program holds anyway.
function(tarvo_check_room lib)
  set(stub "${CMAKE_BINARY_DIR}/tarvo_room_check.cpp")
  if(NOT EXISTS "${stub}")
    file(WRITE "${stub}" "// Links one room of the desktop whole.\nint main() { return 0; }\n")
  endif()
  add_executable(${lib}_check "${stub}")
  target_link_libraries(${lib}_check PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${lib}>")
endfunction()
