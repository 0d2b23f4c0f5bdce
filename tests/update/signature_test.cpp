/*
 * Covers what the updater relies on to accept a release. It checks semantic version parsing and
 * ordering, canonical-only base64 decoding, and minisign public key parsing and signature
 * verification. It also checks the built-in update settings and, when the minisign program is
 * installed, signatures that program makes. Keys and signatures come from TestSigningKey in both
 * signature forms, and verify_minisign's error texts are compared word for word.
 */
#include "context/context.hpp"
#include "support/temp_dir.hpp"
#include "test_signer.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"
#include "util/files.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zuli {
namespace {

using test::SignOptions;
using test::TestSigningKey;

TEST(SemVer, OrdersReleasesAndPreReleases) {
  // Each is strictly older than the next.
  const char* ascending[] = {
      "0.3.9",         "0.3.42",         "0.3.43-alpha", "0.3.43-alpha.1", "0.3.43-alpha.beta",
      "0.3.43-beta.2", "0.3.43-beta.11", "0.3.43-rc.1",  "0.3.43",         "0.4.0",
      "1.0.0",         "10.0.0"};
  // Each neighbouring pair is compared both ways. Numeric parts order as numbers (0.3.9 before
  // 0.3.42, beta.2 before beta.11), and every pre-release comes before its release.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_semver(ascending[i]);
    auto b = parse_semver(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(compare_semver(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  // Build metadata does not count.
  EXPECT_TRUE(compare_semver(*parse_semver("0.3.43+win.7"), *parse_semver("0.3.43")) == 0);

  // Rejected inputs include missing or extra parts, a prefix, leading zeros, empty identifiers or
  // metadata, a trailing space, and a number too long to parse.
  for (const char* bad :
       {"", "0.3", "0.3.43.1", "v0.3.44", "0.03.44", "0.3.-1", "0.3.44-", "0.3.44-01",
        "0.3.44-a..b", "0.3.44+", "1.2.3 ", "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  EXPECT_EQ(decode_base64("Zm9vYmE="), "fooba");
  EXPECT_EQ(decode_base64("Zm9vYg=="), "foob");
  EXPECT_EQ(decode_base64("Zm9v"), "foo");
  // Each rejected string departs from the canonical form of the accepted ones, in padding, spare
  // bits, whitespace or alphabet; empty input is refused too.
  for (const char* bad : {"", "Zm9", "Zm9vYg=", "Zm=vYg==", "Zm9vYh==", "Zm9v\n", "Zm 9v", "Zm9-"})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(Minisign, VerifiesBothFormsAndNothingElse) {
  TestSigningKey key;
  TestSigningKey other;
  TestSigningKey same_id;
  // same_id carries key's key id with a different key pair, so its signature passes the id check
  // and fails verification.
  same_id.take_key_id_of(key);
  // The length 28 is given so the string keeps everything after the zero byte.
  const std::string data("the package\0with a zero byte", 28);
  auto public_key = parse_minisign_public_key(key.public_key_base64());
  ASSERT_TRUE(public_key) << public_key.error();

  EXPECT_TRUE(verify_minisign(*public_key, key.sign(data, SignOptions::form(true)), data));
  // form(false) is the legacy form, as a case below names it.
  EXPECT_TRUE(verify_minisign(*public_key, key.sign(data, SignOptions::form(false)), data));
  EXPECT_TRUE(verify_minisign(*public_key, key.sign(""), ""));

  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;
  };
  // A good signature that the malformed cases below are cut from.
  const std::string good = key.sign(data);
  // The expected errors tell apart a key id mismatch, a failed check, an unknown algorithm, a
  // forged trusted comment, and input not shaped like a signature.
  const Case cases[] = {
      {"another key", other.sign(data), data, "signature was made with another key"},
      {"another key with this key's id", same_id.sign(data), data, "signature verification failed"},
      {"tampered data", key.sign(data), data + "!", "signature verification failed"},
      {"legacy signature, tampered data", key.sign(data, SignOptions::form(false)), "x" + data,
       "signature verification failed"},
      {"unknown algorithm", key.sign(data, SignOptions::named("Xy")), data,
       "signature algorithm is not supported"},
      {"trusted comment changed", key.sign(data, SignOptions::forged_comment()), data,
       "trusted comment signature verification failed"},
      {"no trusted comment", good.substr(0, good.find("\ntrusted comment:") + 1), data,
       "signature is not a minisign signature"},
      {"empty", "", data, "signature is not a minisign signature"},
      {"bare signature line", good.substr(good.find('\n') + 1), data,
       "signature is not a minisign signature"},
  };
  for (const auto& c : cases) {
    auto verified = verify_minisign(*public_key, c.signature, c.data);
    ASSERT_FALSE(verified) << c.name;
    EXPECT_EQ(verified.error(), c.error) << c.name;
  }
}

TEST(Minisign, RefusesMissingOrMalformedKeys) {
  TestSigningKey key;
  const std::string line = key.public_key_line();
  std::string wrong_algorithm = *decode_base64(line);
  // Overwrites the second byte of the decoded key line so that the key names another algorithm, as
  // the case name says.
  wrong_algorithm[1] = 'D';
  const struct {
    const char* name;
    std::string key;
  } cases[] = {
      {"missing", ""},
      {"not base64", "not a key at all!"},
      {"bare key line", line},
      {"no comment line", test::base64(line + "\n")},
      {"short key", test::base64("untrusted comment: k\n" + line.substr(0, 40) + "\n")},
      {"other algorithm",
       test::base64("untrusted comment: k\n" + test::base64(wrong_algorithm) + "\n")},
      {"extra line", test::base64("untrusted comment: k\n" + line + "\n" + line + "\n")},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_minisign_public_key(c.key)) << c.name;
}

TEST(Minisign, TheBuiltInUpdateSourceIsUsable) {
  const auto context = build_app_config();
  // The built-in key is checked by length and by parsing, and the manifest must be fetched over
  // https.
  EXPECT_EQ(context.updater.public_key.size(), 152u);
  EXPECT_TRUE(parse_minisign_public_key(context.updater.public_key));
  EXPECT_TRUE(context.updater.manifest_url.starts_with("https://"));
  EXPECT_TRUE(context.updater.manifest_url.ends_with("/zuli-downloads/desktop/update.json"));
}

// Signatures made by the minisign program itself, in both forms, verify; a
// changed file does not.
TEST(Minisign, AcceptsTheMinisignProgramsSignatures) {
  // Skipped rather than failed when minisign is absent.
  if (std::system("command -v minisign >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "minisign is not installed (scripts/setup installs it)";
  test_support::TempDir dir("zuli-minisign");
  const auto d = dir.path();
  ASSERT_TRUE(write_file(d / "package", "package bytes from the release pipeline"));
  // -W makes a key with no password, so the signing step needs no input.
  const std::string keys = "minisign -G -W -p '" + (d / "key.pub").string() + "' -s '" +
                           (d / "key.sec").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(keys.c_str()), 0);
  auto pub = read_file(d / "key.pub");
  ASSERT_TRUE(pub);
  // The key file's whole text, comment line included, is base64-encoded, which is the form
  // parse_minisign_public_key takes.
  auto key = parse_minisign_public_key(test::base64(*pub));
  ASSERT_TRUE(key) << key.error();
  // An empty flag and -l produce the two signature forms; -l gives the legacy one.
  for (const char* form : {"", "-l"}) {
    const std::string sign = std::string("minisign -S ") + form + " -s '" +
                             (d / "key.sec").string() + "' -m '" + (d / "package").string() +
                             "' -x '" + (d / "package.sig").string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(sign.c_str()), 0) << form;
    auto signature = read_file(d / "package.sig");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify_minisign(*key, *signature, "package bytes from the release pipeline"))
        << form;
    // A single appended byte must fail, in either form.
    EXPECT_FALSE(verify_minisign(*key, *signature, "package bytes from the release pipeline!"))
        << form;
  }
}

}  // namespace
}  // namespace zuli
