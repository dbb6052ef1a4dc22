#pragma once
// A fresh program state over a throwaway prefix: C: is <tmp>/drive_c and the
// game lives on X: (<tmp>/dosdevices/x:).

#include "app/globals.h"
#include "support/fake_platform.h"
#include "support/scripted_toolkit.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace tarnwick::test {

class AppTest : public testing::Test {
protected:
    void SetUp() override
    {
        setPlatform(fake);
        setToolkit(boxes);
        resetGlobals();
        std::filesystem::create_directories(tmp / "dosdevices" / "x:");
    }

    // The native path of a Windows path text.
    std::filesystem::path at(const std::string& text) const { return fake.toPath(text); }

    TempDir tmp;
    FakePlatform fake{tmp.path()};
    ScriptedToolkit boxes;
    std::filesystem::path data = tmp / "drive_c" / "ProgramData" / "tarnwick";
};

} // namespace tarnwick::test
