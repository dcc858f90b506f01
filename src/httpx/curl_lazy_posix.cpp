// libcurl, opened on the first call instead of at start-up: with the
// libraries it needs it is most of what a command that never downloads
// would load. This file defines the few libcurl functions the module calls,
// each forwarding to the real one; without the library a request fails
// with "libcurl could not be loaded: ...".
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct Curl {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  void (*easyReset)(CURL*) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  bool ok = false;
  std::string error;  // why !ok
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(::dlsym(lib, name));
  return fn != nullptr;
}

Curl load() {
  Curl c;
  // By its soname, found the way the loader would have found it at start-up.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = ::dlerror();
    c.error = std::string("libcurl could not be loaded: ") + (why != nullptr ? why : "libcurl.so.4");
    return c;
  }
  c.ok = bind(lib, "curl_global_init", c.globalInit) && bind(lib, "curl_easy_init", c.easyInit) &&
         bind(lib, "curl_easy_setopt", c.easySetopt) && bind(lib, "curl_easy_perform", c.easyPerform) &&
         bind(lib, "curl_easy_reset", c.easyReset) && bind(lib, "curl_easy_cleanup", c.easyCleanup) &&
         bind(lib, "curl_easy_strerror", c.easyStrerror) && bind(lib, "curl_slist_append", c.slistAppend) &&
         bind(lib, "curl_slist_free_all", c.slistFreeAll);
  if (!c.ok) c.error = "libcurl could not be loaded: a function is missing from libcurl.so.4";
  return c;  // never closed, like a library linked at start-up
}

const Curl& curl() {
  static const Curl c = load();
  return c;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return curl().ok ? curl().globalInit(flags) : CURLE_FAILED_INIT; }

CURL* curl_easy_init() { return curl().ok ? curl().easyInit() : nullptr; }

// The value is passed on as the type the option's number range says it is.
CURLcode(curl_easy_setopt)(CURL* h, CURLoption option, ...) {
  if (!curl().ok || h == nullptr) return CURLE_FAILED_INIT;
  va_list ap;
  va_start(ap, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easySetopt(h, option, va_arg(ap, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    rc = curl().easySetopt(h, option, va_arg(ap, curl_off_t));
  } else {
    rc = curl().easySetopt(h, option, va_arg(ap, void*));  // data, function and blob pointers alike
  }
  va_end(ap);
  return rc;
}

CURLcode curl_easy_perform(CURL* h) { return curl().ok && h != nullptr ? curl().easyPerform(h) : CURLE_FAILED_INIT; }

void curl_easy_reset(CURL* h) {
  if (curl().ok && h != nullptr) curl().easyReset(h);
}

void curl_easy_cleanup(CURL* h) {
  if (curl().ok && h != nullptr) curl().easyCleanup(h);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().ok ? curl().easyStrerror(code) : curl().error.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* s) {
  return curl().ok ? curl().slistAppend(list, s) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().ok) curl().slistFreeAll(list);
}

}  // extern "C"
