#include "ui/qt_toolkit.h"

#include "app/globals.h"
#include "platform/platform.h"
#include "ui/qt_helpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

#include <exception>
#include <thread>
#include <type_traits>
#include <utility>

namespace tarnwick {

namespace {

// Runs f on the user-interface thread and returns its result.
template <class F>
auto onUiThread(F f) -> std::invoke_result_t<F>
{
    if (QThread::currentThread() == qApp->thread())
        return f();
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(qApp, f, Qt::BlockingQueuedConnection);
    } else {
        R result{};
        QMetaObject::invokeMethod(qApp, [&] { result = f(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

} // namespace

QtToolkit::QtToolkit(QWidget* mainWindow) : mainWindow_(mainWindow) {}

void QtToolkit::setButton(GameButton button, QWidget* widget) { buttons_[static_cast<int>(button)] = widget; }

QWidget* QtToolkit::parentFor(BoxParent parent) const
{
    // The custom font dialog is a window of the main window's, named
    // "fontDialog"; its boxes go over it while it shows, else over the main window.
    if (parent == BoxParent::FontDialog && mainWindow_) {
        auto* dialog = mainWindow_->findChild<QWidget*>(QStringLiteral("fontDialog"), Qt::FindDirectChildrenOnly);
        if (dialog && dialog->isVisible())
            return dialog;
    }
    return mainWindow_.data();
}

void QtToolkit::showMessage(BoxKind kind, const std::string& text, BoxParent parent)
{
    onUiThread([&] {
        QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::Information,
                        QString::fromUtf8(boxTitle(kind)), qs(text), QMessageBox::Ok, parentFor(parent));
        box.exec();
    });
}

Answer QtToolkit::ask(Question question, const std::string& text, BoxParent parent)
{
    return onUiThread([&] {
        const bool okCancel = question == Question::OkCancel;
        const auto buttons = okCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                      : QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        QMessageBox box(QMessageBox::Question, QString::fromUtf8(boxTitle(BoxKind::Notice)), qs(text), buttons,
                        parentFor(parent));
        box.setEscapeButton(QMessageBox::Cancel);
        switch (box.exec()) {
        case QMessageBox::Ok:
            return Answer::Ok;
        case QMessageBox::Yes:
            return Answer::Yes;
        case QMessageBox::No:
            return Answer::No;
        default:
            return Answer::Cancel; // closing the box counts as Cancel
        }
    });
}

namespace {

// The pickers open where the platform says (on Linux the game folder or the
// prefix's drive C:) and their answer is held in the platform's path form.
QString pickerStart()
{
    const std::filesystem::path start = platform().pickerFolder(gamepath);
    return start.empty() ? QString() : qpath(start);
}

std::string held(const QString& picked)
{
    return picked.isEmpty() ? std::string() : platform().heldPath(picked.toStdString());
}

} // namespace

std::string QtToolkit::pickFolder()
{
    return onUiThread([&] { return held(QFileDialog::getExistingDirectory(mainWindow_, {}, pickerStart())); });
}

std::string QtToolkit::pickFile()
{
    return onUiThread([&] { return held(QFileDialog::getOpenFileName(mainWindow_, {}, pickerStart())); });
}

void QtToolkit::setButtonEnabled(GameButton button, bool enabled)
{
    onUiThread([&] {
        if (QWidget* w = buttons_[static_cast<int>(button)])
            w->setEnabled(enabled);
    });
}

void QtToolkit::showProgress(GameButton button, const std::string& text)
{
    const int i = static_cast<int>(button);
    auto apply = [this, i, progress = qs(text)] {
        auto* b = qobject_cast<QAbstractButton*>(buttons_[i].data());
        if (!b)
            return;
        if (progress.isEmpty()) {
            if (!ownText_[i].isNull())
                b->setText(std::exchange(ownText_[i], QString()));
            return;
        }
        if (ownText_[i].isNull())
            ownText_[i] = b->text();
        b->setText(progress);
    };
    if (QThread::currentThread() != qApp->thread()) {
        QMetaObject::invokeMethod(qApp, std::move(apply), Qt::QueuedConnection);
        return;
    }
    // On this thread a long step may hold the event loop: paint the button now.
    apply();
    if (QWidget* w = buttons_[i])
        w->repaint();
}

void QtToolkit::runAside(const std::function<void()>& work)
{
    if (QThread::currentThread() != qApp->thread()) {
        work();
        return;
    }
    // The wait goes to a thread of its own while this one paints; clicks and
    // keys wait in the queue until it has ended, as they would behind a
    // blocking call.
    QEventLoop loop;
    std::exception_ptr failure;
    std::thread waiting([&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    waiting.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tarnwick
