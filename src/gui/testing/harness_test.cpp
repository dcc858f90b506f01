#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QStandardPaths>

#include "gui/app/settings/language.hpp"

// The shared test main gives every desktop test an application and private
// folders, so nothing reads the user's preference store.
TEST(GuiHarness, PrivateFoldersAndApplication) {
  ASSERT_NE(qApp, nullptr);
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(runtime, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                  .startsWith(QString::fromUtf8(getenv("XDG_CONFIG_HOME"))));
  EXPECT_EQ(tarvo::gui::tr("Sve vesti"), QString::fromUtf8("Sve vesti"));
}
