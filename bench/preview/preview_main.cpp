// Entry of the preview figures: one QApplication (offscreen unless a
// platform is set) with private runtime and configuration folders, then
// every figure, or those --gtest_filter names.
#include <QApplication>

#include "gui/testing/test_main.hpp"

int main(int argc, char** argv) { return tarvo::gui::testing::runDesktopTests<QApplication>(argc, argv, [] {}); }
