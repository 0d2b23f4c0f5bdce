/*
 * Tests the caching layer that CredentialStore puts in front of a secret backend, using an
 * in-memory backend that counts its reads and writes and can be told to fail. Entries fetched by
 * the same name share one cache, so the read counts show when the backend was really asked. The
 * tests trace how absence is cached, how a failed read is handled differently depending on the
 * entry's name, how refused writes and deletes leave the cache, the UTF-16 size check that runs
 * before any write, concurrent use, and the SecretStore view of an entry.
 */
#include "credential_reads.hpp"
#include "credentials/credentials.hpp"
#include "credentials/memory_store.hpp"
#include "util/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zuli {
namespace {

using test_support::absent;
using test_support::found;

// The fixture holds the backend as well as the store, so a test can seed or inspect values
// directly, going around the cache.
class CredentialCacheTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemorySecretBackend> backend = std::make_shared<MemorySecretBackend>();
  CredentialStore store{backend};
};

TEST_F(CredentialCacheTest, TwoLoadsOfAStoredEntryAskTheStoreOnce) {
  // The value is put straight into the backend, so the only way for the store to learn it is a
  // backend read.
  backend->put("device_token", "T");
  auto first = store.entry(kDeviceToken);
  auto second = store.entry(kDeviceToken);  // same name, same cache
  EXPECT_EQ(load_credential(first), found("T"));
  EXPECT_EQ(load_credential(second), found("T"));
  // One backend read for two loads on two separate entries shows that the cache belongs to the
  // name, not to the entry object.
  EXPECT_EQ(backend->calls().reads, 1);
}

TEST_F(CredentialCacheTest, AbsenceIsRememberedUntilAStore) {
  auto entry = store.entry(kPhoneName);
  EXPECT_EQ(load_credential(entry), absent());
  EXPECT_EQ(load_credential(entry), absent());
  // The first load's absence is cached, so the second load does not reach the backend.
  EXPECT_EQ(backend->calls().reads, 1);

  ASSERT_TRUE(store_credential(entry, "Pixel"));
  EXPECT_EQ(load_credential(entry), found("Pixel"));
  // A successful store fills the cache, so the load after it is still served without a read.
  EXPECT_EQ(backend->calls().reads, 1);
  EXPECT_EQ(backend->peek("phone_name"), "Pixel");
}

TEST_F(CredentialCacheTest, DeletingAnAbsentEntrySucceedsAndLeavesItAbsent) {
  auto entry = store.entry(kDeviceId);
  ASSERT_TRUE(delete_credential(entry));
  EXPECT_EQ(load_credential(entry), absent());
  // Deleting an entry that was never read needs no read, and the cache then treats the entry as
  // absent.
  EXPECT_EQ(backend->calls().reads, 0);

  backend->put("device_id", "D");
  // The entry is made before the value is put, so the load below must reach the backend to see it.
  auto seeded = store.entry(kAwayPhones);
  backend->put("away_phones_v1", "[]");
  ASSERT_EQ(load_credential(seeded), found("[]"));
  ASSERT_TRUE(delete_credential(seeded));
  EXPECT_EQ(backend->peek("away_phones_v1"), std::nullopt);
  // After a successful delete the cached state is absence, matching the backend.
  EXPECT_EQ(load_credential(seeded), absent());
}

TEST_F(CredentialCacheTest, FailedReadOfAForgettingEntryIsLoggedOnceThenReadsAsAbsent) {
  backend->put("phone_name", "P");
  // The phone name entry turns a failed read into an absence for the rest of the run, unlike the
  // key entry in the next test.
  backend->fail_reads("store unavailable");
  auto entry = store.entry(kPhoneName);
  log::Capture capture;
  // read_credential reports only a value or nothing, so the failure shows up in the log rather
  // than in the result.
  EXPECT_EQ(read_credential(entry), std::nullopt);
  EXPECT_EQ(read_credential(entry), std::nullopt);
  EXPECT_EQ(capture.texts(log::Level::warn, "zuli_desktop_lib::credentials"),
            std::vector<std::string>{"credential store read failed: store unavailable"});
  // Only the first read reached the backend; the failure was cached as an absence.
  EXPECT_EQ(backend->calls().reads, 1);
  // Even once the store recovers, the run keeps the absence.
  backend->fail_reads(std::nullopt);
  EXPECT_EQ(load_credential(entry), absent());
}

TEST_F(CredentialCacheTest, FailedReadOfAKeepingEntryAsksAgainEachTime) {
  backend->put("away_mac_key_v1", "K");
  backend->fail_reads("access refused");
  // For the MAC key entry a failure is not cached: each load asks the backend again and returns
  // the backend's error text.
  auto entry = store.entry(kAwayMacKey);
  for (int i = 0; i < 2; ++i) {
    auto read = load_credential(entry);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "access refused");
  }
  EXPECT_EQ(backend->calls().reads, 2);
  backend->fail_reads(std::nullopt);
  // Once the backend recovers, the next load finds the stored value.
  EXPECT_EQ(load_credential(entry), found("K"));
}

TEST_F(CredentialCacheTest, RefusedWritesAndDeletesLeaveTheCache) {
  backend->put("device_token", "old");
  auto entry = store.entry(kDeviceToken);
  ASSERT_EQ(load_credential(entry), found("old"));

  backend->fail_writes("write refused");
  auto written = store_credential(entry, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "write refused");
  backend->fail_deletes("delete refused");
  // Both the write and the delete fail, and neither is allowed to change what the cache holds.
  EXPECT_FALSE(delete_credential(entry));
  EXPECT_EQ(load_credential(entry), found("old"));
  // The load after the failures is still answered from the cache: the backend saw only the first
  // read.
  EXPECT_EQ(backend->calls().reads, 1);
}

TEST_F(CredentialCacheTest, SizeLimitIsCheckedInUtf16BeforeTheStoreIsAsked) {
  auto entry = store.entry(kAwayPhones);
  // 1280 UTF-16 code units fit; one more does not.
  EXPECT_TRUE(store_credential(entry, std::string(1280, 'a')));
  // "😀" is one code point but two UTF-16 units (4 bytes); "한" is one unit.
  std::string at_limit;
  // 640 four-byte UTF-8 sequences of two units each make 1280 units, or 2560 bytes, exactly at the
  // limit.
  for (int i = 0; i < 640; ++i) at_limit += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(store_credential(entry, at_limit));
  std::string korean;
  for (int i = 0; i < 1280; ++i) korean += "\xED\x95\x9C";  // 3840 UTF-8 bytes, 1280 units
  EXPECT_TRUE(store_credential(entry, korean));
  // All three values under the limit reached the backend.
  EXPECT_EQ(backend->calls().writes, 3);

  // Filled in place: GCC 12 at -O2 falsely reports a concatenation that
  // outgrows the short-string buffer as a write past it (-Warray-bounds).
  std::string over(1280 + 6, 'a');
  over.replace(1280, 6, "SECRET");
  // 1286 units, or 2572 bytes, exceed the limit.
  auto refused = store_credential(entry, over);
  ASSERT_FALSE(refused);
  // The error names the limit but must not echo any of the value, which the SECRET marker checks.
  EXPECT_NE(refused.error().find("2560"), std::string::npos) << refused.error();
  EXPECT_EQ(refused.error().find("SECRET"), std::string::npos);
  // Broken UTF-8 is refused as well, again before the backend is asked, as the unchanged write
  // count shows.
  EXPECT_FALSE(store_credential(entry, "bad \xC3("));
  EXPECT_EQ(backend->calls().writes, 3);
  // The last accepted value is still the stored one after the refused writes.
  EXPECT_EQ(load_credential(entry), found(korean));
}

TEST(Utf16Length, CountsCodeUnitsAndRefusesBrokenText) {
  // The result is in bytes, 2 per UTF-16 unit: "ab" is 2 units, or 4 bytes, and an embedded NUL
  // counts as a unit, so "a\0b" is 6 bytes.
  EXPECT_EQ(utf16_byte_length(""), 0u);
  EXPECT_EQ(utf16_byte_length("ab"), 4u);
  EXPECT_EQ(utf16_byte_length("\xED\x95\x9C"), 2u);
  EXPECT_EQ(utf16_byte_length("\xF0\x9F\x98\x80"), 4u);
  EXPECT_EQ(utf16_byte_length(std::string_view("a\0b", 3)), 6u);
  // Any malformed sequence gives nullopt for the whole text, not a partial count.
  for (std::string_view broken : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF"})
    EXPECT_EQ(utf16_byte_length(broken), std::nullopt);
}

// Four threads each run 200 rounds on the same name, mixing stores, deletes and loads, to check
// that the cache and the backend agree at the end.
TEST_F(CredentialCacheTest, ConcurrentUseKeepsCacheAndStoreTogether) {
  backend->put("device_token", "seed");
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      auto entry = store.entry(kDeviceToken);
      for (int i = 0; i < kRounds; ++i) {
        // Rounds 4, 9, 14 and so on delete, which makes 40 deletes and 160 stores per thread.
        if (i % 5 == 4) {
          (void)delete_credential(entry);
        } else {
          (void)store_credential(entry, std::to_string(t) + ":" + std::to_string(i));
        }
        (void)load_credential(entry);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto entry = store.entry(kDeviceToken);
  // Whatever order the threads ran in, the cached value must equal what the backend holds.
  EXPECT_EQ(*load_credential(entry), backend->peek("device_token"));
  // Stores and deletes fill the cache, so the bound allows at most one backend read in the whole
  // run.
  EXPECT_LE(backend->calls().reads, 1);
}

// Core hands the approved-phones entry around as a SecretStore.
TEST_F(CredentialCacheTest, EntryWorksThroughTheSecretStoreInterface) {
  // secret_store gives the same named entry through the SecretStore interface of get, set and
  // remove.
  std::shared_ptr<SecretStore> phones = store.secret_store(kAwayPhones);
  EXPECT_EQ(phones->get(), absent());
  ASSERT_TRUE(phones->set("[1]"));
  EXPECT_EQ(phones->get(), found("[1]"));
  // It shares the cache with the entry of the same name.
  auto entry = store.entry(kAwayPhones);
  EXPECT_EQ(load_credential(entry), found("[1]"));
  ASSERT_TRUE(phones->remove());
  EXPECT_EQ(backend->peek("away_phones_v1"), std::nullopt);
  // The only backend read was the first get; the load through the entry and the remove were served
  // from the shared cache.
  EXPECT_EQ(backend->calls().reads, 1);
}

}  // namespace
}  // namespace zuli
