// The Python scripts of tests/py/containers run through the compiler and
// interpreter, their output compared with the .exp file beside each (the
// same scripts the virtual board runs). The scripts use only the built-ins
// tests/unit/py/containers_harness.h provides. A script with a line
// "# needs: STATEMENT" is skipped while STATEMENT raises (a feature another
// part of the system has yet to provide, such as class statements).
#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/unit/py/containers_harness.h"
#include "tests/unit/support/scripts.h"

namespace {

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/containers";

class ContainerScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { containers_harness_start(1024 * 1024); }
    void TearDown() override { containers_harness_end(); }
};

TEST_P(ContainerScripts, OutputMatchesExpected) {
    std::string base = std::string(kScriptDir) + "/" + GetParam();
    std::string src = read_file(base + ".py");
    std::string want = read_file(base + ".py.exp");
    ASSERT_FALSE(src.empty()) << base;
    std::istringstream lines(src);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, 9, "# needs: ") == 0) {
            std::string what = line.substr(9) + "\n";
            if (containers_harness_run(what).find('!') != std::string::npos) {
                GTEST_SKIP() << GetParam() << " needs " << what;
            }
        }
    }
    EXPECT_EQ(containers_harness_run(src), want) << GetParam();
}

std::string ScriptName(const ::testing::TestParamInfo<std::string> &info) {
    return info.param;
}

INSTANTIATE_TEST_SUITE_P(Containers, ContainerScripts, ::testing::ValuesIn(script_names(kScriptDir)), ScriptName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ContainerScripts);

} // namespace
