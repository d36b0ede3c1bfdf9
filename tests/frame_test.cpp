// The frame as callers see it: log lines through the stand-in liblog, and the
// exact system calls the library makes.
#include <gtest/gtest.h>

#include <string>

#include "support.h"

namespace kelvaro_test {
namespace {

TEST(HostLog, WritesEachMessageAsOneLineOnStderr) {
    // The probe does not define __android_log_print, so the stand-in prints.
    EXPECT_EQ(RunProbe("read /nonexistent/kelvaro 8", ProbeOutput::kStderr),
              "E libkelvaro: /nonexistent/kelvaro: No such file or directory\n");
    EXPECT_EQ(RunProbe("parse abc", ProbeOutput::kStderr),
              "E libkelvaro: Error occured when parsing: abc Exiting parse function...\n");
    EXPECT_EQ(RunProbe("parse 'level 7'", ProbeOutput::kStderr), "");

    // A message longer than the stand-in's stack buffer still comes whole.
    std::string long_path = "/nonexistent";
    while (long_path.size() < 3000) {
        long_path += "/" + std::string(200, 'd');
    }
    EXPECT_EQ(RunProbe("read " + long_path + " 8", ProbeOutput::kStderr),
              "E libkelvaro: " + long_path + ": No such file or directory\n");
}

TEST(OpenFlags, AreExactlyWhatEachCallAsksFor) {
    std::string why;
    if (!StraceUsable(&why)) {
        GTEST_SKIP() << why;
    }
    TempDir dir;
    std::string file = dir.Write("attr", "1\n");
    struct Case {
        std::string args;
        std::string flags;
    } cases[] = {
        {"read " + file + " 8", "O_RDONLY"},
        {"write " + file + " 0", "O_RDWR"},
        {"poll " + file + " 1", "O_RDONLY|O_CLOEXEC"},
    };
    for (const Case& c : cases) {
        std::string opens;
        for (const std::string& line : TraceProbe(c.args)) {
            if (line.rfind("open", 0) == 0 && line.find("\"" + file + "\"") != std::string::npos) {
                opens += line.substr(0, line.rfind(" = ")) + "\n";
            }
        }
        EXPECT_EQ(opens, "openat(AT_FDCWD, \"" + file + "\", " + c.flags + ")\n") << c.args;
    }
}

}  // namespace
}  // namespace kelvaro_test
