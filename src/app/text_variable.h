#pragma once
// A text bound to a control: the control shows the last value set, and the
// program can read what the control holds. Used on the user-interface thread.

#include <functional>
#include <string>
#include <utility>

namespace tarnwick {

class TextVariable {
public:
    const std::string& get() const { return value_; }

    void set(std::string value)
    {
        value_ = std::move(value);
        if (onChange_)
            onChange_(value_);
    }

    // The control that shows the text; one at a time.
    void bind(std::function<void(const std::string&)> onChange) { onChange_ = std::move(onChange); }

private:
    std::string value_;
    std::function<void(const std::string&)> onChange_;
};

} // namespace tarnwick
