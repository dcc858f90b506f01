#include "apppaths/apppaths.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarvo::apppaths {
namespace {

namespace fs = std::filesystem;

// The real folder "c" holds the settings, the filters and the sources;
// "c2" is a link to it, and the files are named through whichever the case
// says. Outputs that land on a managed file or in the filters folder are
// refused however they are spelt.
TEST(ExportPath, ComparedWithLinksResolved) {
  const fs::path root = fs::temp_directory_path() / ("tarvo-exportpath-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "c" / "filters");
  std::ofstream(root / "c" / "config.yaml") << "settings: {}\n";
  std::ofstream(root / "c" / "sources.xml") << "sources: []\n";
  fs::create_directory_symlink(root / "c", root / "c2");
  const std::string c = (root / "c").string(), c2 = (root / "c2").string();

  struct Case {
    std::string config, sources, out, err;  // err empty: accepted
  } cases[] = {
      {c2 + "/config.yaml", c + "/sources.yaml", c + "/filters/x.xml",
       "--out must not be inside the filters directory"},
      {c + "/config.yaml", c + "/sources.yaml", c2 + "/filters/new/x.xml",
       "--out must not be inside the filters directory"},
      {c + "/config.yaml", c2 + "/sources.xml", c + "/sources.xml",
       "--out must not overwrite managed file " + c2 + "/sources.xml"},
      {c + "/config.yaml", c + "/sources.xml", c2 + "/sources.xml",
       "--out must not overwrite managed file " + c + "/sources.xml"},
      {c2 + "/config.yaml", c2 + "/sources.xml", c + "/report.xml", ""},
      {c2 + "/config.yaml", c2 + "/sources.xml", c + "/filters.xml", ""},
  };
  for (const Case& k : cases) {
    const ManagedFiles files{(root / "data/morvask.db").string(), k.config, k.sources, (root / "rules.yaml").string()};
    Status st = ValidateExportPath(k.out, files);
    if (k.err.empty()) {
      EXPECT_TRUE(st) << k.out << ": " << st.error().message();
    } else {
      ASSERT_FALSE(st) << k.out;
      EXPECT_EQ(st.error().message(), k.err) << k.out;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarvo::apppaths
