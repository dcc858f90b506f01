// Double-quoted, escaped rendering of a text (the "%q" of messages):
// \" \\ \a \b \f \n \r \t \v, \xNN for invalid bytes and other control
// characters, \uNNNN / \UNNNNNNNN for other non-printable characters;
// printable Unicode is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

std::string quote(std::string_view s);

}  // namespace tarvo
