#include "shell/answer_delivery.hpp"

#include <wx/app.h>

#include <memory>
#include <utility>

namespace kelti::shell {

void AnswerDelivery::deliver(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  if (!open_)
    return;
  // The flag is read again on the window's thread: the window may close between the two.
  wxTheApp->CallAfter([delivery = shared_from_this(), step = std::move(step)] {
    if (delivery->open_)
      step();
  });
}

void AnswerDelivery::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

}  // namespace kelti::shell
