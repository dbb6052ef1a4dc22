#pragma once
// The toolkit seam for tests: records every box as (title, text, parent) and
// answers questions and pickers from queues, so a test states the exact
// sequence a player would see.

#include "app/toolkit.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace tarnwick::test {

struct Box {
    std::string title;
    std::string text;
    BoxParent parent = BoxParent::MainWindow;
    bool operator==(const Box&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << '{' << b.title << ", " << b.text << (b.parent == BoxParent::FontDialog ? ", dialog}" : "}");
}

inline Box error(std::string text) { return {"错误", std::move(text)}; }
inline Box success(std::string text) { return {"成功", std::move(text)}; }
inline Box notice(std::string text) { return {"提示", std::move(text)}; }

// The steps a button's progress went through, in order ("下载中", "复制中"),
// with "" where the button got its own text back. Fails the test on a text
// that is no progress text.
inline std::vector<std::string> progressSteps(const std::vector<std::string>& texts)
{
    static const std::regex shape("((下载中|复制中)( [0-9]{1,3}%)?|)");
    std::vector<std::string> steps;
    for (const std::string& t : texts) {
        EXPECT_TRUE(std::regex_match(t, shape)) << t;
        std::string step = t.substr(0, t.find(' '));
        if (steps.empty() || steps.back() != step)
            steps.push_back(std::move(step));
    }
    return steps;
}

class ScriptedToolkit final : public Toolkit {
public:
    void showMessage(BoxKind kind, const std::string& text, BoxParent parent) override
    {
        std::function<void()> during;
        {
            std::lock_guard lock(mutex_);
            boxes_.push_back({boxTitle(kind), text, parent});
            if (const auto it = during_.find(text); it != during_.end())
                during = it->second;
        }
        if (during)
            during(); // what happens while the player reads the box
    }

    // Runs `action` while a box with `text` stands open.
    void whileShowing(const std::string& text, std::function<void()> action)
    {
        std::lock_guard lock(mutex_);
        during_[text] = std::move(action);
    }

    Answer ask(Question, const std::string& text, BoxParent parent) override
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back({boxTitle(BoxKind::Notice), text, parent});
        if (answers_.empty())
            return Answer::Cancel; // as if the player closed the box
        const Answer a = answers_.front();
        answers_.pop_front();
        return a;
    }

    std::string pickFolder() override { return nextPick(); }
    std::string pickFile() override { return nextPick(); }

    void setButtonEnabled(GameButton button, bool enabled) override
    {
        std::lock_guard lock(mutex_);
        buttons_[button] = enabled;
    }

    void showProgress(GameButton button, const std::string& text) override
    {
        std::lock_guard lock(mutex_);
        progress_[button].push_back(text);
    }

    // The progress texts shown on `b`, in order; "" gives the button its text back.
    std::vector<std::string> progress(GameButton b) const
    {
        std::lock_guard lock(mutex_);
        const auto it = progress_.find(b);
        return it == progress_.end() ? std::vector<std::string>{} : it->second;
    }

    void answer(Answer a)
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(a);
    }
    void pick(std::string choice)
    {
        std::lock_guard lock(mutex_);
        picks_.push_back(std::move(choice));
    }
    // Forgets the boxes seen so far.
    void clear()
    {
        std::lock_guard lock(mutex_);
        boxes_.clear();
    }
    std::vector<Box> boxes() const
    {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    // nullopt-like: -1 never set, 0 disabled, 1 enabled.
    int button(GameButton b) const
    {
        std::lock_guard lock(mutex_);
        const auto it = buttons_.find(b);
        return it == buttons_.end() ? -1 : it->second;
    }

private:
    std::string nextPick()
    {
        std::lock_guard lock(mutex_);
        if (picks_.empty())
            return {};
        std::string p = picks_.front();
        picks_.pop_front();
        return p;
    }

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::deque<Answer> answers_;
    std::map<std::string, std::function<void()>> during_;
    std::deque<std::string> picks_;
    std::map<GameButton, bool> buttons_;
    std::map<GameButton, std::vector<std::string>> progress_;
};

} // namespace tarnwick::test
