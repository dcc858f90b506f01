// Colour texts, theme-file decoding and the checks every theme passes.
#include <fmt/format.h>

#include <cmath>
#include <string>

#include "base/quote.hpp"
#include "gui/theme/theme.hpp"
#include "gui/theme/theme_internal.hpp"
#include "text/text.hpp"
#include "yamlutil/yaml.hpp"

namespace tarvo::gui {

// The records a theme file decodes into; their names appear in decoding errors.

// The seven colour texts of a "light" or "dark" mapping; other keys ignored.
struct paletteSpec {
  // A key absent from the mapping leaves its text empty, which parseColor later reports as a
  // missing colour.
  std::string primary, background, input_background, menu_background, separator, foreground, placeholder;
  template <class V>
  void yamlFields(V& v) {
    v("primary", primary);
    v("background", background);
    v("input_background", input_background);
    v("menu_background", menu_background);
    v("separator", separator);
    v("foreground", foreground);
    v("placeholder", placeholder);
  }
};

struct styleSpec {
  // decodeStyle fills these by position, so their order must match its initialiser; it also
  // replaces the zeros with the default style before decoding.
  float radius = 0, padding = 0, inner_padding = 0;
  bool bevel = false;
  template <class V>
  void yamlFields(V& v) {
    v("radius", radius);
    v("padding", padding);
    v("inner_padding", inner_padding);
    v("bevel", bevel);
  }
};

// The top level of a theme file; the three mappings are decoded on their own
// so that keys inside them do not fall under the strict rule.
struct themeFile {
  // A mapping the file leaves out stays a null node, which the decoders below take as absent
  // rather than as an error.
  std::string key, label;
  yamlutil::Node light, dark, style;
  template <class V>
  void yamlFields(V& v) {
    v("key", key);
    v("label", label);
    v("light", light);
    v("dark", dark);
    v("style", style);
  }
};

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hex digits of `s` as one number, or -1.
long long hexValue(std::string_view s) {
  // Callers pass at most six digits, so the value cannot overflow and -1 stays free as the error
  // mark.
  long long v = 0;
  for (char c : s) {
    int d = hexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A null or absent mapping is a missing palette (all zero).
Result<Palette> decodePalette(const yamlutil::Node& n) {
  Palette p;
  if (n.isNull()) return p;
  paletteSpec spec;
  if (auto st = yamlutil::DecodeNode(n, spec); !st) return Fail(st.error());
  struct Field {
    const char* name;
    const std::string& text;
    Rgba& out;
  };
  // Each row ties a file key to its text in spec and its target in p by reference, so the loop
  // writes straight into the palette. A new colour needs a row here as well as a field in
  // paletteSpec.
  const Field fields[] = {
      {"primary", spec.primary, p.Primary},
      {"background", spec.background, p.Background},
      {"input_background", spec.input_background, p.InputBackground},
      {"menu_background", spec.menu_background, p.MenuBackground},
      {"separator", spec.separator, p.Separator},
      {"foreground", spec.foreground, p.Foreground},
      {"placeholder", spec.placeholder, p.Placeholder},
  };
  for (const Field& f : fields) {
    auto c = parseColor(f.text);
    // One bad or missing colour rejects the whole palette, and the key is added so that the
    // message tells which of the seven it was.
    if (!c) return Fail(Wrap(f.name, c.error()));
    f.out = *c;
  }
  return p;
}

// Keys left out keep the default style's values.
Result<std::optional<Style>> decodeStyle(const yamlutil::Node& n) {
  if (n.isNull()) return std::optional<Style>();
  const Style def;
  // Decoding overwrites just the keys that are present: a mapping with only "radius: 4" keeps the
  // default paddings and bevel.
  styleSpec spec{def.Radius, def.Padding, def.InnerPadding, def.Bevel};
  if (auto st = yamlutil::DecodeNode(n, spec); !st) return Fail(st.error());
  return std::optional<Style>(Style{spec.radius, spec.padding, spec.inner_padding, spec.bevel});
}

Status validateStyleDimension(const char* name, float v) {
  // NaN has to be caught by isfinite, since both v < 0 and v > 256 are false for it.
  if (!std::isfinite(v) || v < 0) return Fail(fmt::format("style {} must be a finite non-negative number", name));
  if (v > 256) return Fail(fmt::format("style {} must not exceed {}", name, 256));
  return {};
}

bool blank(std::string_view s) { return text::TrimSpace(s).empty(); }

}  // namespace

Style EffectiveStyle(const Schema& s) { return s.Style ? *s.Style : Style{}; }

Result<Rgba> parseColor(std::string_view textIn) {
  std::string_view t = text::TrimSpace(textIn);
  if (t.empty()) return Fail("missing colour");
  if (t.front() == '#') t.remove_prefix(1);
  std::string s(t);
  // Short form doubles each digit: "#abc" becomes "aabbcc". Four digits are not expanded and fail
  // the length check below.
  if (s.size() == 3) s = {s[0], s[0], s[1], s[1], s[2], s[2]};
  if (s.size() != 6 && s.size() != 8) return Fail("invalid colour " + quote(s));
  long long rgb = hexValue(std::string_view(s).substr(0, 6));
  if (rgb < 0) return Fail("invalid colour " + quote(s));
  // The casts keep the low eight bits: 0x4f7096 gives 0x4f, 0x70 and 0x96. Alpha is 255 unless two
  // more digits follow, as in "#4f709680", where it becomes 128.
  Rgba c{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8), static_cast<std::uint8_t>(rgb),
         255};
  if (s.size() == 8) {
    long long a = hexValue(std::string_view(s).substr(6, 2));
    if (a < 0) return Fail("invalid alpha in " + quote(s));
    c.a = static_cast<std::uint8_t>(a);
  }
  return c;
}

Result<Schema> decodeThemeFile(std::string_view bytes) {
  themeFile spec;
  // An unknown key at the top level is an error here, unlike one inside a palette.
  if (auto st = yamlutil::DecodeStrict(bytes, spec); !st) return Fail(st.error());
  Schema s;
  s.Key = spec.key;
  s.Label = spec.label;
  auto light = decodePalette(spec.light);
  // Success means only that the texts could be decoded. A blank key or an absent palette passes
  // through and is refused by detail::validate, which callers run before using the schema.
  if (!light) return Fail(light.error());
  s.Light = *light;
  auto dark = decodePalette(spec.dark);
  if (!dark) return Fail(dark.error());
  s.Dark = *dark;
  auto style = decodeStyle(spec.style);
  if (!style) return Fail(style.error());
  s.Style = *style;
  return s;
}

namespace detail {

// Registration runs this on every schema, so one built in code meets the same limits as one read
// from a file. The first failure is returned.
Status validate(const Schema& s) {
  if (blank(s.Key)) return Fail("theme key is required");
  if (blank(s.Label)) return Fail("theme label is required");
  // decodePalette leaves an absent mapping all zero, and this is where that becomes an error.
  if (s.Light.isZero()) return Fail("light palette is required");
  if (s.Dark.isZero()) return Fail("dark palette is required");
  if (s.Style) {
    if (auto st = validateStyleDimension("radius", s.Style->Radius); !st) return st;
    if (auto st = validateStyleDimension("padding", s.Style->Padding); !st) return st;
    if (auto st = validateStyleDimension("inner_padding", s.Style->InnerPadding); !st) return st;
  }
  return {};
}

}  // namespace detail

}  // namespace tarvo::gui
