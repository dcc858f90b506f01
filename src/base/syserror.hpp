// Errors of system calls: "<op> <path>: <reason>", with the errno kept so
// callers can tell a missing file from other failures.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tarvo {

struct SysErrno {
  int code;
};

// The lower-case reason text of an errno value ("no such file or directory").
std::string errnoText(int code);

// "<op> <path>: <reason>" carrying SysErrno{code}.
Error SysError(std::string_view op, std::string_view path, int code);

// Whether the chain of `err` holds a system error with this errno.
bool HasErrno(const Error& err, int code);
// A missing file or folder (ENOENT).
bool IsNotExist(const Error& err);

}  // namespace tarvo
