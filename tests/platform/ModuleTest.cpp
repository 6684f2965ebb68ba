/*
 * Checks LoadLibraryA, GetProcAddress and FreeLibrary on a small probe library whose folder the
 * build passes in as ORVANE_PROBE_DIR. The fixture puts that folder on PATH while it is
 * constructed, so the load in SetUp can find the probe by its bare name, and TearDown frees it.
 * The tests outside the fixture set a PATH of their own and expect either an error code or a load
 * by full path.
 */
#include "Module.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace orvtest;

namespace {

const std::string kProbeDir = ORVANE_PROBE_DIR;
const char* const kProbeName = "orvane_probe.dll";

// Loads the probe through PATH and frees it at the end.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        module = LoadLibraryA(kProbeName);
        ASSERT_NE(module, nullptr) << GetLastModuleErrorText();
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed assertion in SetUp, so the handle may still be
        // null here.
        if (module) {
            EXPECT_EQ(FreeLibrary(module), TRUE);
        }
    }

    // The search has to get past a missing folder and an empty entry (the double colon) before it
    // reaches the probe's folder.
    EnvGuard path{"PATH", ("/nonexistent-orvane-dir::" + kProbeDir + ":/usr/bin").c_str()};
    HMODULE module = nullptr;
};

TEST_F(ModuleTest, BareNameIsFoundThroughPathAndAnswersWithItsOwnExports) {
    // Must stay the first check: it reads the code left by the load in SetUp, which later calls
    // may change.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    auto value = GetProcAddressAs<int (*)()>(module, "ProbeValue");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value(), 42);
    // Defined by the module and by its dependency: the module's own wins.
    auto shared = GetProcAddressAs<int (*)()>(module, "ProbeSharedName");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared(), 1);
    auto through = GetProcAddressAs<int (*)()>(module, "ProbeThroughDependency");
    ASSERT_NE(through, nullptr);
    EXPECT_EQ(through(), 7);
}

TEST_F(ModuleTest, ExportsTheModuleDoesNotDefineAreRefused) {
    struct Case {
        HMODULE module;
        const char* name;
    };
    const Case cases[] = {
        {module, "ProbeDependencyOnly"}, // only its dependency defines it
        {module, "NoSuchExport"},
        {module, nullptr},
        {nullptr, "ProbeValue"},
    };
    for (const Case& c : cases) {
        // Cleared before the call, so the code checked below cannot be left over from the previous
        // case.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr) << (c.name ? c.name : "(null)");
        EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND) << (c.name ? c.name : "(null)");
    }
}

TEST(ModuleLoading, NamesThatLeadNowhereFailWithTheirErrorCode) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // loads.
    std::ofstream(dir.File("text.dll")) << "not a shared object";
    EnvGuard path("PATH", dir.Path().c_str());
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {"orvane_no_such_module.dll", ERROR_MOD_NOT_FOUND},
        {kProbeName, ERROR_MOD_NOT_FOUND}, // its folder is not on PATH
        {dir.File("missing.dll"), ERROR_MOD_NOT_FOUND},
        {"", ERROR_MOD_NOT_FOUND},
        {"text.dll", ERROR_BAD_EXE_FORMAT},
        {dir.File("text.dll"), ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryA(c.name.c_str()), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);
    EXPECT_EQ(FreeLibrary(nullptr), FALSE);
}

TEST(ModuleLoading, PathWithEitherSeparatorIsOpenedAsGiven) {
    // PATH leads nowhere, so a load can succeed only through the path it is given.
    EnvGuard path("PATH", "/nonexistent-orvane-dir");
    std::string windowsSpelling = kProbeDir + "\\" + kProbeName;
    for (const std::string& name : {kProbeDir + "/" + kProbeName, windowsSpelling}) {
        HMODULE module = LoadLibraryA(name.c_str());
        ASSERT_NE(module, nullptr) << name << ": " << GetLastModuleErrorText();
        EXPECT_NE(GetProcAddress(module, "ProbeValue"), nullptr);
        EXPECT_EQ(FreeLibrary(module), TRUE);
    }
}

} // namespace
