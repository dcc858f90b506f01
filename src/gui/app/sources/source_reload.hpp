// The sidebar's source list as the logic keeps it: the reload of
// "sources.yaml" into sourceTree, the unread counts per source, the feed
// errors and marking sources read. Each tells the view what changed
// (sourcesChanged, unreadCountsChanged, feedErrorsLoaded). UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/sources.hpp"
#include "database/database.hpp"

namespace tarvo::gui {

class desktop;

// Re-reads "sources.yaml" on a worker and applies it; `then` runs once the
// newest reload started by then has been applied or has failed.
void reloadSources(desktop& d, std::function<void()> then = nullptr);
// reloadSources with the read on the UI thread, returning the read error
// it showed in the status line.
Status reloadSourcesChecked(desktop& d);
// reloadSourcesChecked with a read made elsewhere.
Status applySourceReadChecked(desktop& d, Result<config::Document> doc);
// A change of "sources.yaml" on the sources-document worker. Once saved,
// `saved` runs, the file read back is applied as a reload's read, and then
// `done` runs; a failed change (nothing saved, nothing reloaded) runs only
// `done`, with its error.
void changeSourceDocument(desktop& d, std::function<Status(config::Document&)> change,
                          std::function<void(const Status&)> done, std::function<void()> saved = nullptr);
// A reload's read: the tree from it (the selection and folds of nodes that
// are gone dropped), or the status line's error; then the continuations of
// every reload it answers.
void applySourceRead(desktop& d, Result<config::Document> doc);

// Reads every feed's last fetch error on a worker into sourceTree.feedErrors.
void reloadFeedErrors(desktop& d);
// Counts the unread items per source on a worker. One count runs at a time;
// requests meanwhile drop its result and fold into one that follows.
void refreshUnreadCounts(desktop& d);
// Marks every item of these sources read: at once on the screen (their
// listed items and badges), then in the store on a worker; then their
// counts are 0, the news list reloads in place and "Označeno %d vesti kao
// pročitano" is held in the status line when any item changed. A failed
// write shows its error and brings the stored state back.
void markFeedsRead(desktop& d, const std::vector<int64_t>& ids);
// Items of sources whose mark as read is still being written show it.
void showReadMarks(desktop& d, std::vector<database::FeedItem>& items);
// markFeedsRead for the sources in a folder and its subfolders; the root
// ("") marks nothing.
void markFolderRead(desktop& d, const std::string& folder);

}  // namespace tarvo::gui
