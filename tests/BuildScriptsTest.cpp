// The build's own scripts: the dependency check finds what is there without
// apt-get and names what is missing with its Debian package; the test
// summary counts skipped tests and says why they skipped.
#include <gtest/gtest.h>

#include <cstdlib>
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

RunResult InstallDeps(const TempDir& dir, const std::vector<std::string>& environment) {
    return Finish(dir, StartProgram(dir, {"/bin/bash", kScripts + "install-deps.sh"}, "",
                                    environment));
}

// What the script itself runs, besides the needs it checks.
const std::string kShellTools = "mktemp rm mkdir cat sed grep id cut";

// This machine builds the tests, so it has what building needs: the check
// finds it all and leaves apt-get (here one that fails) alone.
TEST(InstallDeps, LeavesAptGetAloneWhenEverythingIsThere) {
    TempDir dir;
    std::string apt = dir.Path("apt");
    RunResult made = RunShell(dir, "mkdir '" + apt + "' && for tool in apt-get sudo; do printf "
                                   "'#!/bin/sh\\necho $tool ran >&2; exit 1\\n' > '" + apt +
                                   "'/$tool && chmod +x '" + apt + "'/$tool; done");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const char* path = std::getenv("PATH");
    RunResult run = InstallDeps(dir, {"PATH=" + apt + ":" + (path ? path : "/usr/bin:/bin")});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
}

TEST(InstallDeps, NamesWhatIsMissingAndItsPackageWithoutAptGet) {
    TempDir dir;
    System system =
        MakeSystem(dir, kShellTools + " cc c++ cmake pkg-config", {"imagequant", "libgif"});
    if (system.bin.empty()) GTEST_SKIP() << "a tool the check needs is not installed";
    RunResult run = InstallDeps(dir, {"PATH=" + system.bin, "PKG_CONFIG_LIBDIR=" + system.pkgconfig,
                                      "PKG_CONFIG_PATH=", "CC=cc", "CXX=c++"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    for (const char* line :
         {"install-deps: the build needs, and cannot find:\n",
          "  command ninja (Debian package ninja-build)\n",
          "  pkg-config module libpng (Debian package libpng-dev)\n",
          "install-deps: this system has no apt-get: install them with its package manager, or "
          "point PATH, PKG_CONFIG_PATH or CMAKE_PREFIX_PATH at them\n"})
        EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    // What is there is not named.
    for (const char* found : {"imagequant", "cmake", "pkg-config (", "command cc", "command c++"})
        EXPECT_EQ(run.err.find(found), std::string::npos) << found << "\n" << run.err;
}

// One <testcase> of a JUnit file as ctest writes it.
std::string TestCase(const std::string& name, const std::string& status,
                     const std::string& output) {
    std::string skipped = status == "notrun" ? "\t\t<skipped message=\"SKIPPED\"/>\n" : "";
    return "\t<testcase name=\"" + name + "\" classname=\"" + name + "\" time=\"0.1\" status=\"" +
           status + "\">\n" + skipped + "\t\t<system-out>[ RUN      ] " + name + "\n" + output +
           "</system-out>\n\t</testcase>\n";
}

// What GoogleTest prints for GTEST_SKIP() << message (XML-escaped).
std::string SkipOutput(const std::string& name, const std::string& message) {
    return "/src/tests/X.cpp:10: Skipped\n" + message + "\n[  SKIPPED ] " + name + " (0 ms)\n";
}

// One test passed, one failed, three skipped by GoogleTest (two for one
// reason), one skipped without a reason.
std::string Results() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<testsuite name=\"(empty)\" tests=\"6\">\n" +
           TestCase("A.Passes", "run", "[       OK ] A.Passes (0 ms)\n") +
           TestCase("A.Fails", "fail", "x.cpp:3: Failure\n") +
           TestCase("B.One", "notrun", SkipOutput("B.One", "no sample folder")) +
           TestCase("B.Two", "notrun", SkipOutput("B.Two", "no sample folder")) +
           TestCase("C.Three", "notrun",
                    SkipOutput("C.Three",
                               "no python3 with Pillow &amp; friends &lt;python3-pil&gt;")) +
           TestCase("D.Four", "notrun", "") + "</testsuite>\n";
}

TEST(TestSummary, CountsSkippedTestsByReasonAndNamesTheSampleFolder) {
    TempDir dir;
    std::string build = dir.Path("build");
    RunResult made = RunShell(dir, "mkdir -p '" + build + "/Testing'");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    WriteText(build + "/Testing/results.xml", Results());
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
