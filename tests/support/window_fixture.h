#pragma once
// The program state of AppTest with a fresh parent for the main window: what
// render_gui builds goes into it, and it is gone before the next test.

#include "support/app_fixture.h"
#include "ui/main_window.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <memory>
#include <string>

namespace tarnwick::test {

class WindowTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        std::filesystem::create_directories(data);
        newWindow();
    }

    void TearDown() override
    {
        window.reset();
        root = nullptr;
        addonButton = fontButton = cleanButton = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppTest::TearDown();
    }

    // An empty parent in place of the last one, for a window built again.
    void newWindow()
    {
        window = std::make_unique<QWidget>();
        root = window.get();
    }

    // Builds the window; returns what it wrote to standard output.
    std::string render()
    {
        testing::internal::CaptureStdout();
        render_gui();
        return testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<QWidget> window;
};

} // namespace tarnwick::test
