#pragma once
// What the logic asks of the window toolkit. QtToolkit carries calls made on a
// worker over to the user-interface thread and waits for them; tests use a
// scripted toolkit.

#include <functional>
#include <string>

namespace tarnwick {

// The window a box is modal over.
enum class BoxParent { MainWindow, FontDialog };

// The kinds of box and their titles: "错误", "成功", "提示".
enum class BoxKind { Error, Success, Notice };

enum class Question { OkCancel, YesNoCancel };
enum class Answer { Ok, Yes, No, Cancel };

// The three buttons that need a game folder.
enum class GameButton { Addon, Font, Clean };

class Toolkit {
public:
    virtual ~Toolkit() = default;

    // Shows a modal box and returns when the player has closed it.
    virtual void showMessage(BoxKind kind, const std::string& text, BoxParent parent) = 0;
    // Asks under the title "提示"; closing the box answers Cancel.
    virtual Answer ask(Question question, const std::string& text, BoxParent parent) = 0;

    // The chosen folder or file, or empty text when the player cancels.
    virtual std::string pickFolder() = 0;
    virtual std::string pickFile() = 0;

    virtual void setButtonEnabled(GameButton button, bool enabled) = 0;

    // Shows on `button` how far its run is; empty text gives the button its
    // own text back. Returns at once: a worker never waits for it.
    virtual void showProgress(GameButton button, const std::string& text)
    {
        (void)button;
        (void)text;
    }

    // Runs `work`, a wait for the network, and returns when it has ended;
    // an error it throws comes through. On the user-interface thread the
    // toolkit keeps the windows painted meanwhile (they take no input).
    virtual void runAside(const std::function<void()>& work) { work(); }
};

Toolkit& toolkit();
void setToolkit(Toolkit& installed);

const char* boxTitle(BoxKind kind);

// The boxes as the logic uses them, modal over the main window unless told.
// Each is logged, with the error being handled where one is.
void showError(const std::string& text, BoxParent parent = BoxParent::MainWindow);
void showSuccess(const std::string& text, BoxParent parent = BoxParent::MainWindow);
void showNotice(const std::string& text, BoxParent parent = BoxParent::MainWindow);

// Asks under the title "提示"; the question and the answer are logged.
Answer ask(Question question, const std::string& text, BoxParent parent = BoxParent::MainWindow);

// Enables or disables addonButton, fontButton and cleanButton together.
void setGameButtonsEnabled(bool enabled);

} // namespace tarnwick
