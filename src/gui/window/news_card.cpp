#include "gui/window/news_card.hpp"

#include "gui/app/desktop.hpp"

namespace tarvo::gui {

newsCard::newsCard(QWidget* parent) : QWidget(parent) {}

void refreshNewsRows(desktop& d, bool) {
  if (d.news.newsList) d.news.newsList->update();
}

newsCard* desktop::newNewsCard() { return new newsCard; }
void desktop::updateNewsCard(newsCard*, const database::FeedItem&) {}
void desktop::setNewsCardIcon(newsCard*, int64_t) {}
void desktop::setNewsCardSelected(newsCard*, bool) {}

}  // namespace tarvo::gui
