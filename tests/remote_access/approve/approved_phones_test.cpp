/*
 * Tests how approved phones are kept as one text under "away_phones_v1" in a secret store: the
 * exact compact JSON written, the object and four-element array forms accepted on reading, and
 * corrupt text read as no phones with one warning while the stored text stays untouched. They also
 * cover how storing an already listed phone and removing one reorder the list, and how backend
 * read and write failures reach callers or turn into empty lists. Every test shares the fixture's
 * in-memory backend, so it can plant raw text, peek at what was written, count writes and make
 * reads or writes fail.
 */
#include "remote_access/approved_phones/approved_phones.hpp"

#include <gtest/gtest.h>

#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "json/json.hpp"
#include "remote_access/approve/away_approve.hpp"
#include "remote_access/crypto/encoding.hpp"
#include "util/log.hpp"

namespace zuli {
namespace {

// The exact warning lines the tests expect: reason=corrupt for text that does not parse,
// reason=store for a failing read, both under kTarget.
constexpr std::string_view kCorrupt = "event=away_phones_unreadable reason=corrupt";
constexpr std::string_view kUnreadable = "event=away_phones_unreadable reason=store";
constexpr std::string_view kTarget = "zuli_desktop_lib::remote_access::approved_phones";

// Every byte of the public key is set to key_byte; with 0xAA the key encodes to kKeyA, which is
// how the expected texts below line up.
ApprovedPhone phone(std::string id, std::uint8_t key_byte, std::string name, std::int64_t at) {
  ApprovedPhone p;
  p.phone_id = std::move(id);
  p.phone_pub.fill(key_byte);
  p.name = std::move(name);
  p.approved_at = at;
  return p;
}

const std::string kKeyA = base64url_encode(std::vector<std::uint8_t>(32, 0xAA));  // "qqqq...qqo"

class ApprovedPhonesTest : public ::testing::Test {
 protected:
  // Shared by the fixture's store and by every later CredentialStore, so raw text planted or
  // peeked here is what the code under test reads and writes.
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  CredentialStore credentials{backend};
  std::shared_ptr<SecretStore> store = credentials.secret_store(kAwayPhones);
  // Passed to each store or remove call that changes the list.
  std::mutex phones_lock;
  log::Capture logs;
};

TEST_F(ApprovedPhonesTest, WritesTheExactCompactText) {
  // An empty list is written as "[]", not as an empty text.
  ASSERT_TRUE(save_approved_phones(*store, {}));
  EXPECT_EQ(backend->peek("away_phones_v1"), "[]");
  // The quote and backslash in the name are escaped and the Korean text is kept as is, the tab is
  // written as \t, and a negative approved_at is kept.
  ASSERT_TRUE(save_approved_phones(
      *store, {phone("AAAAAAAAAAAAAAAAAAAAAA", 0xAA, "Jin's \"Pixel\" 폰\\", 1700000000),
               phone("BBBBBBBBBBBBBBBBBBBBBB", 0xAA, "tab\there", -5)}));
  EXPECT_EQ(backend->peek("away_phones_v1"),
            R"([{"phone_id":"AAAAAAAAAAAAAAAAAAAAAA","phone_pub":")" + kKeyA +
                R"(","name":"Jin's \"Pixel\" 폰\\","approved_at":1700000000},)"
                R"({"phone_id":"BBBBBBBBBBBBBBBBBBBBBB","phone_pub":")" +
                kKeyA + R"(","name":"tab\there","approved_at":-5}])");
  EXPECT_EQ(kKeyA.size(), 43u);
}

TEST_F(ApprovedPhonesTest, ReadsEveryAcceptedForm) {
  const ApprovedPhones expected{phone("p1", 0xAA, "One", 5), phone("p2", 0xAA, "Two", -1)};
  // Both texts must read as the same two phones: the writer's own output, and one with whitespace
  // around it, members in another order, an unknown "extra" member that is skipped, and a
  // positional [id, key, name, time] array.
  const std::string texts[] = {
      approved_phones_text(expected),
      " \t\r\n[{\"approved_at\":5,\"name\":\"One\",\"extra\":[1,{}],\"phone_pub\":\"" + kKeyA +
          "\",\"phone_id\":\"p1\"}, [\"p2\",\"" + kKeyA + "\",\"Two\",-1]]\n",
  };
  for (const auto& text : texts) {
    auto parsed = parse_approved_phones(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    EXPECT_EQ(*parsed, expected) << text;
  }
  // A stored empty text reads as no phones and, unlike the corrupt texts below, logs no warning.
  backend->put("away_phones_v1", "");
  EXPECT_EQ(load_approved_phones(*store), ApprovedPhones{});
  EXPECT_FALSE(logs.contains("away_phones_unreadable"));
}

TEST_F(ApprovedPhonesTest, AnyCorruptPartReadsAsEmptyAndLeavesTheText) {
  const std::string good =
      R"({"phone_id":"p","phone_pub":")" + kKeyA + R"(","name":"n","approved_at":1})";
  // Each bad entry follows one good entry, so a single bad part empties the whole list. In order:
  // approved_at missing, phone_id twice, a padded key, "qqqq" decoding to only 3 bytes, 1.0
  // instead of an integer, 2^63 (one past the int64 maximum), a numeric name, arrays of three and
  // of five elements, and a bare string.
  const std::string bad_entries[] = {
      R"({"phone_id":"p","phone_pub":")" + kKeyA + R"(","name":"n"})",  // missing
      R"({"phone_id":"p","phone_id":"q","phone_pub":")" + kKeyA +
          R"(","name":"n","approved_at":1})",
      R"({"phone_id":"p","phone_pub":")" + kKeyA + R"(=","name":"n","approved_at":1})",  // padded
      R"({"phone_id":"p","phone_pub":"qqqq","name":"n","approved_at":1})",               // 3 bytes
      R"({"phone_id":"p","phone_pub":")" + kKeyA + R"(","name":"n","approved_at":1.0})",
      R"({"phone_id":"p","phone_pub":")" + kKeyA +
          R"(","name":"n","approved_at":9223372036854775808})",
      R"({"phone_id":"p","phone_pub":")" + kKeyA + R"(","name":7,"approved_at":1})",
      R"(["p",")" + kKeyA + R"(","n"])",
      R"(["p",")" + kKeyA + R"(","n",1,2])",
      R"("p")",
  };
  std::vector<std::string> texts;
  for (const auto& entry : bad_entries) texts.push_back("[" + good + "," + entry + "]");
  // Whole-text failures: an object instead of an array, text after the array, two arrays, an
  // unclosed array, and a misspelled literal.
  for (std::string text : {"{}", "[]x", "[] []", "[", "nul"}) texts.push_back(text);
  for (const auto& text : texts) {
    CredentialStore fresh(backend);
    backend->put("away_phones_v1", text);
    logs.clear();
    auto phones = load_approved_phones(*fresh.secret_store(kAwayPhones));
    // Corruption is a success holding no phones, not an error; exactly one corrupt warning is
    // logged, the listing is an empty array, and the stored text is left as it was.
    ASSERT_TRUE(phones) << text;
    EXPECT_TRUE(phones->empty()) << text;
    EXPECT_EQ(logs.texts(log::Level::warn, kTarget),
              std::vector<std::string>{std::string(kCorrupt)})
        << text;
    EXPECT_EQ(away_phones_list(fresh.secret_store(kAwayPhones).get()), json::Value::array())
        << text;
    EXPECT_EQ(backend->peek("away_phones_v1"), text);
  }
  // The next approval overwrites a corrupt store with a list of one phone.
  CredentialStore fresh(backend);
  // Storing over corrupt text succeeds and replaces it with a list holding only the new phone.
  ASSERT_TRUE(store_approved_phone(*fresh.secret_store(kAwayPhones), phones_lock,
                                   phone("p9", 0xAA, "Nine", 9)));
  EXPECT_EQ(parse_approved_phones(*backend->peek("away_phones_v1")),
            (ApprovedPhones{phone("p9", 0xAA, "Nine", 9)}));
}

TEST_F(ApprovedPhonesTest, StoringAListedPhoneMovesItToTheEnd) {
  // Storing "a" again with a new key, name and time drops its earlier entry and appends the new
  // one, giving b, c, a.
  for (const auto& p : {phone("a", 1, "A", 1), phone("b", 2, "B", 2), phone("c", 3, "C", 3),
                        phone("a", 4, "A2", 4)})
    ASSERT_TRUE(store_approved_phone(*store, phones_lock, p));
  EXPECT_EQ(load_approved_phones(*store),
            (ApprovedPhones{phone("b", 2, "B", 2), phone("c", 3, "C", 3), phone("a", 4, "A2", 4)}));
  // The listing leaves out phone_pub.
  EXPECT_EQ(away_phones_list(store.get()),
            json::parse(R"([{"phone_id":"b","name":"B","approved_at":2},)"
                        R"({"phone_id":"c","name":"C","approved_at":3},)"
                        R"({"phone_id":"a","name":"A2","approved_at":4}])")
                .value());
}

TEST_F(ApprovedPhonesTest, RemovingAPhoneKeepsTheOthersInOrder) {
  for (const auto& p : {phone("a", 1, "A", 1), phone("b", 2, "B", 2), phone("c", 3, "C", 3)})
    ASSERT_TRUE(store_approved_phone(*store, phones_lock, p));
  ASSERT_TRUE(remove_approved_phone(*store, phones_lock, "b"));
  EXPECT_EQ(load_approved_phones(*store),
            (ApprovedPhones{phone("a", 1, "A", 1), phone("c", 3, "C", 3)}));
  // Removing an id that is not listed succeeds without a write, so the write count stays the same.
  const int writes = backend->calls().writes;
  ASSERT_TRUE(remove_approved_phone(*store, phones_lock, "unknown"));
  EXPECT_EQ(backend->calls().writes, writes);
  // The backend's failure text becomes the error returned.
  backend->fail_writes("access denied");
  EXPECT_EQ(remove_approved_phone(*store, phones_lock, "a"),
            std::unexpected(std::string("access denied")));
}

TEST_F(ApprovedPhonesTest, StoreFailuresAreReturnedAndReadAsEmptyByReaders) {
  ASSERT_TRUE(store_approved_phone(*store, phones_lock, phone("a", 1, "A", 1)));
  backend->fail_writes("access denied");
  EXPECT_EQ(store_approved_phone(*store, phones_lock, phone("b", 2, "B", 2)),
            std::unexpected(std::string("access denied")));
  // The failed write leaves the stored list holding only "a".
  EXPECT_EQ(load_approved_phones(*store), (ApprovedPhones{phone("a", 1, "A", 1)}));

  CredentialStore unreadable(backend);
  backend->fail_reads("store unavailable");
  auto entry = unreadable.secret_store(kAwayPhones);
  EXPECT_EQ(load_approved_phones(*entry), std::unexpected(std::string("store unavailable")));
  // The read error comes back rather than the write failure still set above, so the store reads
  // the list before it writes.
  EXPECT_EQ(store_approved_phone(*entry, phones_lock, phone("b", 2, "B", 2)),
            std::unexpected(std::string("store unavailable")));
  logs.clear();
  // Each reader turns the read failure into an empty result and logs its own reason=store warning,
  // hence two lines.
  EXPECT_TRUE(phones_or_empty(*entry).empty());
  EXPECT_EQ(away_phones_list(entry.get()), json::Value::array());
  EXPECT_EQ(logs.texts(log::Level::warn, kTarget),
            (std::vector<std::string>{std::string(kUnreadable), std::string(kUnreadable)}));
}

}  // namespace
}  // namespace zuli
