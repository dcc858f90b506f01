// Entry of the desktop logic's test binaries: one QGuiApplication for all
// tests, without widgets (the logic links none).
#include <QGuiApplication>

#include "test_main.hpp"

int main(int argc, char** argv) {
  return tarvo::gui::testing::runDesktopTests<QGuiApplication>(argc, argv, [] {});
}
