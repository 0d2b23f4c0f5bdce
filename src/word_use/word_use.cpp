#include "word_use/word_use.hpp"

#include "json/json.hpp"
#include "util/log.hpp"
#include "util/thread.hpp"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <limits>

namespace zuli {

namespace {

constexpr std::string_view target = "zuli_desktop_lib::word_use";
constexpr std::string_view file_name = "word-use.json";
// 100 applications of 200 ids each stay far below this; a larger file is
// read as unreadable.
constexpr std::size_t file_max_bytes = std::size_t{16} << 20;

// Highest count first; among equal counts the smaller id (byte order) first.
bool ranks_before(const std::pair<const std::string*, std::uint32_t>& a,
                  const std::pair<const std::string*, std::uint32_t>& b) {
  if (a.second != b.second) return a.second > b.second;
  return *a.first < *b.first;
}

// Keeps the 200 ids that rank first (highest count, then the smaller id):
// the same survivors as removing, one at a time, the id with the smallest
// count that sorts last, in one selection instead of a scan per removal.
void trim_counts(std::map<std::string, std::uint32_t>& counts) {
  if (counts.size() <= max_ids_per_app) return;
  using Entry = std::map<std::string, std::uint32_t>::iterator;
  std::vector<Entry> entries;
  entries.reserve(counts.size());
  for (auto it = counts.begin(); it != counts.end(); ++it) entries.push_back(it);
  const auto keep = entries.begin() + static_cast<std::ptrdiff_t>(max_ids_per_app);
  std::nth_element(entries.begin(), keep, entries.end(), [](Entry a, Entry b) {
    if (a->second != b->second) return a->second > b->second;
    return a->first < b->first;
  });
  for (auto it = keep; it != entries.end(); ++it) counts.erase(*it);
}

// Drops the least recently used applications beyond the limit, never `just_used`:
// a loaded file may hold a last_used above the counter, which would make the
// application just counted look like the oldest. Among equal last_used values
// the application that sorts first goes first.
void trim_apps(std::map<std::string, AppUse>& apps, const std::string& just_used) {
  if (apps.size() <= max_apps) return;
  using Entry = std::map<std::string, AppUse>::iterator;
  std::vector<Entry> others;
  others.reserve(apps.size());
  for (auto it = apps.begin(); it != apps.end(); ++it)
    if (it->first != just_used) others.push_back(it);
  const std::size_t excess = std::min(apps.size() - max_apps, others.size());
  const auto last_victim = others.begin() + static_cast<std::ptrdiff_t>(excess);
  std::nth_element(others.begin(), last_victim, others.end(), [](Entry a, Entry b) {
    if (a->second.last_used != b->second.last_used)
      return a->second.last_used < b->second.last_used;
    return a->first < b->first;
  });
  for (auto it = others.begin(); it != last_victim; ++it) apps.erase(*it);
}

std::expected<std::uint64_t, std::string> read_u64(const json::Value& v, std::string_view what) {
  if (!v.is_u64()) return std::unexpected(fmt::format("\"{}\" is not an unsigned integer", what));
  return v.as_u64();
}

// Reads the members of a record: each known key at most once, unknown keys
// ignored. Returns an error for a repeated known key.
template <std::size_t N>
std::expected<std::array<const json::Value*, N>, std::string> record_members(
    const json::Value& v, std::string_view record, const std::array<std::string_view, N>& keys) {
  if (!v.is_object()) return std::unexpected(fmt::format("{} is not an object", record));
  std::array<const json::Value*, N> found{};
  for (const auto& [key, value] : v.as_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (key != keys[i]) continue;
      if (found[i])
        return std::unexpected(fmt::format("duplicate field \"{}\" in {}", key, record));
      found[i] = &value;
    }
  }
  for (std::size_t i = 0; i < N; ++i)
    if (!found[i])
      return std::unexpected(fmt::format("missing field \"{}\" in {}", keys[i], record));
  return found;
}

std::expected<AppUse, std::string> read_app_use(const json::Value& v) {
  auto members = record_members<2>(v, "AppUse", {"last_used", "counts"});
  if (!members) return std::unexpected(members.error());
  AppUse app;
  auto last_used = read_u64(*(*members)[0], "last_used");
  if (!last_used) return std::unexpected(last_used.error());
  app.last_used = *last_used;
  const json::Value& counts = *(*members)[1];
  if (!counts.is_object()) return std::unexpected(std::string("\"counts\" is not an object"));
  for (const auto& [id, count] : counts.as_object()) {
    if (!count.is_u64() || count.as_u64() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(fmt::format("count of \"{}\" is not a 32-bit unsigned integer", id));
    // A later member with the same id replaces the earlier one.
    app.counts[id] = static_cast<std::uint32_t>(count.as_u64());
  }
  return app;
}

// Leaves out the ids over the length bound; the number left out.
std::size_t drop_long_ids(WordUse& data) {
  std::size_t dropped = 0;
  for (auto& [key, app] : data.apps)
    dropped += std::erase_if(
        app.counts, [](const auto& entry) { return entry.first.size() > max_word_id_bytes; });
  return dropped;
}

}  // namespace

std::string word_use_app_key(std::string_view app) {
  // fromUTF8 turns ill-formed bytes into U+FFFD, so that every key can be
  // written to the file and read back; "" is the root locale (no Turkish
  // dotless i), and final sigma follows the default rules.
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(app.data(), static_cast<int32_t>(app.size())));
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::string word_use_id(std::string_view id) {
  // ASCII is well-formed as it is: only other text goes through the mapping.
  if (std::all_of(id.begin(), id.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(id);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())))
      .toUTF8String(out);
  return out;
}

WordUse WordUseStore::snapshot() const {
  std::lock_guard lock(data_lock_);
  return data_;
}

std::optional<std::filesystem::path> WordUseStore::path() const {
  std::lock_guard lock(path_lock_);
  return path_;
}

WordUseStore::~WordUseStore() {
  std::optional<JoinHandle<void>> saver;
  {
    std::lock_guard lock(saver_lock_);
    stopping_ = true;
    saver = std::move(saver_);
  }
  saver_wake_.notify_all();
  if (saver) (void)saver->join();
}

void WordUseStore::ask_save(SaveAsk ask) {
  std::unique_lock lock(saver_lock_);
  save_ask_ = std::move(ask);
  if (!saver_) {
    // The thread holds no reference: the destructor ends it before the store goes.
    auto saver = spawn_thread(ThreadOptions{}, [this] { run_saver(); });
    if (!saver) {
      // No thread to be had: save on this one, so the count is not lost.
      SaveAsk now = std::move(*save_ask_);
      save_ask_.reset();
      lock.unlock();
      log::warn(target, "cannot start the word-use save thread ({}); saving inline",
                saver.error().text);
      save_word_use(*this, now.path, now.generation);
      return;
    }
    saver_ = std::move(*saver);
  }
  lock.unlock();
  saver_wake_.notify_all();
}

void WordUseStore::run_saver() {
  std::unique_lock lock(saver_lock_);
  for (;;) {
    saver_wake_.wait(lock, [this] { return save_ask_.has_value() || stopping_; });
    if (!save_ask_) return;  // stopping, with nothing left to write
    SaveAsk ask = std::move(*save_ask_);
    save_ask_.reset();
    saving_ = true;
    lock.unlock();
    save_word_use(*this, ask.path, ask.generation);
    lock.lock();
    saving_ = false;
    saver_wake_.notify_all();
  }
}

void wait_word_use_saved(WordUseStore& store) {
  std::unique_lock lock(store.saver_lock_);
  store.saver_wake_.wait(lock, [&] { return !store.save_ask_ && !store.saving_; });
}

bool record_word_use(const std::shared_ptr<WordUseStore>& store, std::string_view app,
                     const std::vector<std::string>& word_ids) {
  // The distinct ids of the utterance, each within the length bound. A raw id
  // over the bound is skipped before its mapping: ill-formed bytes only grow
  // when they become U+FFFD, so its mapped form would be over the bound too.
  std::vector<std::string> distinct;
  distinct.reserve(word_ids.size());
  std::size_t too_long = 0;
  for (const std::string& id : word_ids) {
    if (id.size() > max_word_id_bytes) {
      ++too_long;
      continue;
    }
    std::string mapped = word_use_id(id);
    if (mapped.size() > max_word_id_bytes) {
      ++too_long;
      continue;
    }
    distinct.push_back(std::move(mapped));
  }
  if (too_long > 0)
    log::warn(target, "event=word_use outcome=long_ids_skipped count={} max_bytes={}", too_long,
              max_word_id_bytes);
  if (distinct.empty()) return false;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(store->data_lock_);
    WordUse& data = store->data_;
    data.seq += 1;
    const std::string key = word_use_app_key(app);
    AppUse& use = data.apps[key];
    use.last_used = data.seq;
    // A new id starts at 1, the lowest count, so among new ids only the 200
    // that sort first can survive the trim: the others are never inserted.
    std::size_t new_ids = 0;
    for (std::string& id : distinct) {
      if (auto it = use.counts.find(id); it != use.counts.end()) {
        if (it->second < std::numeric_limits<std::uint32_t>::max()) it->second += 1;
      } else if (new_ids < max_ids_per_app) {
        use.counts.emplace(std::move(id), 1);
        ++new_ids;
      }
    }
    trim_counts(use.counts);
    trim_apps(data.apps, key);
    store->revision_ += 1;
    generation = store->generation_.load();
  }
  std::filesystem::path path;
  {
    std::lock_guard lock(store->path_lock_);
    if (!store->path_) return false;
    path = *store->path_;
  }
  store->ask_save({.path = std::move(path), .generation = generation});
  return true;
}

std::optional<std::vector<std::string>> top_words_for_app(WordUseStore& store,
                                                          std::string_view app) {
  std::vector<std::string> list;
  {
    std::lock_guard lock(store.data_lock_);
    auto it = store.data_.apps.find(word_use_app_key(app));
    if (it != store.data_.apps.end() && !it->second.counts.empty()) {
      std::vector<std::pair<const std::string*, std::uint32_t>> ranked;
      ranked.reserve(it->second.counts.size());
      for (const auto& [id, count] : it->second.counts) ranked.emplace_back(&id, count);
      std::size_t n = std::min(max_hint_ids, ranked.size());
      std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(n),
                        ranked.end(), ranks_before);
      list.reserve(n);
      for (std::size_t i = 0; i < n; ++i) list.push_back(*ranked[i].first);
    }
  }
  std::lock_guard lock(store.hint_lock_);
  if (store.last_hint_ && *store.last_hint_ == list) return std::nullopt;
  store.last_hint_ = list;
  return list;
}

void word_use_forget_list(WordUseStore& store) {
  std::lock_guard lock(store.hint_lock_);
  store.last_hint_.reset();
}

void load_word_use(WordUseStore& store,
                   const std::expected<std::filesystem::path, std::string>& local_data_dir) {
  if (!local_data_dir) {
    log::warn("zuli_desktop_lib", "no local data dir; word use is not kept: {}",
              local_data_dir.error());
    return;
  }
  std::filesystem::path path = *local_data_dir / file_name;
  WordUse loaded;
  auto bytes = read_file(path, file_max_bytes);
  if (!bytes) {
    // A file this run cannot read (over the cap, say) is saved over at the
    // next change and removed at sign-out: the path is kept below either way.
    if (bytes.error().kind != IoErrorKind::NotFound)
      log::warn(target, "cannot read the word-use file: {}", bytes.error().kind_name());
  } else if (auto parsed = parse_word_use(*bytes); parsed) {
    loaded = std::move(*parsed);
    if (const std::size_t dropped = drop_long_ids(loaded); dropped > 0)
      log::warn(target, "event=word_use_load outcome=long_ids_skipped count={} max_bytes={}",
                dropped, max_word_id_bytes);
  } else {
    log::warn(target, "word-use file is unreadable; starting empty");
  }
  {
    std::lock_guard lock(store.data_lock_);
    store.data_ = std::move(loaded);
    store.revision_ += 1;
    store.saved_revision_ = store.revision_;
  }
  std::lock_guard lock(store.path_lock_);
  store.path_ = path;
}

void forget_word_use(WordUseStore& store) {
  store.generation_.fetch_add(1);
  std::lock_guard save(store.save_lock_);
  {
    std::lock_guard lock(store.data_lock_);
    store.data_ = WordUse{};
    store.revision_ += 1;
  }
  {
    std::lock_guard lock(store.hint_lock_);
    store.last_hint_.reset();
  }
  std::lock_guard lock(store.path_lock_);
  if (!store.path_) return;
  // The temporary sibling of a failed save may hold the account's word ids too.
  for (const std::filesystem::path& file : {*store.path_, json_tmp_path(*store.path_)}) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec) log::warn(target, "cannot remove the word-use file: {}", IoError::from(ec).kind_name());
  }
}

void save_word_use(WordUseStore& store, const std::filesystem::path& path,
                   std::uint64_t generation) {
  // The save lock keeps writers in order and the reset out while one writes;
  // the data lock is held only to take the text, so counting and the hint
  // lookup do not wait for the disk.
  std::lock_guard save(store.save_lock_);
  if (store.generation_.load() != generation) return;
  std::string text;
  std::uint64_t revision = 0;
  {
    std::lock_guard lock(store.data_lock_);
    // A save that ran after this one was asked for already wrote this state.
    if (store.saved_revision_ == store.revision_) return;
    text = write_word_use(store.data_);
    revision = store.revision_;
  }
  if (path.has_parent_path()) {
    if (auto made = zuli::create_directories(path.parent_path()); !made) {
      log::warn(target, "cannot save the word-use file: {}", made.error().kind_name());
      return;
    }
  }
  auto written = replace_file(path, text, {.temporary = json_tmp_path(path), .flush = true});
  if (!written) {
    log::warn(target, "cannot save the word-use file: {}", written.error().kind_name());
    return;
  }
  std::lock_guard lock(store.data_lock_);
  store.saved_revision_ = revision;
}

std::string write_word_use(const WordUse& data) {
  std::string out = fmt::format("{{\"seq\":{},\"apps\":{{", data.seq);
  bool first_app = true;
  for (const auto& [key, app] : data.apps) {
    if (!first_app) out += ',';
    first_app = false;
    json::write_string_to(out, key);
    out += fmt::format(":{{\"last_used\":{},\"counts\":{{", app.last_used);
    bool first_id = true;
    for (const auto& [id, count] : app.counts) {
      if (!first_id) out += ',';
      first_id = false;
      json::write_string_to(out, id);
      out += fmt::format(":{}", count);
    }
    out += "}}";
  }
  out += "}}";
  return out;
}

std::expected<WordUse, std::string> parse_word_use(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error().text);
  auto members = record_members<2>(*value, "WordUse", {"seq", "apps"});
  if (!members) return std::unexpected(members.error());
  WordUse data;
  auto seq = read_u64(*(*members)[0], "seq");
  if (!seq) return std::unexpected(seq.error());
  data.seq = *seq;
  const json::Value& apps = *(*members)[1];
  if (!apps.is_object()) return std::unexpected(std::string("\"apps\" is not an object"));
  for (const auto& [key, app] : apps.as_object()) {
    auto use = read_app_use(app);
    if (!use) return std::unexpected(use.error());
    data.apps[key] = std::move(*use);  // a later member with the same key replaces it
  }
  return data;
}

}  // namespace zuli
