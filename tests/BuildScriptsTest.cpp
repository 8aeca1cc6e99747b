// The build's own scripts: the dependency check finds what is there without
// apt-get and names what is missing with its Debian package; the test
// summary counts skipped tests and says why they skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostRun.h"
#include "support/TestSupport.h"

namespace {

using flictest::TempDir;
using namespace hosttest;

const std::string kScripts = FLIC_SOURCE_DIR "/scripts/";

void WriteText(const std::string& path, const std::string& text) {
    flictest::WriteFile(path, flictest::Bytes(text.begin(), text.end()));
}

RunResult RunShell(const TempDir& dir, const std::string& script,
                   const std::vector<std::string>& environment = {}) {
    return Finish(dir, StartProgram(dir, {"/bin/sh", "-c", script}, "", environment));
}

// A folder for PATH that holds only `tools` (links to the system's own) and
// one for PKG_CONFIG_LIBDIR that holds only the modules `modules`; `bin` is
// empty when this system lacks one of the tools.
struct System {
    std::string bin, pkgconfig;
};

System MakeSystem(const TempDir& dir, const std::string& tools,
                  const std::vector<std::string>& modules) {
    System system{dir.Path("bin"), dir.Path("pkgconfig")};
    RunResult made = RunShell(dir, "mkdir '" + system.bin + "' '" + system.pkgconfig +
                                       "' && for tool in " + tools +
                                       "; do ln -s \"$(command -v $tool)\" '" + system.bin +
                                       "'/ || exit 1; done");
    if (made.exitCode != 0) system.bin.clear();
    for (const std::string& module : modules)
        WriteText(system.pkgconfig + "/" + module + ".pc",
                  "Name: " + module + "\nDescription: stand-in\nVersion: 1\n");
    return system;
}

RunResult InstallDeps(const TempDir& dir, const System& system) {
    return Finish(dir, StartProgram(dir, {"/bin/bash", kScripts + "install-deps.sh"}, "",
                                    {"PATH=" + system.bin, "PKG_CONFIG_LIBDIR=" + system.pkgconfig,
                                     "PKG_CONFIG_PATH=", "CC=cc", "CXX=c++"}));
}

// What the script itself runs, besides the needs it checks.
const std::string kShellTools = "mktemp rm mkdir cat sed grep id cut";

TEST(InstallDeps, FindsEverythingWithoutAptGet) {
    TempDir dir;
    System system = MakeSystem(dir, kShellTools + " cc c++ cmake ninja pkg-config",
                               {"libpng", "imagequant", "libgif"});
    if (system.bin.empty()) GTEST_SKIP() << "a tool the check needs is not installed";
    RunResult run = InstallDeps(dir, system);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

TEST(InstallDeps, NamesWhatIsMissingAndItsPackageWithoutAptGet) {
    TempDir dir;
    System system =
        MakeSystem(dir, kShellTools + " cc c++ cmake pkg-config", {"imagequant", "libgif"});
    if (system.bin.empty()) GTEST_SKIP() << "a tool the check needs is not installed";
    RunResult run = InstallDeps(dir, system);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "install-deps: the build needs, and cannot find:\n"
              "  command ninja (Debian package ninja-build)\n"
              "  pkg-config module libpng (Debian package libpng-dev)\n"
              "install-deps: this system has no apt-get: install them with its package manager, "
              "or point PATH, PKG_CONFIG_PATH or CMAKE_PREFIX_PATH at them\n");
}

// A JUnit file as ctest writes it: one test passed, one failed, three
// skipped by GoogleTest (two for one reason), one skipped without a reason.
constexpr const char* kResults = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="(empty)" tests="6" failures="1" disabled="0" skipped="4">
	<testcase name="A.Passes" classname="A.Passes" time="0.1" status="run">
		<system-out>[ RUN      ] A.Passes
[       OK ] A.Passes (0 ms)
</system-out>
	</testcase>
	<testcase name="A.Fails" classname="A.Fails" time="0.1" status="fail">
		<failure message="Failed"/>
		<system-out>[ RUN      ] A.Fails
x.cpp:3: Failure
</system-out>
	</testcase>
	<testcase name="B.One" classname="B.One" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] B.One
/src/tests/B.cpp:10: Skipped
no sample folder
[  SKIPPED ] B.One (0 ms)
</system-out>
	</testcase>
	<testcase name="B.Two" classname="B.Two" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] B.Two
/src/tests/B.cpp:20: Skipped
no sample folder
[  SKIPPED ] B.Two (0 ms)
</system-out>
	</testcase>
	<testcase name="C.Three" classname="C.Three" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] C.Three
/src/tests/C.cpp:5: Skipped
no python3 with Pillow &amp; friends &lt;python3-pil&gt;
[  SKIPPED ] C.Three (0 ms)
</system-out>
	</testcase>
	<testcase name="D.Four" classname="D.Four" time="0" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out></system-out>
	</testcase>
</testsuite>
)xml";

TEST(TestSummary, CountsSkippedTestsByReasonAndNamesTheSampleFolder) {
    TempDir dir;
    std::string build = dir.Path("build");
    RunResult made = RunShell(dir, "mkdir -p '" + build + "/Testing'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    WriteText(build + "/Testing/results.xml", kResults);
    WriteText(build + "/CMakeCache.txt", "FLIC_SAMPLES_DIR:PATH=" + dir.Path("gone") + "\n");
    RunResult run = Finish(
        dir, StartProgram(dir, {"/bin/bash", kScripts + "test-summary.sh", build}, "", {}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "\n4 of 6 tests skipped:\n"
                       "     2  no sample folder\n"
                       "     1  no python3 with Pillow & friends <python3-pil>\n"
                       "     1  no reason given\n"
                       "The sample folder " + dir.Path("gone") +
                           " is absent: make test FLIC_SAMPLES_DIR=DIR (or cmake "
                           "-DFLIC_SAMPLES_DIR=DIR) names another.\n"
                           "tests: 1 passed, 1 failed, 4 skipped\n");
}

} // namespace
