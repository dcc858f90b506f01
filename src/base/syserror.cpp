#include "base/syserror.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace tarvo {

std::string errnoText(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  std::string text = strerror_r(code, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] + 32);
  return text;
}

Error SysError(std::string_view op, std::string_view path, int code) {
  std::string msg = path.empty() ? fmt::format("{}: {}", op, errnoText(code))
                                 : fmt::format("{} {}: {}", op, path, errnoText(code));
  return Error::Typed(SysErrno{code}, std::move(msg));
}

bool HasErrno(const Error& err, int code) {
  // Walk every SysErrno in the chain, not only the first.
  if (const SysErrno* e = err.payload<SysErrno>(); e && e->code == code) return true;
  if (const Error* c = err.cause(); c && HasErrno(*c, code)) return true;
  for (const Error& j : err.joined()) {
    if (HasErrno(j, code)) return true;
  }
  return false;
}

bool IsNotExist(const Error& err) { return HasErrno(err, ENOENT); }

}  // namespace tarvo
