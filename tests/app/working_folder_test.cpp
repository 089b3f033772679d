// The folder a user names on the command line, as the working folder's
// bytes: absolute, ending in '/', whatever the encoding of its name.
#include "app/working_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row of the table: the current folder, the folder as named on the command line, and the
// folder namedFolder must return, under a name that labels the row.
struct NamedCase {
  const char* name;
  std::string current;
  std::string named;
  std::string folder;
};

class NamedFolder : public ::testing::TestWithParam<NamedCase> {};

// Each row is passed straight to namedFolder; the whole result must match, trailing slash
// included.
TEST_P(NamedFolder, IsAbsoluteAndEndsInASlash) {
  const NamedCase& c = GetParam();
  EXPECT_EQ(msm::namedFolder(c.current, c.named), c.folder);
}

// The rows show, for example, that "./lab/./a/." from "/home/u/" gives "/home/u/lab/a/", with ".."
// steps kept as written and non-UTF-8 bytes passed through unchanged. The last argument names each
// instance after its row, so row names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Table, NamedFolder,
    ::testing::Values(NamedCase{"Absolute", "/home/u/", "/srv/lab", "/srv/lab/"},
                      NamedCase{"AbsoluteWithSlash", "/home/u/", "/srv/lab/", "/srv/lab/"},
                      NamedCase{"Relative", "/home/u/", "lab", "/home/u/lab/"},
                      NamedCase{"RelativeFromCurrentWithoutSlash", "/home/u", "lab/a", "/home/u/lab/a/"},
                      NamedCase{"Dot", "/home/u/", ".", "/home/u/"},
                      NamedCase{"DotSteps", "/home/u/", "./lab/./a/.", "/home/u/lab/a/"},
                      NamedCase{"DoubledSlashes", "/home/u/", "lab//a///", "/home/u/lab/a/"},
                      NamedCase{"DotDotKept", "/home/u/", "../v", "/home/u/../v/"},
                      NamedCase{"Root", "/home/u/", "/", "/"}, NamedCase{"FromRoot", "/", "lab", "/lab/"},
                      NamedCase{"NotUtf8", "/home/u/", "caf\xe9", "/home/u/caf\xe9/"},
                      NamedCase{"DotsInAName", "/home/u/", "..lab/a.", "/home/u/..lab/a./"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
