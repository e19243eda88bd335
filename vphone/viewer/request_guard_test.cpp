// The viewer's request checks: what another web page in the same browser,
// or a rebound host name, can send.
#include "request_guard.h"

#include <gtest/gtest.h>

namespace vphone {
namespace {

TEST(ViewerToken, IsLongRandomHex) {
  std::string a = make_viewer_token();
  std::string b = make_viewer_token();
  ASSERT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(ViewerToken, MatchesOnlyTheWholeToken) {
  const std::string token = "0123456789abcdef";
  EXPECT_TRUE(token_matches(token, token));
  EXPECT_FALSE(token_matches(token, ""));
  EXPECT_FALSE(token_matches(token, "0123456789abcde"));
  EXPECT_FALSE(token_matches(token, "0123456789abcdef0"));
  EXPECT_FALSE(token_matches(token, "1123456789abcdef"));
  EXPECT_FALSE(token_matches(token, "0123456789abcdee"));
  // A server without a token (none could be made) lets nothing through.
  EXPECT_FALSE(token_matches("", ""));
}

TEST(ViewerRequests, HostMustBeLoopbackOnOurPort) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},       {"localhost:8080", true},      {"[::1]:8080", true},
      {"127.0.0.1:8081", false},      {"127.0.0.1", false},          {"localhost", false},
      {"evil.example:8080", false},   {"127.0.0.1.evil:8080", false}, {"", false},
      {"localhost:8080.evil", false}, {"LOCALHOST:8080x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(host_allowed(c.host, 8080), c.allowed) << c.host;
}

TEST(ViewerRequests, OriginMustBeOurs) {
  struct Case {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"", true},
      {"http://127.0.0.1:8080", true},
      {"http://localhost:8080", true},
      {"null", false},
      {"https://127.0.0.1:8080", false},
      {"http://127.0.0.1:9999", false},
      {"http://evil.example", false},
      {"http://evil.example:8080", false},
      {"file://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(origin_allowed(c.origin, 8080), c.allowed) << c.origin;
}

TEST(ViewerRequests, ChangeNeedsHostOriginAndToken) {
  const std::string token = make_viewer_token();
  EXPECT_EQ(check_change_request("127.0.0.1:8080", "http://127.0.0.1:8080", token, token, 8080), "");
  EXPECT_EQ(check_change_request("127.0.0.1:8080", "", token, token, 8080), "");
  EXPECT_NE(check_change_request("127.0.0.1:8080", "http://127.0.0.1:8080", "", token, 8080), "");
  EXPECT_NE(check_change_request("127.0.0.1:8080", "http://127.0.0.1:8080", "x" + token.substr(1), token, 8080), "");
  // The right token from a foreign page (it could only have guessed it) or
  // through a rebound name is refused all the same.
  EXPECT_NE(check_change_request("127.0.0.1:8080", "http://evil.example", token, token, 8080), "");
  EXPECT_NE(check_change_request("evil.example:8080", "http://evil.example:8080", token, token, 8080), "");
}

}  // namespace
}  // namespace vphone
