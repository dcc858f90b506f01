// Installing the application theme into Qt, and the news list's overrides.
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QVariant>
#include <QWidget>
#include <cmath>
#include <map>
#include <tuple>

#include "gui/theme/app_theme.hpp"
#include "gui/theme/contrast.hpp"
#include "gui/theme/theme_internal.hpp"

namespace tarvo::gui {

namespace {

// The layout and button metrics a theme gives Fusion.
struct Metrics {
  int spacing = 0;
  int margin = 0;
  int buttonMargin = 0;
  int icon = 0;
  friend bool operator==(const Metrics&, const Metrics&) = default;
};

Metrics metricsOf(const appTheme& t) {
  auto px = [](float v) { return static_cast<int>(std::lround(v)); };
  // With the default style (padding 3, inner padding 4) these are close to
  // Fusion's own spacing 6 and margins 9.
  return Metrics{px(2 * t.Size("padding")), px(3 * t.Size("padding")), px(2 * t.Size("innerPadding")),
                 px(t.Size("iconInline"))};
}

// Fusion with the theme's metrics. Fusion outlines controls in the window
// colour darkened by 40% and fills progress with the Highlight colour, which
// is the pale selection tint here; on dark or flat palettes both vanish. So
// the outlines of enabled line edits, check boxes, radio buttons, buttons and
// the progress groove are stroked again in a colour readable on the window
// and base colours, and the progress fill is the opaque highlight made
// readable on the groove. Disabled controls get a faint outline of their own
// (Fusion's vanishes on dark windows), so their shape stays without reading
// as enabled.
class AppStyle final : public QProxyStyle {
  static constexpr double kFaintOutlineContrast = 1.6;

 public:
  explicit AppStyle(Metrics m) : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), m_(m) {
    setObjectName(QStringLiteral("tarvo"));
  }
  const Metrics& metrics() const { return m_; }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    const bool enabled = option->state & State_Enabled;
    if (element == PE_PanelButtonCommand && !enabled) {
      drawDisabledPanel(option, painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    auto outlineFor = [&](const QPalette& pal, bool accented) {
      return enabled ? this->outlineFor(pal, accented) : faintOutline(pal);
    };
    const bool focus = option->state & State_HasFocus;
    const bool keyboardFocus = focus && (option->state & State_KeyboardFocusChange);
    const QRect r = option->rect;
    switch (element) {
      case PE_FrameLineEdit:
        stroke(painter, outlineFor(option->palette, focus), QPointF(0.5, 0.5),
               [&](QPainter& p) { p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 2, 2); });
        break;
      case PE_IndicatorCheckBox:
        stroke(painter, outlineFor(option->palette, keyboardFocus), QPointF(0.5, 0.5),
               [&](QPainter& p) { p.drawRect(r.adjusted(0, 0, -1, -1)); });
        break;
      case PE_IndicatorRadioButton: {
        const QPointF centre = r.center() + QPoint(1, 1);
        const qreal radius = (r.width() + (r.width() + 1) % 2) / 2.0 - 1;
        stroke(painter, outlineFor(option->palette, keyboardFocus), QPointF(0, 0),
               [&](QPainter& p) { p.drawEllipse(centre, radius, radius); });
        break;
      }
      case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const bool flat = button != nullptr && (button->features & QStyleOptionButton::Flat);
        const bool down = option->state & (State_Sunken | State_On);
        if (flat && !down) break;  // Fusion draws no panel for a flat button at rest
        const bool isDefault = button != nullptr && (button->features & QStyleOptionButton::DefaultButton);
        stroke(painter, outlineFor(option->palette, keyboardFocus || isDefault), QPointF(0.5, -0.5),
               [&](QPainter& p) { p.drawRoundedRect(r.adjusted(0, 1, -1, 0), 2, 2); });
        break;
      }
      default:
        break;
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_ProgressBarContents) {
      if (const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option)) {
        QStyleOptionProgressBar filled(*bar);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
          filled.palette.setColor(group, QPalette::Highlight, accent(bar->palette, group));
        }
        QProxyStyle::drawControl(element, &filled, painter, widget);
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element == CE_ProgressBarGroove && (option->state & State_Enabled)) {
      const QRect r = option->rect;
      stroke(painter, outlineFor(option->palette, false), QPointF(0.5, 0.5),
             [&](QPainter& p) { p.drawRoundedRect(r.adjusted(0, 0, -1, -1), 2, 2); });
    }
  }

  // The outline of a control in this palette: Fusion's own, made readable
  // on the window and base colours; the accent for focus.
  QColor outline(const QPalette& pal) const {
    const QColor window = pal.color(QPalette::Window), base = pal.color(QPalette::Base);
    return cached(0, window, base, [&] { return readableOn(window.darker(140), {window, base}); });
  }
  // A disabled button or drop-down: flat in its palette's button colour
  // with a faint outline, where Fusion draws a raised face that lightens the
  // colour (and so meets the enabled face in light palettes).
  void drawDisabledPanel(const QStyleOption* option, QPainter* painter) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    if (button != nullptr && (button->features & QStyleOptionButton::Flat)) return;  // no panel at rest
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(option->rect.adjusted(0, 1, -1, 0)).translated(0.5, -0.5), 2, 2);
    painter->fillPath(path, option->palette.color(QPalette::Disabled, QPalette::Button));
    painter->setPen(QPen(faintOutline(option->palette), 1));
    painter->drawPath(path);
    painter->restore();
  }
  // A disabled control's outline: the outline dimmed towards the window.
  QColor faintOutline(const QPalette& pal) const {
    const QColor window = pal.color(QPalette::Window), base = pal.color(QPalette::Base);
    return cached(1, window, base, [&] { return dimmedOn(outline(pal), window, kFaintOutlineContrast); });
  }
  // The opaque highlight, readable on the base (the groove) and the window.
  QColor accent(const QPalette& pal, QPalette::ColorGroup group = QPalette::Active) const {
    const QColor hl = pal.color(group, QPalette::Highlight);
    const QColor base = pal.color(group, QPalette::Base), window = pal.color(group, QPalette::Window);
    return cached(hl.rgb(), base, window, [&] { return readableOn(hl, {base, window}); });
  }

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_LayoutHorizontalSpacing:
      case PM_LayoutVerticalSpacing:
        return m_.spacing;
      case PM_LayoutLeftMargin:
      case PM_LayoutTopMargin:
      case PM_LayoutRightMargin:
      case PM_LayoutBottomMargin:
        return m_.margin;
      case PM_ButtonMargin:
        return m_.buttonMargin;
      case PM_SmallIconSize:
      case PM_ButtonIconSize:
        return m_.icon;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }

 private:
  QColor outlineFor(const QPalette& pal, bool accented) const { return accented ? accent(pal) : outline(pal); }

  template <typename Draw>
  static void stroke(QPainter* painter, const QColor& colour, QPointF offset, Draw draw) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->translate(offset);
    painter->setPen(QPen(colour, 1));
    painter->setBrush(Qt::NoBrush);
    draw(*painter);
    painter->restore();
  }

  // Readable colours cost a search; painting asks for the same few often.
  template <typename Make>
  QColor cached(QRgb key, const QColor& a, const QColor& b, Make make) const {
    const auto k = std::make_tuple(key, a.rgba(), b.rgba());
    if (auto it = cache_.find(k); it != cache_.end()) return it->second;
    const QColor c = make();
    cache_.emplace(k, c);
    return c;
  }

  Metrics m_;
  mutable std::map<std::tuple<QRgb, QRgb, QRgb>, QColor> cache_;  // UI thread
};

QPointer<AppStyle> installedStyle;

QFont scaledFont(const appTheme& t) {
  QFont f = t.base().baseFont();
  const double scale = t.scale();
  if (f.pointSizeF() > 0) {
    const double size = f.pointSizeF() * scale;
    if (std::isfinite(size) && size > 0) f.setPointSizeF(size);
  } else if (f.pixelSize() > 0) {
    const double size = std::round(f.pixelSize() * scale);
    if (std::isfinite(size) && size >= 1) f.setPixelSize(static_cast<int>(size));
  }
  return f;
}

// Which override a widget carries (a dynamic property).
constexpr char kOverrideProperty[] = "tarvoThemeOverride";
enum Override { kNone = 0, kFeedList = 1, kListControl = 2 };

void setHighlight(QPalette& p, const QBrush& brush) {
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setBrush(group, QPalette::Highlight, brush);
}

// Gives a widget the application's Highlight again whenever its palette
// changes (a new application palette reaches it through its parents).
class ListControlFilter final : public QObject {
 public:
  using QObject::QObject;
  static void apply(QWidget* w) {
    const QPalette app = QApplication::palette();
    const QPalette own = w->palette();
    bool same = w->testAttribute(Qt::WA_SetPalette);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      same = same && own.brush(group, QPalette::Highlight) == app.brush(group, QPalette::Highlight);
    }
    if (same) return;  // also ends the PaletteChange that setPalette sends
    QPalette p;
    p.setResolveMask(0);  // only the role set below sticks
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setBrush(group, QPalette::Highlight, app.brush(group, QPalette::Highlight));
    }
    w->setPalette(p);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
      if (auto* w = qobject_cast<QWidget*>(watched)) apply(w);
    }
    return false;
  }
};

}  // namespace

QPalette qtPalette(const appTheme& t) {
  auto c = [&](std::string_view name) { return t.Color(name, Variant::Light); };
  const QColor button = c("button");
  // A disabled control must not read as enabled in any palette: its fill is
  // darker than the enabled fill and plainly apart from it (the window colour
  // where that is so), and its text dims to a legible but plainly lower
  // contrast on that fill. (The theme's "disabledButton", nearly the enabled
  // fill, would keep windows-98's dark blue button looking enabled.)
  const QColor foreground = c("foreground"), window = c("background");
  const QColor offButton = disabledFill(button, window), offBase = disabledFill(c("inputBackground"), window);
  QPalette p;
  for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    auto text = [&](const QColor& on) { return disabled ? dimmedOn(foreground, on, kDisabledTextContrast) : foreground; };
    p.setColor(group, QPalette::Window, window);
    p.setColor(group, QPalette::WindowText, text(window));
    p.setColor(group, QPalette::Base, disabled ? offBase : c("inputBackground"));
    p.setColor(group, QPalette::AlternateBase, c("headerBackground"));
    p.setColor(group, QPalette::ToolTipBase, c("overlayBackground"));
    p.setColor(group, QPalette::ToolTipText, c("foreground"));
    p.setColor(group, QPalette::PlaceholderText, c("placeholder"));
    p.setColor(group, QPalette::Text, text(disabled ? offBase : c("inputBackground")));
    p.setColor(group, QPalette::Button, disabled ? offButton : button);
    p.setColor(group, QPalette::ButtonText, text(disabled ? offButton : button));
    p.setColor(group, QPalette::BrightText, c("foregroundOnPrimary"));
    p.setColor(group, QPalette::Highlight, c("selection"));
    p.setColor(group, QPalette::HighlightedText, c("foreground"));
    p.setColor(group, QPalette::Link, c("hyperlink"));
    p.setColor(group, QPalette::LinkVisited, c("hyperlink"));
    // Bevel and frame shades around the button colour.
    p.setColor(group, QPalette::Light, c("inputBackground"));
    p.setColor(group, QPalette::Midlight, button.lighter(110));
    p.setColor(group, QPalette::Mid, c("separator"));
    p.setColor(group, QPalette::Dark, c("separator").darker(130));
    p.setColor(group, QPalette::Shadow, c("shadow"));
  }
  return p;
}

void applyTheme(bool dark, double fontScale, const std::string& colorTheme) {
  auto theme = std::make_shared<const appTheme>(themeFor(dark, static_cast<float>(fontScale), colorTheme));
  detail::installAppTheme(theme);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return;
  // A new style re-polishes every widget: only when the metrics changed.
  const Metrics m = metricsOf(*theme);
  if (installedStyle.isNull() || QApplication::style() != installedStyle.data() || installedStyle->metrics() != m) {
    auto* style = new AppStyle(m);
    QApplication::setStyle(style);
    installedStyle = style;
  }
  QApplication::setPalette(qtPalette(*theme));
  QApplication::setFont(scaledFont(*theme));
}

void useFeedListTheme(QWidget* w) {
  w->setProperty(kOverrideProperty, static_cast<int>(kFeedList));
  QPalette p;
  p.setResolveMask(0);
  setHighlight(p, QBrush(QColor(0, 0, 0, 0)));
  w->setPalette(p);
}

void useListControlTheme(QWidget* w) {
  const bool already = w->property(kOverrideProperty).toInt() == kListControl;
  w->setProperty(kOverrideProperty, static_cast<int>(kListControl));
  ListControlFilter::apply(w);
  if (!already) w->installEventFilter(new ListControlFilter(w));
}

std::shared_ptr<const ThemeLookup> themeOf(const QWidget* w) {
  static const auto feedList = std::make_shared<const feedListTheme>();
  static const auto listControl = std::make_shared<const listControlTheme>();
  for (; w != nullptr; w = w->parentWidget()) {
    switch (w->property(kOverrideProperty).toInt()) {
      case kFeedList:
        return feedList;
      case kListControl:
        return listControl;
      default:
        break;
    }
  }
  return currentTheme();
}

}  // namespace tarvo::gui
