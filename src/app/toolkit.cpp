/*
 * Routes message boxes, questions and button states to the one installed Toolkit, logging boxes
 * and answers on the way. The show functions share showLogged, while ask logs for itself because
 * it has an answer to record. setToolkit has to run before any of them.
 */
#include "app/toolkit.h"

#include "app/diagnostic.h"
#include "diag/log.h"

#include <cassert>

namespace tarnwick {

namespace {
// Not owned: the object given to setToolkit must outlive the calls made through toolkit().
Toolkit* installed = nullptr;
}

Toolkit& toolkit()
{
    assert(installed && "no toolkit installed");
    return *installed;
}

void setToolkit(Toolkit& t) { installed = &t; }

const char* boxTitle(BoxKind kind)
{
    switch (kind) {
    case BoxKind::Error:
        return "错误";
    case BoxKind::Success:
        return "成功";
    // Shares the return below the switch, which also catches a value outside the enum.
    case BoxKind::Notice:
        break;
    }
    return "提示";
}

namespace {

// Every box the player sees is in the log, with the error being handled
// when it is shown from a handler: the cause beside the message.
void showLogged(BoxKind kind, const std::string& text, BoxParent parent)
{
    std::string line = std::string("box ") + boxTitle(kind) + ": " + text;
    if (const std::string cause = failureInFlight(); !cause.empty())
        line += " | cause: " + cause;
    // Logged first, since showMessage blocks until the player closes the box.
    logLine(line);
    toolkit().showMessage(kind, text, parent);
}

const char* answerName(Answer a)
{
    switch (a) {
    case Answer::Ok:
        return "Ok";
    case Answer::Yes:
        return "Yes";
    case Answer::No:
        return "No";
    case Answer::Cancel:
        break;
    }
    return "Cancel";
}

} // namespace

void showError(const std::string& text, BoxParent parent) { showLogged(BoxKind::Error, text, parent); }
void showSuccess(const std::string& text, BoxParent parent) { showLogged(BoxKind::Success, text, parent); }
void showNotice(const std::string& text, BoxParent parent) { showLogged(BoxKind::Notice, text, parent); }

Answer ask(Question question, const std::string& text, BoxParent parent)
{
    // ask has no kind of its own, so it logs under the Notice title, "提示".
    logLine(std::string("box ") + boxTitle(BoxKind::Notice) + ": " + text);
    const Answer answer = toolkit().ask(question, text, parent);
    logLine(std::string("answered ") + answerName(answer));
    return answer;
}

void setGameButtonsEnabled(bool enabled)
{
    // Three separate calls, so the buttons change one after another.
    for (GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
        toolkit().setButtonEnabled(b, enabled);
}

} // namespace tarnwick
