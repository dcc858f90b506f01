// The shim's <expected> against the standard library's: fuzz.sh builds
// this once with g++ (libstdc++'s header) and once with clang++ and the
// shim; both must exit 0, so the two agree on what the project relies on.
#include <expected>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace {

int failures = 0;
// Records a failed condition and carries on, so one run reports each mismatch it reaches; main
// turns the count into the exit code. The do/while wrapper makes the macro a single statement.
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

// Counts live objects, so a missed or doubled destructor shows.
struct Counted {
  static inline int live = 0;
  std::string s;
  explicit Counted(std::string v) : s(std::move(v)) { ++live; }
  Counted(const Counted& o) : s(o.s) { ++live; }
  Counted(Counted&& o) noexcept : s(std::move(o.s)) { ++live; }
  // Assignment leaves live alone, since it neither creates nor destroys an object.
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --live; }
  bool operator==(const Counted& o) const { return s == o.s; }
};

// Both returns convert implicitly to Result: half(4) holds 2, half(3) holds the error "odd".
tarvo::Result<int> half(int n) {
  if (n % 2 != 0) return tarvo::Fail("odd");
  return n / 2;
}

tarvo::Status ok() { return {}; }

}  // namespace

int main() {
  using tarvo::Error;
  using tarvo::Result;
  using tarvo::Status;

  // Move-only values stay move-only; Result<Document> relies on it.
  static_assert(!std::is_copy_constructible_v<std::expected<std::unique_ptr<int>, Error>>);
  static_assert(std::is_move_constructible_v<std::expected<std::unique_ptr<int>, Error>>);
  // std::vector moves its elements when it grows only if their move cannot throw or they cannot be
  // copied.
  static_assert(std::is_nothrow_move_constructible_v<std::expected<std::string, int>>);
  static_assert(std::is_copy_constructible_v<Result<std::vector<std::string>>>);

  {
    auto r = half(4);
    CHECK(r.has_value() && r && *r == 2 && r.value() == 2);
    auto e = half(3);
    CHECK(!e && !e.has_value() && e.error().message() == "odd");
    CHECK(e.value_or(7) == 7 && r.value_or(7) == 2);
    bool threw = false;
    try {
      (void)e.value();
    } catch (const std::bad_expected_access<Error>& x) {
      threw = x.error().message() == "odd";
    }
    CHECK(threw);
  }
  {
    Status s = ok();
    CHECK(s && s.has_value());
    s = tarvo::Fail("bad");
    CHECK(!s && s.error().message() == "bad");
    Status t = s;
    CHECK(!t && t.error().sameAs(s.error()));
    s = Status();
    CHECK(s);
    // Before the swap s is a success and t holds "bad"; afterwards s holds the error, which the
    // value() call below needs in order to throw.
    s.swap(t);
    CHECK(!s && t);
    bool threw = false;
    try {
      s.value();
    } catch (const std::bad_expected_access<Error>&) {
      threw = true;
    }
    CHECK(threw);
  }
  {
    // Switching between value and error in every assignment keeps exactly
    // one live object.
    {
      std::expected<Counted, Counted> a(std::in_place, "v");
      std::expected<Counted, Counted> b(std::unexpect, "e");
      CHECK(Counted::live == 2);
      // Goes from value to error: "v" must be destroyed and a copy of "e" constructed, so the
      // count stays at 2.
      a = b;
      CHECK(!a && a.error().s == "e" && Counted::live == 2);
      // The temporary is gone by the end of this statement, so the next check counts only a and b.
      a = Counted("w");
      CHECK(a && a->s == "w" && Counted::live == 2);
      // Moving from b leaves it holding a moved-from error, which still counts as a live object.
      a = std::move(b);
      CHECK(!a && Counted::live == 2);
      a = std::unexpected(Counted("x"));
      CHECK(!a && a.error().s == "x" && Counted::live == 2);
      a.emplace(Counted("y"));
      CHECK(a && a->s == "y" && Counted::live == 2);
      swap(a, b);
      CHECK(!a && b && b->s == "y" && Counted::live == 2);
      std::expected<Counted, Counted> c = b;
      // The text of a's error is unspecified after the earlier move, so it is compared with
      // itself, not with a literal.
      CHECK(c == b && c != a && c == Counted("y") && a == std::unexpected(a.error()));
      std::expected<Counted, Counted> d = std::move(c);
      CHECK(d->s == "y");
    }
    // Checked outside the inner block, once a, b, c and d, moved-from ones included, have been
    // destroyed.
    CHECK(Counted::live == 0);
  }
  {
    // Without a reserve, growing to 20 elements relocates move-only values and errors alike.
    // Indexes divisible by 3 hold errors, so v[1] and v[2] hold pointers and v[3] an error.
    std::vector<Result<std::unique_ptr<int>>> v;
    for (int i = 0; i < 20; ++i) {
      if (i % 3 == 0)
        v.emplace_back(tarvo::Fail("n"));
      else
        v.emplace_back(std::make_unique<int>(i));
    }
    CHECK(**v[1] == 1 && !v[3] && v[3].error().message() == "n");
    // value() on an rvalue yields an rvalue, which lets the unique_ptr be moved out.
    auto moved = std::move(v[2]).value();
    CHECK(*moved == 2);
  }
  {
    // Converting constructors and unexpected's own operations.
    std::expected<long, std::string> a = std::expected<int, const char*>(3);
    CHECK(a && *a == 3);
    std::expected<long, std::string> b = std::expected<int, const char*>(std::unexpect, "no");
    CHECK(!b && b.error() == "no");
    std::unexpected<int> u(4);
    std::unexpected<int> w(std::in_place, 5);
    u.swap(w);
    CHECK(u.error() == 5 && w.error() == 4 && u != w);
  }
  if (failures != 0) std::fprintf(stderr, "shim_check: %d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
