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
  CURLM* (*multiInit)() = nullptr;
  CURLMcode (*multiCleanup)(CURLM*) = nullptr;
  CURLMcode (*multiAddHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiRemoveHandle)(CURLM*, CURL*) = nullptr;
  CURLMcode (*multiPerform)(CURLM*, int*) = nullptr;
  CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned int, int, int*) = nullptr;
  CURLMsg* (*multiInfoRead)(CURLM*, int*) = nullptr;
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
         bind(lib, "curl_easy_setopt", c.easySetopt) && bind(lib, "curl_multi_init", c.multiInit) &&
         bind(lib, "curl_multi_cleanup", c.multiCleanup) && bind(lib, "curl_multi_add_handle", c.multiAddHandle) &&
         bind(lib, "curl_multi_remove_handle", c.multiRemoveHandle) &&
         bind(lib, "curl_multi_perform", c.multiPerform) && bind(lib, "curl_multi_poll", c.multiPoll) &&
         bind(lib, "curl_multi_info_read", c.multiInfoRead) &&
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

CURLM* curl_multi_init() { return curl().ok ? curl().multiInit() : nullptr; }

CURLMcode curl_multi_cleanup(CURLM* m) {
  return curl().ok && m != nullptr ? curl().multiCleanup(m) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  return curl().ok && m != nullptr ? curl().multiAddHandle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return curl().ok && m != nullptr ? curl().multiRemoveHandle(m, h) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return curl().ok && m != nullptr ? curl().multiPerform(m, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int* ready) {
  return curl().ok && m != nullptr ? curl().multiPoll(m, extra, extraCount, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* m, int* queued) {
  return curl().ok && m != nullptr ? curl().multiInfoRead(m, queued) : nullptr;
}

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
