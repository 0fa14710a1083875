// The Python scripts of tests/py/lib run through the interpreter with the
// library modules, their output compared with the .exp file beside each (the
// same scripts the virtual board runs). With LIBRARY_SCRIPTS_OUT set to a
// directory, each script's actual output is also written there as NAME.out.
#include <dirent.h>

#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/unit/library/harness.h"
#include "tests/unit/support/scripts.h"

namespace {

const char *const kScriptDir = TARVIK_SOURCE_DIR "/tests/py/lib";

class LibraryScripts : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override { library_harness_start(); }
    void TearDown() override { library_harness_end(); }
};

TEST_P(LibraryScripts, OutputMatchesExpected) {
    std::string base = std::string(kScriptDir) + "/" + GetParam();
    std::string src = read_file(base + ".py");
    std::string want = read_file(base + ".py.exp");
    ASSERT_FALSE(src.empty()) << base;
    std::string got = library_harness_run(src);
    if (const char *out_dir = std::getenv("LIBRARY_SCRIPTS_OUT")) {
        std::ofstream(std::string(out_dir) + "/" + GetParam() + ".out", std::ios::binary) << got;
    }
    EXPECT_EQ(got, want) << base;
}

INSTANTIATE_TEST_SUITE_P(Lib, LibraryScripts, ::testing::ValuesIn(script_names(kScriptDir)),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace
