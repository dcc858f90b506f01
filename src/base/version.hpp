#pragma once

namespace tarvo {

inline constexpr const char* Version = "0.1.0";

// The "User-Agent" of every request that names none, and the default of the
// "user_agent" setting.
inline constexpr const char* DefaultUserAgent = "tarvo/0.1.0 (+https://tarvo.example/)";

}  // namespace tarvo
