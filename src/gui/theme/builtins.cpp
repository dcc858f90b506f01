// The built-in colour themes, written as theme files and read by the same
// decoder as custom ones.
#include "gui/theme/theme_internal.hpp"

namespace tarvo::gui::detail {

namespace {

// These YAML texts supply the colour themes that exist without a themes folder. The registry walks
// the array once, on first use, and passes each text through decodeThemeFile and registerIn, so
// the array order becomes the order in which Labels lists them. A text that fails to decode or
// register aborts the program at that point, so an edit here has to keep keys and labels unique,
// all seven colours present in both palettes, and "season" unused as key or label. The key tarvo
// must stay, because KeyForLabel and LabelForKey fall back to it. Colours are quoted since a bare
// # would start a YAML comment.
constexpr std::string_view kBuiltins[] = {
    R"yaml(
key: tarvo
label: Tarvo
light:
    primary: "#4f7096"
    background: "#e9edf2"
    input_background: "#ffffff"
    menu_background: "#dfe5ec"
    separator: "#c8d1dc"
    foreground: "#1f2937"
    placeholder: "#616e80"
dark:
    primary: "#7aa2c8"
    background: "#1e232b"
    input_background: "#262c36"
    menu_background: "#171b21"
    separator: "#333b47"
    foreground: "#d6dee8"
    placeholder: "#96a1b0"
style:
    radius: 10
    padding: 3
    inner_padding: 5
    bevel: false
)yaml",
    R"yaml(
key: windows-xp
label: Windows XP
light:
    primary: "#316ac5"
    background: "#ece9d8"
    input_background: "#ffffff"
    menu_background: "#ece9d8"
    separator: "#aca899"
    foreground: "#000000"
    placeholder: "#808080"
dark:
    primary: "#66a3ff"
    background: "#0f2a4a"
    input_background: "#17395f"
    menu_background: "#0b2038"
    separator: "#2d4b6e"
    foreground: "#f4f7fb"
    placeholder: "#9fb3cc"
style:
    radius: 4
    padding: 3
    inner_padding: 4
    bevel: false
)yaml",
    R"yaml(
key: windows-98
label: Windows 98
light:
    primary: "#000080"
    background: "#c0c0c0"
    input_background: "#ffffff"
    menu_background: "#c0c0c0"
    separator: "#808080"
    foreground: "#000000"
    placeholder: "#808080"
dark:
    primary: "#000080"
    background: "#000000"
    input_background: "#000000"
    menu_background: "#000080"
    separator: "#808080"
    foreground: "#ffffff"
    placeholder: "#a0a0a0"
style:
    radius: 0
    padding: 2
    inner_padding: 2
    bevel: true
)yaml",
    R"yaml(
key: macos
label: macOS
light:
    primary: "#007aff"
    background: "#f2f2f7"
    input_background: "#ffffff"
    menu_background: "#e9e9ee"
    separator: "#d1d1d6"
    foreground: "#1d1d1f"
    placeholder: "#636366"
dark:
    primary: "#0a84ff"
    background: "#1e1e1e"
    input_background: "#2c2c2e"
    menu_background: "#242426"
    separator: "#3a3a3c"
    foreground: "#f5f5f7"
    placeholder: "#98989d"
style:
    radius: 9
    padding: 3
    inner_padding: 5
    bevel: false
)yaml",
    R"yaml(
key: dracula
label: Dracula
light:
    primary: "#7c4dff"
    background: "#f8f8f2"
    input_background: "#ffffff"
    menu_background: "#eeedf5"
    separator: "#d7d6e0"
    foreground: "#282a36"
    placeholder: "#6272a4"
dark:
    primary: "#bd93f9"
    background: "#282a36"
    input_background: "#21222c"
    menu_background: "#1e1f29"
    separator: "#44475a"
    foreground: "#f8f8f2"
    placeholder: "#a0aadc"
)yaml",
    R"yaml(
key: nord
label: Nord
light:
    primary: "#5e81ac"
    background: "#eceff4"
    input_background: "#ffffff"
    menu_background: "#e5e9f0"
    separator: "#d8dee9"
    foreground: "#2e3440"
    placeholder: "#4c566a"
dark:
    primary: "#88c0d0"
    background: "#2e3440"
    input_background: "#3b4252"
    menu_background: "#292e39"
    separator: "#434c5e"
    foreground: "#eceff4"
    placeholder: "#a6b0c2"
)yaml",
    R"yaml(
key: gruvbox
label: Gruvbox
light:
    primary: "#b57614"
    background: "#fbf1c7"
    input_background: "#fff9e8"
    menu_background: "#f2e5bc"
    separator: "#d5c4a1"
    foreground: "#3c3836"
    placeholder: "#7c6f64"
dark:
    primary: "#d79921"
    background: "#282828"
    input_background: "#3c3836"
    menu_background: "#1d2021"
    separator: "#504945"
    foreground: "#ebdbb2"
    placeholder: "#928374"
)yaml",
    R"yaml(
key: solarized
label: Solarized
light:
    primary: "#268bd2"
    background: "#fdf6e3"
    input_background: "#fffbf0"
    menu_background: "#eee8d5"
    separator: "#eee8d5"
    foreground: "#073642"
    placeholder: "#93a1a1"
dark:
    primary: "#268bd2"
    background: "#002b36"
    input_background: "#073642"
    menu_background: "#00212b"
    separator: "#073642"
    foreground: "#eee8d5"
    placeholder: "#839496"
)yaml",
};

}  // namespace

// The array converts to a span that takes its length from the initialiser, so a theme is added or
// removed by editing the array alone. Both the array and the literals its views point to have
// static storage, so the span and the views stay valid until the process ends and callers need not
// copy them. The texts are raw: nothing has been parsed when this returns, and errors in them
// surface in the registry. A text without a style mapping, such as dracula, decodes to a schema
// with no Style, for which EffectiveStyle supplies the default.
std::span<const std::string_view> builtinThemeFiles() { return kBuiltins; }

}  // namespace tarvo::gui::detail
