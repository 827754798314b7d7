// Answering modal windows in a window test, from whatever event loop runs (the
// modal window's own included), by a timer that looks every 5 ms.
//
// Each answerer has a deadline: when the window it waits for does not show in
// time, or a modal window stays unanswered that long, the test fails and that
// window is closed, so that a window that never shows, or another one, fails
// the test at once instead of hanging it until CTest's timeout.
#pragma once

#include <QApplication>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <type_traits>
#include <utility>

namespace modal_detail {

// The window type an answer takes: T for a callable on a T*.
template <class F>
struct WindowOf : WindowOf<decltype(&F::operator())> {};
template <class C, class R, class W>
struct WindowOf<R (C::*)(W*) const> {
  using type = W;
};
template <class C, class R, class W>
struct WindowOf<R (C::*)(W*)> {
  using type = W;
};

inline constexpr std::chrono::milliseconds kPoll{5};

// Fails the running test with `what` and closes the modal window shown, if any.
inline void GiveUp(const char* what) {
  QTest::qFail(what, __FILE__, __LINE__);
  if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
}

}  // namespace modal_detail

// The time a test waits for a modal window, or lets one stay unanswered.
inline constexpr std::chrono::milliseconds kModalDeadline{10000};

// Calls `answer` once with the first visible modal window of the type `answer`
// takes a pointer to (QWidget for any window). When none shows within
// `deadline`, the test fails; when the answer fails it, the window is closed.
template <class Answer>
void WhenModal(Answer answer, std::chrono::milliseconds deadline = kModalDeadline) {
  using Window = typename modal_detail::WindowOf<std::decay_t<Answer>>::type;
  auto* timer = new QTimer;
  timer->setInterval(modal_detail::kPoll);
  const auto giveUpAt = std::chrono::steady_clock::now() + deadline;
  QObject::connect(timer, &QTimer::timeout,
                   [timer, giveUpAt, answer = std::move(answer)]() mutable {
                     auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
                     if (window == nullptr || !window->isVisible()) {
                       if (std::chrono::steady_clock::now() < giveUpAt) return;
                       timer->stop();
                       timer->deleteLater();
                       modal_detail::GiveUp("the awaited modal window did not show in time");
                       return;
                     }
                     timer->stop();
                     timer->deleteLater();
                     const QPointer<Window> shown(window);
                     answer(window);
                     // A check of the answer that failed returned from it before the window was
                     // answered: the window goes, so that the test ends with the failure.
                     if (QTest::currentTestFailed() && shown && shown->isVisible()) shown->close();
                   });
  timer->start();
}

// The deadline of a modal window left unanswered: Unanswered(window) on each
// look that leaves it up, Answered() on each look that finds none or answers
// it; the test fails, and the window is closed, once one window has stayed
// unanswered for `deadline`.
class UnansweredModal {
 public:
  explicit UnansweredModal(std::chrono::milliseconds deadline = kModalDeadline)
      : deadline_(deadline) {}

  void Answered() { waiting_ = nullptr; }
  void Unanswered(QWidget* modal) {
    const auto now = std::chrono::steady_clock::now();
    if (waiting_ != modal) {
      waiting_ = modal;
      since_ = now;
    } else if (now - since_ >= deadline_) {
      waiting_ = nullptr;
      modal_detail::GiveUp("a modal window stayed unanswered");
    }
  }

 private:
  std::chrono::milliseconds deadline_;
  QPointer<QWidget> waiting_;  // the window left unanswered, since `since_`
  std::chrono::steady_clock::time_point since_{};
};

// Answers every visible modal window while it lives: `answer` gets each window
// and returns true when it answered it. A window left unanswered for
// `deadline` fails the test.
class ModalAnswerer {
 public:
  explicit ModalAnswerer(std::function<bool(QWidget*)> answer,
                         std::chrono::milliseconds deadline = kModalDeadline)
      : answer_(std::move(answer)), unanswered_(deadline) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(modal_detail::kPoll);
  }
  ModalAnswerer(const ModalAnswerer&) = delete;
  ModalAnswerer& operator=(const ModalAnswerer&) = delete;

 private:
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible() || answer_(modal)) {
      unanswered_.Answered();
    } else {
      unanswered_.Unanswered(modal);
    }
  }

  std::function<bool(QWidget*)> answer_;
  UnansweredModal unanswered_;
  QTimer timer_;
};
