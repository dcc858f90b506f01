// The whole text of a cut preview body, as "Prikaži ceo sadržaj" shows it in
// place of the cut label: laid out in lines on a worker (millions of code
// points take seconds), drawn only where it is visible, and exactly as tall
// as its text, so that the preview's own scroll area scrolls it. It has no
// scroll bar of its own and leaves the wheel to that scroll area.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class QTextLayout;

namespace tarvo::gui {

class desktop;

// Where a text's lines fall when laid out for one width. Only positions
// cross threads: the glyphs of a layout belong to the font engines of the
// thread that made it, so the visible lines are shaped again where they
// are drawn.
struct previewTextLines {
  struct line {
    qsizetype start = 0, length = 0;  // in the text
    double top = 0;
  };
  int width = 0;
  int height = 0;
  std::vector<line> lines;
};

// Lays `text` out in the font of `fontDescription` (QFont::toString) for
// `width` as the wrapping label does (textFlow): at word boundaries, after
// a no-break space, anywhere inside a word longer than a line; in time
// linear in the text. Any thread; gives up, returning null, once `cancel`
// is set (seen between paragraphs).
std::shared_ptr<const previewTextLines> layOutPreviewText(const QString& text, const QString& fontDescription,
                                                          int width, const std::atomic<bool>& cancel);

class previewFullText final : public QWidget {
  Q_OBJECT

 public:
  // Shows `lines`, the layout of `text` in `font`; a later width is laid
  // out again on a worker of `d`, the old lines shown until then.
  previewFullText(desktop& d, QString text, QFont font, std::shared_ptr<const previewTextLines> lines,
                  QWidget* parent = nullptr);
  ~previewFullText() override;

  const QString& text() const { return text_; }
  // The width the shown lines were laid out for.
  int laidOutWidth() const { return lines_ ? lines_->width : 0; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void showLines(std::shared_ptr<const previewTextLines> lines);
  void layOutFor(int width);
  // The shaped line at `index` of the shown lines, made when first drawn.
  QTextLayout& shaped(std::size_t index);

  desktop& d_;
  QString text_;
  QFont font_;
  std::shared_ptr<const previewTextLines> lines_;
  std::unordered_map<std::size_t, std::unique_ptr<QTextLayout>> shaped_;
  int pendingWidth_ = 0;
  std::shared_ptr<std::atomic<bool>> pendingCancel_;
};

}  // namespace tarvo::gui
