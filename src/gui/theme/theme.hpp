// Colour themes: the registry of built-in and custom themes, theme files,
// seasons. No widgets here; the application theme (app_theme.hpp) builds on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tarvo::gui {

// An 8-bit non-premultiplied colour.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Seven colours of one variant (light or dark).
struct Palette {
  Rgba Primary, Background, InputBackground, MenuBackground, Separator, Foreground, Placeholder;
  friend bool operator==(const Palette&, const Palette&) = default;
  // All seven transparent black: counts as missing.
  bool isZero() const { return *this == Palette{}; }
};

// Corner radius and paddings in device-independent units, and the bevel flag.
struct Style {
  float Radius = 8;
  float Padding = 3;
  float InnerPadding = 4;
  bool Bevel = false;
  friend bool operator==(const Style&, const Style&) = default;
};

// One colour theme.
struct Schema {
  std::string Key;
  std::string Label;
  Palette Light;
  Palette Dark;
  std::optional<::tarvo::gui::Style> Style;  // absent: the default style
};

// The schema's style, or the default style (8, 3, 4, no bevel).
::tarvo::gui::Style EffectiveStyle(const Schema& s);

// A colour text: optional "#", then 3, 6 or 8 hex digits (rgb doubled, rrggbb,
// rrggbbaa). Errors "missing colour", "invalid colour %q", "invalid alpha in %q".
Result<Rgba> parseColor(std::string_view text);

// Decodes one theme file (strict at the top level; unknown keys inside
// "light", "dark" and "style" are ignored). Not validated.
Result<Schema> decodeThemeFile(std::string_view bytes);

// Adds a theme to the registry (built-ins and theme files). Key and label
// are stored trimmed.
Status Register(Schema s);

// The registered theme, or the seasonal one for exactly "season"; nullopt
// when not found. Get uses the current time.
std::optional<Schema> Get(std::string_view key);
std::optional<Schema> GetAt(std::string_view key, std::chrono::system_clock::time_point t);

// Labels of all registered themes in registration order, then "Season".
std::vector<std::string> Labels();

// "season" for "Season" (trimmed, any case); the first theme with exactly
// this label; else "tarvo".
std::string KeyForLabel(std::string_view label);

// "Season" for exactly "season"; the registered label; else the label of
// "tarvo" (or "tarvo" when that is missing).
std::string LabelForKey(std::string_view key);

// Replaces the custom themes with the theme files (*.yaml, *.yml) of
// `folder`. A missing folder loads nothing. Every bad file is skipped and
// named in the returned error (one line per file); the others still load.
// Only regular files of at most 1 MiB are read.
Status LoadDirectory(const std::string& folder);

// "spring", "summer", "autumn" or "winter" by the month of `t` in the local
// time zone.
std::string SeasonName(std::chrono::system_clock::time_point t);

// The theme with key "season" for the date of `t`.
Schema seasonForDate(std::chrono::system_clock::time_point t);

// The time of the next season boundary (local midnight of 1 March, 1 June,
// 1 September or 1 December) strictly after `t`.
std::chrono::system_clock::time_point NextSeasonChange(std::chrono::system_clock::time_point t);

}  // namespace tarvo::gui
