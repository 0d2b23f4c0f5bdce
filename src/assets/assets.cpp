/*
 * Turns the compiled-in Brotli table into decoded assets. brotli_decode streams one compressed
 * span through a decoder in 16 KiB chunks and caps the total output. DecodedAssets::decode runs it
 * over the table entries in order and checks each result against the recorded size before storing
 * path, content type and content. find then scans that vector by exact path, so the first entry
 * with a matching path is returned.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <memory>

namespace zuli {

std::expected<std::string, std::string> brotli_decode(std::span<const unsigned char> compressed,
                                                      std::size_t max_output) {
  // The unique_ptr with BrotliDecoderDestroyInstance as deleter frees the decoder on every return
  // below; the null arguments select the library's default allocator.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::unexpected(std::string("cannot make a Brotli decoder"));
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  // Each decoder call fills at most this stack buffer, which is copied into out before the next
  // call reuses it.
  std::uint8_t chunk[16384];
  while (true) {
    std::size_t available_out = sizeof chunk;
    std::uint8_t* next_out = chunk;
    const auto result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in,
                                                      &available_out, &next_out, nullptr);
    const std::size_t produced = sizeof chunk - available_out;
    // The check subtracts from the remaining room instead of adding to out.size(), so the sum
    // cannot overflow; out.size() never passes max_output, so the subtraction cannot wrap. With
    // max_output 20000 and 16384 bytes kept, a second chunk of more than 3616 bytes fails.
    if (produced > max_output - out.size())
      return std::unexpected("decoded data larger than " + std::to_string(max_output) + " bytes");
    out.append(reinterpret_cast<const char*>(chunk), produced);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // A finished stream followed by leftover input is refused, so one entry holds exactly one
        // stream.
        if (available_in != 0) return std::unexpected(std::string("data after the Brotli stream"));
        return out;
      // The chunk was full, so loop to drain more output from the same input.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole span was handed over at once, so a request for more input means the stream ends
      // early.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return std::unexpected(std::string("truncated Brotli stream"));
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::unexpected(std::string("corrupt Brotli stream: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

std::expected<DecodedAssets, std::string> DecodedAssets::decode(
    std::span<const EmbeddedAsset> table, std::size_t max_output) {
  DecodedAssets decoded;
  for (const auto& entry : table) {
    auto content = brotli_decode(entry.brotli, max_output);
    if (!content)
      return std::unexpected("asset " + std::string(entry.path) + ": " + content.error());
    // The decoded length must equal the size recorded at build time; a mismatch names the path and
    // both counts.
    if (content->size() != entry.size)
      return std::unexpected("asset " + std::string(entry.path) + ": decoded " +
                             std::to_string(content->size()) + " bytes, expected " +
                             std::to_string(entry.size));
    decoded.assets_.push_back(DecodedAsset{std::string(entry.path), std::string(entry.content_type),
                                           std::move(*content)});
  }
  // Either every entry decoded or an error came back, so no partly filled set is returned.
  return decoded;
}

const DecodedAsset* DecodedAssets::find(std::string_view path) const {
  for (const auto& asset : assets_)
    if (asset.path == path) return &asset;
  return nullptr;
}

}  // namespace zuli
