// libFuzzer target: any input through html::Document::parse. The parser's
// assertions abort, so an input that gets past the limits and trips one is
// a crash, as is any memory error in the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto doc = tarvo::html::Document::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc) {
    std::size_t elements = 0;
    tarvo::html::walkElements(doc->document(), [&](const GumboNode*) { return ++elements > 0; });
  }
  return 0;
}
