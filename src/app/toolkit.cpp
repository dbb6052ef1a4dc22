#include "app/toolkit.h"

#include <cassert>

namespace tarnwick {

namespace {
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
    case BoxKind::Notice:
        break;
    }
    return "提示";
}

void showError(const std::string& text, BoxParent parent) { toolkit().showMessage(BoxKind::Error, text, parent); }
void showSuccess(const std::string& text, BoxParent parent) { toolkit().showMessage(BoxKind::Success, text, parent); }
void showNotice(const std::string& text, BoxParent parent) { toolkit().showMessage(BoxKind::Notice, text, parent); }

void setGameButtonsEnabled(bool enabled)
{
    for (GameButton b : {GameButton::Addon, GameButton::Font, GameButton::Clean})
        toolkit().setButtonEnabled(b, enabled);
}

} // namespace tarnwick
