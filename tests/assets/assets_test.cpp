/*
 * Checks the embedded web assets: the table lists the expected paths in order and decodes into
 * lookups by absolute path, while the Brotli decoder and the table decode refuse each kind of bad
 * input with its exact error text.
 */
#include "assets/assets.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zuli {
namespace {

TEST(EmbeddedAssets, HoldExactlyTheSixPathsAndDecode) {
  const auto table = embedded_assets();
  // The table's length and order must match asset_paths entry by entry, so a reorder on either
  // side fails here.
  ASSERT_EQ(table.size(), std::size(asset_paths));
  for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].path, asset_paths[i]);

  auto decoded = DecodedAssets::decode(table);
  ASSERT_TRUE(decoded) << decoded.error();
  const DecodedAsset* index = decoded->find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // The page names its script and style sheet by the embedded paths.
  EXPECT_NE(index->content.find("/assets/index-BR9eJAT3.js"), std::string::npos);
  EXPECT_NE(index->content.find("/assets/index-PQ54frpb.css"), std::string::npos);
  const DecodedAsset* icon = decoded->find("/favicon.svg");
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->content_type, "image/svg+xml");
  EXPECT_NE(icon->content.find("<svg"), std::string::npos);
  // Lookup is by exact path: a name not in the table, or one without its leading slash, yields
  // null.
  EXPECT_EQ(decoded->find("/missing.js"), nullptr);
  EXPECT_EQ(decoded->find("index.html"), nullptr);
}

TEST(EmbeddedAssets, RefuseTruncatedCorruptOversizedAndTrailingData) {
  // Entry 1 is the script whose path the size-mismatch message at the end names.
  const EmbeddedAsset& script = embedded_assets()[1];
  const auto whole = script.brotli;
  ASSERT_GT(whole.size(), 8u);

  auto full = brotli_decode(whole, kAssetOutputCap);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->size(), script.size);

  struct Case {
    std::vector<unsigned char> bytes;
    std::size_t cap;
    std::string error;
  };
  std::vector<unsigned char> trailing(whole.begin(), whole.end());
  trailing.push_back(0);
  // Each case cuts or alters the valid stream: one byte short, half of it and nothing at all read
  // as truncated, a cap one byte below the true size fails on size, and one extra zero byte fails
  // as trailing data.
  const Case cases[] = {
      {{whole.begin(), whole.end() - 1}, kAssetOutputCap, "truncated Brotli stream"},
      {{whole.begin(), whole.begin() + whole.size() / 2},
       kAssetOutputCap,
       "truncated Brotli stream"},
      {{}, kAssetOutputCap, "truncated Brotli stream"},
      {{whole.begin(), whole.end()},
       script.size - 1,
       "decoded data larger than " + std::to_string(script.size - 1) + " bytes"},
      {trailing, kAssetOutputCap, "data after the Brotli stream"},
  };
  for (const auto& c : cases) {
    auto result = brotli_decode(c.bytes, c.cap);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error(), c.error);
  }
  // Bytes that are not a Brotli stream are checked only by the message's prefix, since it carries
  // further detail.
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  auto corrupt = brotli_decode(garbage, kAssetOutputCap);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(corrupt.error().starts_with("corrupt Brotli stream")) << corrupt.error();

  // A table entry whose recorded size disagrees is refused with its path.
  EmbeddedAsset wrong = script;
  wrong.size += 1;
  auto decoded = DecodedAssets::decode(std::span(&wrong, 1));
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().starts_with("asset /assets/index-BR9eJAT3.js: decoded"));
}

}  // namespace
}  // namespace zuli
