// The outcome of a user's action in the status line (a refresh, a reload or
// a recomputation, a source saved or deleted, items marked read, an error).
// Such an action usually ends by reloading the news list, whose apply step
// writes the count line; a held outcome is shown before that count line
// until the user's next key press or mouse button, so it stays readable.
#pragma once

#include <QString>
#include <functional>
#include <memory>

class QObject;

namespace tarvo::gui {

struct statusOutcomeState {
  QString text;                         // empty: nothing held
  std::unique_ptr<QObject> inputWatch;  // ends the hold at the user's next input
};

// The status line for `countLine` while `outcome` is held (empty: none).
QString statusWithOutcome(const QString& outcome, const QString& countLine);

// An application-wide filter that calls `onInput` for every key press and
// mouse button press the user makes (spontaneous events only); null when
// there is no application object.
std::unique_ptr<QObject> watchUserInput(std::function<void()> onInput);

}  // namespace tarvo::gui
