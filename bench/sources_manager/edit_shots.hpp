// The screenshots of refused edits, long names and words and the file
// chooser (edit_shots.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace tarvo::bench::shot {

int editShots(const std::filesystem::path& outDir, const std::string& lang, int argc, char** argv);

}  // namespace tarvo::bench::shot
