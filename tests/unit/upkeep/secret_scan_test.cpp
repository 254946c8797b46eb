#include "upkeep/secret_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zelvane::upkeep {
namespace {

std::optional<SecretFinding> scan(std::string_view text, std::vector<std::string> allowed = {}) {
  auto r = scan_for_secrets("value", text, allowed);
  if (r.ok()) return std::nullopt;
  EXPECT_NE(r.error().finding(), nullptr);
  return *r.error().finding();
}

const std::string kGithub = "ghp_" + std::string("aB3dE5fG7hJ9kL1mN3pQ5rS7tU9vW1xY3zA5");  // 36 after the prefix
const std::string kAws = "AKIAIOSFODNN7EXAMPLE";

struct RuleCase {
  std::string rule;
  std::string positive;
  std::string negative;
};

const std::vector<RuleCase>& rule_cases() {
  static const std::vector<RuleCase> cases = {
      {"private-key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE", "-----BEGIN PUBLIC KEY-----"},
      {"aws-access-key", "id " + kAws + " here", "id AKIAIOSFODNN7EXAMPL here"},
      {"github-token", kGithub, "ghp_shorttoken123"},
      {"github-token", "github_pat_" + std::string(22, 'a'), "github_pat_" + std::string(21, 'a')},
      {"gitlab-token", "glpat-" + std::string(20, 'x'), "glpat-" + std::string(19, 'x')},
      {"slack-token", "xoxb-1234567890", "xoxq-1234567890"},
      {"stripe-key", "sk_live_" + std::string(16, 'a'), "sk_test_" + std::string(24, 'a')},
      {"google-api-key", "AIza" + std::string(35, 'b'), "AIza" + std::string(34, 'b')},
      {"npm-token", "npm_" + std::string(36, 'c'), "npm_" + std::string(37, 'c')},
      {"pypi-token", "pypi-AgE" + std::string(50, 'd'), "pypi-AgE" + std::string(49, 'd')},
      {"sk-api-key", "sk-proj-" + std::string(32, 'e'), "sk-" + std::string(31, 'e')},
      {"jwt", "eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.abcdefghijkl", "eyJhbGciOiJIUzI1.abc.abcdefghijkl"},
      {"assigned-secret", "api_key = \"Zx9Qw8Er7Ty6Ui5O\"", "api_key = \"zx9qw8er7ty6ui5o\""},
      {"url-password", "postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com:5432/prod",
       "postgres://admin@db.example.com:5432/prod"},
      {"azure-key", "AccountName=shop;AccountKey=" + std::string(40, 'K') + "==;",
       "AccountName=shop;AccountKey=<your key>;"},
      {"authorization-header", "Authorization: Bearer 8f3a9c2b1d4e5f60718293a4b5c6d7e8",
       "Authorization: Bearer <token>"},
      {"assigned-hex-secret", "secret key is " + std::string(64, 'a'), "secret key is " + std::string(31, 'a')},
  };
  return cases;
}

void expect_each_rule_finds_its_shape() {
  for (const auto& c : rule_cases()) {
    auto found = scan(c.positive);
    ASSERT_TRUE(found) << c.rule;
    EXPECT_EQ(found->rule, c.rule);
    EXPECT_FALSE(scan(c.negative)) << c.rule << ": " << c.negative;
  }
}

TEST(SecretScan, EachRuleFindsItsShapeAndNotANearMiss) { expect_each_rule_finds_its_shape(); }

// A process that has scanned many texts lets one pass of all the rules
// pass the texts none matches: the findings stay the same.
TEST(SecretScan, FindingsStayTheSameAfterManyTexts) {
  for (int i = 0; i < 200; ++i) EXPECT_FALSE(scan("note " + std::to_string(i) + ": plain words"));
  expect_each_rule_finds_its_shape();
  EXPECT_EQ(scan("ok\n  token " + kAws)->column, 9u);
  EXPECT_FALSE(scan("x " + kAws, {"aws-access-key"}));
}

// The credentials of addresses, connection strings and headers, and the
// shapes of each in lower case or in prose, against the texts that only
// resemble them: addresses without a password, commit ids, digests, UUIDs.
TEST(SecretScan, CredentialsInAddressesHeadersAndConnectionStrings) {
  const std::string hex64 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  const std::vector<std::pair<std::string, std::string>> hits = {
      {"postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com:5432/prod", "url-password"},
      {"clone https://deploy:hunter2@git.example.com/repo.git", "url-password"},
      {"redis://:s3cr3t@cache.local:6379", "url-password"},
      {"amqp://guest:p%40ss@[::1]:5672/", "url-password"},
      {"DefaultEndpointsProtocol=https;AccountName=shop;AccountKey=Zm9vYmFyYmF6cXV4Zm9vYmFyYmF6cXV4Zm9v==;",
       "azure-key"},
      {"Endpoint=sb://x.servicebus.windows.net/;SharedAccessKeyName=root;SharedAccessKey=AbCdEfGh12345678aBcD=",
       "azure-key"},
      {"SharedAccessSignature=sv=2021-08-06&ss=b&srt=sco&sp=rl&sig=AbC%2Bd3fG", "azure-key"},
      {"curl -H 'Authorization: Bearer 8f3a9c2b1d4e5f60718293a4b5c6d7e8' https://api.example.com", "authorization-header"},
      {"{\"authorization\": \"Basic YWRtaW46aHVudGVyMmh1bnRlcjI=\"}", "authorization-header"},
      {"AUTHORIZATION=token 0123456789abcdef0123", "authorization-header"},
      {"the id akiaiosfodnn7example was rotated", "aws-access-key"},
      {"secret key is " + hex64, "assigned-hex-secret"},
      {"API_TOKEN=" + hex64, "assigned-hex-secret"},
      {"signing key: " + hex64.substr(0, 32), "assigned-hex-secret"},
      {"the password is Ab1Cd2Ef3Gh4Ij5K", "assigned-secret"},
  };
  for (const auto& [text, rule] : hits) {
    auto found = scan(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->rule, rule) << text;
  }
  const std::vector<std::string> near_misses = {
      "https://example.com/docs?user=me#top",
      "https://user@git.example.com/repo.git",
      "ssh://git@github.com:22/org/repo.git",
      "git@github.com:org/repo.git",
      "http://localhost:8080/health",
      "http://[::1]:8080/",
      "https://github.com:443/org/repo@v1",
      "postgres://app:${DB_PASSWORD}@db:5432/prod",
      "postgres://app:<password>@db/prod",
      "mysql://root:***@localhost/shop",
      "commit 3f786850e387550fdab836ed7e6dc881de23001b fixed it",
      "sha256 " + hex64,
      "the key is " + hex64,
      "request 123e4567-e89b-12d3-a456-426614174000 failed",
      "trace_id: 123e4567-e89b-12d3-a456-426614174000",
      "Authorization: Bearer <token>",
      "Authorization: Bearer ${API_TOKEN}",
      "authorization: required for every route of the admin area",
      "AccountKey=<your storage key>",
      "the secret key is kept in the vault",
      "akia is a word",
  };
  for (const std::string& text : near_misses) {
    auto found = scan(text);
    EXPECT_FALSE(found) << text << ": " << (found ? found->rule : std::string());
  }
}

TEST(SecretScan, EmptyTextHoldsNothing) { EXPECT_FALSE(scan("")); }

TEST(SecretScan, RandomnessNeedsSixteenCharactersTenDistinctAndThreeKinds) {
  EXPECT_TRUE(looks_random("Ab1Cd2Ef3Gh4Ij5K"));   // 16, three kinds, 16 distinct
  EXPECT_FALSE(looks_random("Ab1Cd2Ef3Gh4Ij5"));   // 15
  EXPECT_FALSE(looks_random("ab1cd2ef3gh4ij5k"));  // two kinds
  EXPECT_TRUE(looks_random("AAAAAAAbcdefgh12"));   // 10 distinct
  EXPECT_FALSE(looks_random("AAAAAAAAbcdefg12"));  // 9 distinct
  EXPECT_FALSE(looks_random("1234567890123456"));  // one kind
  EXPECT_FALSE(looks_random("éàüößçñøåæ123456"));   // other and digits only
  EXPECT_TRUE(looks_random("éàüößçñøåæ12345a"));   // other, digits and lower case
}

TEST(SecretScan, AssignedValueIsReportedAtTheValueNotTheName) {
  auto found = scan("api_key=Ab1Cd2Ef3Gh4Ij5K");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->rule, "assigned-secret");
  EXPECT_EQ(found->column, 9u);
  EXPECT_FALSE(scan("api_key=Ab1Cd2Ef3Gh4Ij5"));
}

TEST(SecretScan, AssignedNamesMayFollowAnUnderscoreOrAHyphen) {
  // The forms of `.env` files and of credentials files: the name ends a
  // longer one whose parts are joined by "_" or "-".
  const std::string value = "Ab1Cd2Ef3Gh4Ij5KxYz";
  const std::vector<std::string> texts = {
      "DB_PASSWORD=" + value, "GITHUB_TOKEN=" + value, "MY_API_KEY=" + value, "export STRIPE_SECRET=" + value,
      "[default]\naws_secret_access_key = " + value, "app-client-secret: \"" + value + "\""};
  for (const std::string& text : texts) {
    auto found = scan(text);
    ASSERT_TRUE(found) << text;
    EXPECT_EQ(found->rule, "assigned-secret") << text;
  }
  // Still a name: a word that merely ends in one is not.
  EXPECT_FALSE(scan("MYTOKEN=" + value));
  EXPECT_FALSE(scan("DB_PASSWORD=not-random-at-all"));
}

TEST(SecretScan, AssignmentWalkPassesOverValuesThatAreNotRandom) {
  auto found = scan("token: aaaaaaaaaaaaaaaaaaaa\npassword: Ab1Cd2Ef3Gh4Ij5K");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->line, 2u);
  EXPECT_EQ(found->column, 11u);
}

TEST(SecretScan, LinesCountLineFeedsAndColumnsCountCharacters) {
  struct Case {
    std::string text;
    uint64_t line, column;
  };
  const std::vector<Case> cases = {
      {kAws, 1, 1},
      {"a\nb\n" + kAws, 3, 1},
      {"a\r\nb\r\n  " + kAws, 3, 3},
      {"éé " + kAws, 1, 4},
      {"x\n日本 " + kAws, 2, 4},
  };
  for (const auto& c : cases) {
    auto found = scan(c.text);
    ASSERT_TRUE(found) << c.text;
    EXPECT_EQ(found->line, c.line) << c.text;
    EXPECT_EQ(found->column, c.column) << c.text;
  }
}

TEST(SecretScan, DocumentOrderDecidesBetweenRulesAndAllowedRulesAreSkipped) {
  const std::string text = kGithub + " then " + kAws;
  EXPECT_EQ(scan(text)->rule, "aws-access-key");
  EXPECT_EQ(scan(text, {"aws-access-key"})->rule, "github-token");
  EXPECT_EQ(scan(text, {"aws-access-key"})->column, 1u);
  EXPECT_FALSE(scan(text, {"aws-access-key", "github-token"}));
}

// One text holding a secret of every rule, one per line in reverse order of
// the rules (the value of the assigned secret after non-random ones): each
// rule is found in turn, at its own line, as the ones before it are allowed.
// Once as it is, and once after a long first line, which makes it long enough
// for the pass of all rules as a set.
TEST(SecretScan, EveryRuleInOneTextIsFoundInRuleOrder) {
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"assigned-hex-secret", "secret key is " + std::string(64, 'a')},
      {"authorization-header", "Authorization: Bearer 8f3a9c2b1d4e5f60718293a4b5c6d7e8"},
      {"azure-key", "AccountKey=" + std::string(40, 'K')},
      {"url-password", "postgres://admin:Xk8pQ2zR7wL4mNv9@db.example.com/prod"},
      {"assigned-secret", "password = \"not-random\" then api_key = \"Zx9Qw8Er7Ty6Ui5O\""},
      {"jwt", "eyJhbGciOiJIUzI1.eyJzdWIiOiIxMjM0.abcdefghijkl"},
      {"sk-api-key", "sk-proj-" + std::string(32, 'e')},
      {"pypi-token", "pypi-AgE" + std::string(50, 'd')},
      {"npm-token", "npm_" + std::string(36, 'c')},
      {"google-api-key", "AIza" + std::string(35, 'b')},
      {"stripe-key", "sk_live_" + std::string(16, 'a')},
      {"slack-token", "xoxb-1234567890"},
      {"gitlab-token", "glpat-" + std::string(20, 'x')},
      {"github-token", kGithub},
      {"aws-access-key", "id " + kAws},
      {"private-key", "-----BEGIN RSA PRIVATE KEY-----"},
  };
  for (const std::string& first : {std::string(), std::string(8000, '.') + "\n"}) {
    std::string text = first;
    for (const auto& [rule, line] : lines) text += "note: " + line + "\n";
    const uint64_t shift = first.empty() ? 0 : 1;
    std::vector<std::string> allowed;
    for (const auto& id : secret_rule_ids()) {
      const auto found = scan(text, allowed);
      ASSERT_TRUE(found) << id;
      EXPECT_EQ(found->rule, id);
      const auto at = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.first == id; });
      ASSERT_NE(at, lines.end()) << id;
      EXPECT_EQ(found->line, static_cast<uint64_t>(at - lines.begin()) + 1 + shift) << id;
      allowed.push_back(id);
    }
    EXPECT_FALSE(scan(text, allowed));
  }
}

TEST(SecretScan, RefusalNamesFieldRuleAndPlaceButNeverTheText) {
  auto r = scan_for_secrets("meta.note", "x " + kAws, {});
  ASSERT_FALSE(r.ok());
  const std::string text = r.error().text();
  EXPECT_EQ(text,
            "`meta.note` looks like it holds an AWS access key id (rule `aws-access-key`, line 1, column 3), so "
            "nothing was stored: memory is shared with every tool on this machine and shown to people, so keep "
            "credentials out of it. If it is not a secret, write it again with allow_secret: \"aws-access-key\" (on "
            "the command line, --allow-secret aws-access-key).");
  EXPECT_EQ(text.find(kAws), std::string::npos);
}

TEST(SecretScan, OtherErrorTexts) {
  EXPECT_EQ(SecretError(SecretError::RulesNotLoaded{"bad"}).text(), "the secret rules did not load: bad");
  EXPECT_EQ(SecretError(SecretError::PolicyRefused{"off"}).text(), "off");
  const std::string unknown = SecretError(SecretError::UnknownRule{"nope"}).text();
  EXPECT_EQ(unknown.rfind("`nope` is not a secret rule; the rules are: private-key, aws-access-key, ", 0), 0u);
  EXPECT_TRUE(unknown.ends_with(", jwt, assigned-secret, url-password, azure-key, authorization-header, "
                                "assigned-hex-secret"));
  EXPECT_EQ(secret_rule_ids().size(), 16u);
}

}  // namespace
}  // namespace zelvane::upkeep
