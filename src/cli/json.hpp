// A small JSON writer for the command line's summaries: members on their own
// lines, two blanks of indentation per level, "[]" and "{}" for empty
// containers, and "<", ">" and "&" escaped as \u003c, \u003e and \u0026 so
// that the output is safe to embed in HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::cli {

// Appends `s` as a JSON string literal. Invalid UTF-8 bytes become \ufffd;
// U+2028 and U+2029 are escaped as well.
void appendJSONString(std::string& out, std::string_view s);

class jsonWriter {
 public:
  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  // The name of the next member of the open object.
  void key(std::string_view name);
  void string(std::string_view s);
  void integer(int64_t v);

  // The text written so far; complete once every container is closed.
  const std::string& text() const { return out_; }

 private:
  void beforeValue();
  void close(char bracket);

  struct Level {
    bool any = false;  // a member or element was written
  };
  std::string out_;
  std::vector<Level> open_;
  bool afterKey_ = false;
};

}  // namespace tarvo::cli
