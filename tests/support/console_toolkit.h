#pragma once
// The toolkit of the stand-in programs: each box as a line on standard
// output, "<title>: <text>"; every question is answered Cancel.

#include "app/toolkit.h"

#include <cstdio>
#include <string>

namespace tarnwick::test {

class ConsoleToolkit final : public Toolkit {
public:
    void showMessage(BoxKind kind, const std::string& text, BoxParent) override
    {
        std::printf("%s: %s\n", boxTitle(kind), text.c_str());
    }
    Answer ask(Question, const std::string&, BoxParent) override { return Answer::Cancel; }
    std::string pickFolder() override { return {}; }
    std::string pickFile() override { return {}; }
    void setButtonEnabled(GameButton, bool) override {}
};

} // namespace tarnwick::test
