// Generated HTML inputs for the tree benchmarks: feed item bodies, a news
// page, hostile shapes and, for each hostile shape, a flat page of plain
// paragraphs of the same size. Deterministic: the same name always gives
// the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::htmlbench {

// One named input.
struct Input {
  std::string name;
  std::string bytes;
};

// The names of every single input, in a fixed order: "news_page", each
// hostile shape, and "flat_<shape>" after each.
const std::vector<std::string>& inputNames();

// The pages of one long token ("one_tag_1mib", "comment_16mib", ...), each
// with its "flat_" page of the same size too; not among inputNames().
const std::vector<std::string>& longTokenNames();

// The input of that name; "items" gives the feed item bodies joined (for a
// file or a memory figure). Empty for an unknown name.
std::string generate(std::string_view name);

// The feed item bodies (2 to 20 KB each), parsed one after another.
std::vector<std::string> itemBodies();

// Plain paragraphs of text, `size` bytes exactly.
std::string flatPage(std::size_t size);

}  // namespace tarvo::htmlbench
