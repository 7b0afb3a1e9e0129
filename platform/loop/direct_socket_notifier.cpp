#include "platform/loop/direct_socket_notifier.h"

#include <QEvent>

namespace quorvane {

// The events QSocketNotifier answers with its signals; the rest (a move to
// another thread among them) it handles as ever.
bool DirectSocketNotifier::event(QEvent* event) {
  if (event->type() != QEvent::SockAct && event->type() != QEvent::SockClose) {
    return QSocketNotifier::event(event);
  }
  handler_();
  return true;
}

}  // namespace quorvane
