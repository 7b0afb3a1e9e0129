// A socket notifier that runs its handler straight from the loop's activation
// event. QSocketNotifier turns each activation into two signals (the typed one
// and the plain int one kept for old code), each through the connection list,
// with a guard pointer between: about half of what the loop spends on a ping
// outside the session. A notifier with one handler needs none of that.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <utility>

namespace quorvane {

class DirectSocketNotifier final : public QSocketNotifier {
 public:
  DirectSocketNotifier(Type type, std::function<void()> handler)
      : QSocketNotifier(type), handler_(std::move(handler)) {}

 protected:
  bool event(QEvent* event) override;

 private:
  std::function<void()> handler_;
};

}  // namespace quorvane
