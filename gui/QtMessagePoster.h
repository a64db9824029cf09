#pragma once
// The workers' messages as Qt events with the same numbers, posted to the main window.
// The controller and the log driver get the poster before the window exists: what they
// post meanwhile is kept and delivered, in order, once the window is there.
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <mutex>
#include <vector>

#include "foundation/MessagePoster.h"

class TWindowMessageEvent : public QEvent {
public:
    TWindowMessageEvent(unsigned message, std::intptr_t wParam, std::intptr_t lParam)
        : QEvent(static_cast<QEvent::Type>(message)), iMessage(message), iWParam(wParam), iLParam(lParam) {}

    // Every message of the program, and nothing of Qt's own, has a number in this range.
    static bool IsWindowMessage(const QEvent* event) {
        return event->type() >= kFirstMessage && event->type() <= kLastMessage;
    }
    static constexpr int kFirstMessage = 11000;
    static constexpr int kLastMessage = 11999;

    unsigned iMessage;
    std::intptr_t iWParam;
    std::intptr_t iLParam;
};

class TQtMessagePoster : public TMessagePoster {
public:
    TQtMessagePoster() = default;
    ~TQtMessagePoster() override;
    TQtMessagePoster(const TQtMessagePoster&) = delete;
    TQtMessagePoster& operator=(const TQtMessagePoster&) = delete;

    // Any thread; never waits for the user-interface thread.
    void Post(unsigned message, std::intptr_t wParam, std::intptr_t lParam) override;

    // The window that receives the messages from now on, the kept ones first. Null: keep
    // them again (the window is going). Called on the user-interface thread.
    void SetTarget(QObject* target);

private:
    std::mutex _mutex;
    QObject* _oTarget = nullptr;
    std::vector<TWindowMessageEvent*> _aKept;
};
