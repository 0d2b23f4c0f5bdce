// The embedded user interface: the UI build output, compressed with Brotli at
// build time into a table keyed by path ("/index.html", "/assets/...", ...), and
// decoded once at start-up.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuli {

struct EmbeddedAsset {
  std::string_view path;
  std::string_view content_type;
  std::span<const unsigned char> brotli;
  std::size_t size = 0;  // decoded bytes
};

// The six paths the pages and the shell use.
inline constexpr std::string_view asset_paths[] = {
    "/index.html",  "/assets/index-BR9eJAT3.js", "/assets/index-PQ54frpb.css",
    "/favicon.svg", "/zuli-wordmark.svg",        "/zuli-wordmark-white.svg"};

// The table built into the program.
std::span<const EmbeddedAsset> embedded_assets();

// No decoded asset may be larger than this.
inline constexpr std::size_t kAssetOutputCap = 16 * 1024 * 1024;

// Decodes one Brotli stream; fails when the output would pass max_output bytes,
// when the stream is corrupt or truncated, or when bytes follow its end.
std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> compressed,
                                                      std::size_t max_output);

struct DecodedAsset {
  std::string path;
  std::string content_type;
  std::string content;
};

class DecodedAssets {
 public:
  // Decodes every entry (each at most max_output bytes and exactly its recorded
  // size); the first failure names the path.
  static std::expected<DecodedAssets, std::string> decode(std::span<const EmbeddedAsset> table,
                                                          std::size_t max_output = kAssetOutputCap);
  // The asset at this path ("/index.html"); nullptr when there is none.
  const DecodedAsset* find(std::string_view path) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<DecodedAsset> assets_;
};

}  // namespace zuli
