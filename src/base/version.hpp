#pragma once

namespace tarvo {

inline constexpr const char* Version = "0.1.0";

}  // namespace tarvo
