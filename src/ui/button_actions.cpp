/*
 * Gives push buttons their keyboard and second-button behaviour through event filters. One filter
 * tells left releases from middle and right ones and queues the chosen action to run under the
 * guard; a flag stops the clicked signal of a handled release from running it twice. The other
 * filter turns Enter into a click, which reaches the first filter through that same signal. Each
 * filter belongs to the widget it was created for and is deleted with it.
 */
#include "ui/button_actions.h"

#include "ui/guard.h"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>

namespace tarnwick {

namespace {

bool isEnter(const QKeyEvent* key) { return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter; }

bool isContextMenuKey(const QKeyEvent* key)
{
    return key->key() == Qt::Key_Menu
        || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier) != 0);
}

// Mouse releases act as they are; Space and a screen reader's press reach
// the button as its clicked signal, which a mouse release sends as well, so
// the click that follows a handled release is skipped.
class TwoActions : public QObject {
public:
    TwoActions(QPushButton* button, std::function<void()> left, std::function<void()> other)
        : QObject(button), left_(std::move(left)), other_(std::move(other))
    {
        button->installEventFilter(this);
        connect(button, &QAbstractButton::clicked, this, [this] {
            if (std::exchange(releaseHandled_, false))
                return;
            run(left_);
        });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* button = static_cast<QPushButton*>(watched);
        // A filter gets events before the button discards them for being disabled, so the check
        // must be made here.
        if (!button->isEnabled())
            return QObject::eventFilter(watched, event);
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Letting go after dragging off the button does nothing.
            if (button->rect().contains(mouse->position().toPoint())) {
                if (mouse->button() == Qt::LeftButton) {
                    // Set before the event goes on to the button, which sends clicked within its
                    // own release handling; the queued action comes later.
                    releaseHandled_ = true;
                    run(left_);
                } else if (mouse->button() == Qt::MiddleButton || mouse->button() == Qt::RightButton) {
                    run(other_);
                }
            }
        } else if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (isContextMenuKey(key)) {
                run(other_);
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void run(const std::function<void()>& action)
    {
        if (!action)
            return;
        // The action is copied into the queue, and the call is dropped if this filter is deleted
        // before it runs.
        QMetaObject::invokeMethod(
            this,
            [this, action] {
                // A press whose release came outside the button sends no click.
                releaseHandled_ = false;
                guarded(action);
            },
            Qt::QueuedConnection);
    }

    std::function<void()> left_;
    std::function<void()> other_;
    bool releaseHandled_ = false;
};

// Enter clicks a push button, as Space does.
class EnterClicks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && isEnter(static_cast<QKeyEvent*>(event))) {
            auto* button = static_cast<QPushButton*>(watched);
            if (button->isEnabled())
                button->click();
            // Enter is swallowed even on a disabled button, so it goes no further.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void bindButtonActions(QPushButton* button, std::function<void()> left, std::function<void()> other)
{
    new TwoActions(button, std::move(left), std::move(other));
}

void prepareForKeyboard(QWidget* window)
{
    // One filter serves every button; only buttons already below the window are found, so call
    // this after building the controls.
    auto* enter = new EnterClicks(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        button->installEventFilter(enter);
        if (button->accessibleName().isEmpty())
            button->setAccessibleName(button->text());
    }
}

} // namespace tarnwick
