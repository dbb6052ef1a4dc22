#pragma once
// The toolkit seam on Qt. A call made on a worker is carried over to the
// user-interface thread and the worker waits for it; before the event loop
// runs, such a call waits for it to start.

#include "app/toolkit.h"

#include <QPointer>
#include <QString>

class QWidget;

namespace tarnwick {

class QtToolkit final : public Toolkit {
public:
    explicit QtToolkit(QWidget* mainWindow);

    void setButton(GameButton button, QWidget* widget);

    void showMessage(BoxKind kind, const std::string& text, BoxParent parent) override;
    Answer ask(Question question, const std::string& text, BoxParent parent) override;
    std::string pickFolder() override;
    std::string pickFile() override;
    void setButtonEnabled(GameButton button, bool enabled) override;
    void showProgress(GameButton button, const std::string& text) override;
    void runAside(const std::function<void()>& work) override;

private:
    QWidget* parentFor(BoxParent parent) const;

    QPointer<QWidget> mainWindow_;
    QPointer<QWidget> buttons_[3];
    QString ownText_[3]; // while a button shows progress; touched on the UI thread only
};

} // namespace tarnwick
