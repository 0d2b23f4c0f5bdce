// Word use per application: how often each vocabulary word id took part in an
// utterance dictated into each application, kept in "word-use.json" in the
// local data directory, and the word hint (the ids an application uses most)
// handed to the phone when an utterance starts.
#pragma once

#include "util/files.hpp"
#include "util/thread.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

inline constexpr std::size_t max_ids_per_app = 200;
inline constexpr std::size_t max_apps = 100;
inline constexpr std::size_t max_hint_ids = 50;
// The longest word id (in bytes of UTF-8, after ill-formed bytes became
// U+FFFD) that is counted; a longer one is skipped when recorded and when the
// file is loaded. Vocabulary ids are short tokens (a UUID is 36 bytes), so 128
// leaves room for any id scheme while bounding what a phone can make the
// desktop keep and send back: even with every byte escaped as \u00XX, a hint
// of 50 ids stays under 40 KB, and 100 applications of 200 ids stay under the
// 16 MiB cap of the file's read.
inline constexpr std::size_t max_word_id_bytes = 128;

struct AppUse {
  std::uint64_t last_used = 0;                  // `seq` at this application's latest utterance
  std::map<std::string, std::uint32_t> counts;  // word id -> utterances that held it

  friend bool operator==(const AppUse&, const AppUse&) = default;
};

// The contents of "word-use.json".
struct WordUse {
  std::uint64_t seq = 0;
  std::map<std::string, AppUse> apps;  // keyed by the lower-cased application text

  friend bool operator==(const WordUse&, const WordUse&) = default;
};

// Shared by reference count; Core holds it from the start, empty until
// load_word_use. Lock order: the save lock before the data lock; the data,
// hint and path locks are never held two at a time, and the saver lock is
// never held with any other.
//
// One save thread per store, started at the first save asked for: a record
// marks the store dirty and wakes it, and it writes the state as it is when
// it gets round to it, so quick records share one write and the file ends
// with the state after the last of them.
class WordUseStore {
 public:
  WordUseStore() = default;
  // Lets the save thread write what is still asked for, then waits for it.
  ~WordUseStore();
  WordUseStore(const WordUseStore&) = delete;
  WordUseStore& operator=(const WordUseStore&) = delete;

  // A copy of the counts (tests, diagnostics).
  WordUse snapshot() const;
  std::optional<std::filesystem::path> path() const;
  std::uint64_t generation() const { return generation_.load(); }

 private:
  friend bool record_word_use(const std::shared_ptr<WordUseStore>&, std::string_view,
                              const std::vector<std::string>&);
  friend void wait_word_use_saved(WordUseStore&);
  friend std::optional<std::vector<std::string>> top_words_for_app(WordUseStore&, std::string_view);
  friend void word_use_forget_list(WordUseStore&);
  friend void load_word_use(WordUseStore&,
                            const std::expected<std::filesystem::path, std::string>&);
  friend void forget_word_use(WordUseStore&);
  friend void save_word_use(WordUseStore&, const std::filesystem::path&, std::uint64_t);

  mutable std::mutex data_lock_;
  WordUse data_;                      // under data_lock_
  std::uint64_t revision_ = 0;        // under data_lock_: raised by every change
  std::uint64_t saved_revision_ = 0;  // under data_lock_: the revision the file holds
  mutable std::mutex hint_lock_;
  std::optional<std::vector<std::string>> last_hint_;  // under hint_lock_
  mutable std::mutex path_lock_;
  std::optional<std::filesystem::path> path_;  // under path_lock_
  std::mutex save_lock_;
  std::atomic<std::uint64_t> generation_{0};

  struct SaveAsk {
    std::filesystem::path path;
    std::uint64_t generation = 0;
  };
  void ask_save(SaveAsk ask);
  void run_saver();

  std::mutex saver_lock_;
  std::condition_variable saver_wake_;
  std::optional<SaveAsk> save_ask_;        // under saver_lock_: the dirty flag with its target
  bool saving_ = false;                    // under saver_lock_
  bool stopping_ = false;                  // under saver_lock_
  std::optional<JoinHandle<void>> saver_;  // under saver_lock_
};

// The application key: the text lower-cased with the full Unicode mapping
// (root locale, so "İ" and final sigma follow the default rules). Ill-formed
// UTF-8 becomes U+FFFD, as it does in word ids, so the file stays readable.
std::string word_use_app_key(std::string_view app);
std::string word_use_id(std::string_view id);

// Counts one utterance's word ids under the application and asks the store's
// save thread to write the file. Ids longer than max_word_id_bytes are skipped
// (logged once per call); when none is left nothing is counted. Returns
// whether a save was asked for (false without ids to count or without a file
// to keep).
bool record_word_use(const std::shared_ptr<WordUseStore>& store, std::string_view app,
                     const std::vector<std::string>& word_ids);

// Waits until no save is asked for or being written (tests, orderly ends).
void wait_word_use_saved(WordUseStore& store);

// The application's most used ids (at most 50), or nothing when that list
// equals the one handed out last time since the last forget.
std::optional<std::vector<std::string>> top_words_for_app(WordUseStore& store,
                                                          std::string_view app);

// Forgets the last handed-out list, so the next top_words_for_app yields one.
void word_use_forget_list(WordUseStore& store);

// The start-up load from the local data directory (or the error of its lookup).
// Ids longer than max_word_id_bytes are left out. The store keeps the file's
// path whatever the read found, so that a file it could not read (one over the
// read cap included) is saved over at the next change and removed at sign-out.
void load_word_use(WordUseStore& store,
                   const std::expected<std::filesystem::path, std::string>& local_data_dir);

// Sign-out: empties the counts and deletes the file with its temporary
// sibling ("word-use.json.tmp"); counting goes on.
void forget_word_use(WordUseStore& store);

// The body of one save: writes the store to path unless a reset happened
// since the save was asked for under `generation`.
void save_word_use(WordUseStore& store, const std::filesystem::path& path,
                   std::uint64_t generation);

// The file's text and its strict reader.
std::string write_word_use(const WordUse& data);
std::expected<WordUse, std::string> parse_word_use(std::string_view text);

}  // namespace zuli
