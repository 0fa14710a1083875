// The Python scripts of tests/py/numbers run through the compiler and interpreter, their
// output compared with the .exp file beside each (the same scripts the virtual board runs).
// The scripts use only the built-ins tests/unit/py/numbers_harness.h provides. A script with
// a line "# needs: EXPR" is skipped while EXPR raises (a feature another part of the system
// has yet to provide).
#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "tests/unit/py/numbers_harness.h"
#include "tests/unit/support/scripts.h"

namespace {

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/numbers";

class NumberScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { numbers_harness_start(1024 * 1024); }
    void TearDown() override { numbers_harness_end(); }
};

TEST_P(NumberScripts, OutputMatchesExpected) {
    std::string base = std::string(kScriptDir) + "/" + GetParam();
    std::string src = read_file(base + ".py");
    std::string want = read_file(base + ".py.exp");
    ASSERT_FALSE(src.empty()) << base;
    std::istringstream lines(src);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 9, "# needs: ") == 0) {
            std::string what = line.substr(9);
            if (numbers_harness_eval(what.c_str()).compare(0, 4, "EXC ") == 0) {
                GTEST_SKIP() << GetParam() << " needs " << what;
            }
        }
    }
    std::string got = numbers_harness_run(src.c_str());
    // TARVIK_DUMP_OUTPUT=dir keeps what each script printed, for writing .exp files.
    if (const char *dir = getenv("TARVIK_DUMP_OUTPUT")) {
        std::ofstream(std::string(dir) + "/" + GetParam() + ".out", std::ios::binary) << got;
    }
    EXPECT_EQ(got, want) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Scripts, NumberScripts, ::testing::ValuesIn(script_names(kScriptDir)),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

} // namespace
