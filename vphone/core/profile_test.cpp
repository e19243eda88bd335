// Profiles load with their base merged in, and every mistake is refused
// with the file, line and key named.
#include "profile.h"

#include <gtest/gtest.h>

#include <fstream>

using vphone::load_profile;
using vphone::Profile;

namespace {

std::string write_profile(const std::string& name, const std::string& text) {
  std::string dir = testing::TempDir();
  std::string path = dir + "/" + name + ".toml";
  std::ofstream(path) << text;
  return path;
}

}  // namespace

TEST(Profile, DefaultProfileLoads) {
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile("default", &p, &error)) << error;
  EXPECT_EQ(p.name, "default");
  EXPECT_EQ(p.screen_width, 720);
  EXPECT_EQ(p.screen_height, 1280);
  EXPECT_FALSE(p.cmdline.empty());
  EXPECT_FALSE(p.properties.empty());
}

TEST(Profile, BaseIsMergedKeyByKey) {
  write_profile("pbase", "[screen]\nwidth = 480\nheight = 854\n[properties]\n\"a\" = \"1\"\n"
                         "\"b\" = \"2\"\n");
  std::string path = write_profile("pchild", "base = \"pbase\"\n[screen]\nheight = 800\n"
                                             "[properties]\n\"b\" = 3\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  EXPECT_EQ(p.screen_width, 480);
  EXPECT_EQ(p.screen_height, 800);
  EXPECT_EQ(p.properties["a"], "1");
  EXPECT_EQ(p.properties["b"], "3");
}

TEST(Profile, SeedFilesFromTextAndFromSource) {
  std::string dir = testing::TempDir();
  std::ofstream(dir + "/seed.conf") << "seeded";
  std::string path = write_profile(
      "pfiles", "[[files]]\npath = \"/system/a\"\ntext = \"A\"\nmode = 0o600\n"
                "[[files]]\npath = \"/system/b\"\nsource = \"seed.conf\"\n");
  Profile p;
  std::string error;
  ASSERT_TRUE(load_profile(path, &p, &error)) << error;
  ASSERT_EQ(p.files.size(), 2u);
  EXPECT_EQ(p.files[0].content, "A");
  EXPECT_EQ(p.files[0].mode, 0600u);
  EXPECT_EQ(p.files[1].content, "seeded");
}

struct BadProfile {
  const char* name;
  const char* text;
  const char* expected;  // what the message must contain, besides the file
};

class ProfileRefused : public testing::TestWithParam<BadProfile> {};

TEST_P(ProfileRefused, NamesFileLineAndKey) {
  const BadProfile& bad = GetParam();
  std::string path = write_profile(bad.name, bad.text);
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile(path, &p, &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find(bad.expected), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRefused,
    testing::Values(
        BadProfile{"unknown_key", "[screen]\nwidth = 720\nwidht = 3\n", ":3: key \"screen.widht\""},
        BadProfile{"unknown_section", "\n[scren]\nwidth = 1\n", ":2: key \"scren\""},
        BadProfile{"wrong_type", "[screen]\nwidth = \"720\"\n", ":2: key \"screen.width\" must be"},
        BadProfile{"out_of_range", "[screen]\nheight = 0\n", ":2: key \"screen.height\""},
        BadProfile{"missing_source", "[[files]]\npath = \"/x\"\nsource = \"nope.txt\"\n",
                   "key \"files.source\" names a missing file"},
        BadProfile{"relative_path", "[[files]]\npath = \"x\"\ntext = \"\"\n", "key \"files.path\""},
        BadProfile{"syntax", "[screen\n", ":1:"},
        BadProfile{"missing_base", "base = \"nowhere\"\n", "nowhere.toml: profile file is missing"},
        BadProfile{"long_property", "[properties]\n\"p\" = \"0123456789012345678901234567890123456789"
                                    "01234567890123456789012345678901234567890123456789xx\"\n",
                   ":2: key \"properties.p\""}),
    [](const testing::TestParamInfo<BadProfile>& info) { return std::string(info.param.name); });

TEST(Profile, MissingProfileIsRefused) {
  Profile p;
  std::string error;
  EXPECT_FALSE(load_profile("/nonexistent/dir/p.toml", &p, &error));
  EXPECT_NE(error.find("/nonexistent/dir/p.toml"), std::string::npos);
}
