// Secret bytes that wipe themselves: every key, shared secret and approval
// code of remote access lives in one of these, so that a copy handed to
// another thread is wiped when that thread lets it go.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace zuli {

// Overwrites the bytes with zeros in a way the compiler keeps.
void wipe_bytes(std::span<std::uint8_t> bytes);

template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t, N> bytes) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = bytes[i];
  }
  SecretBytes(const SecretBytes&) = default;
  SecretBytes& operator=(const SecretBytes&) = default;
  ~SecretBytes() { wipe_bytes(bytes_); }

  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

// A 32-byte secret: the desktop secret, a pair key, a view key, an approval code.
using SecretKey = SecretBytes<32>;

// Secret bytes of any length, such as an opened plaintext, that wipe
// themselves. Move-only: the bytes stay in the one buffer they were made in.
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(std::vector<std::uint8_t>&& bytes) : bytes_(std::move(bytes)) {}
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {
    other.bytes_.clear();
  }
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      wipe_bytes(bytes_);
      bytes_ = std::move(other.bytes_);
      other.bytes_.clear();
    }
    return *this;
  }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer() { wipe_bytes(bytes_); }

  std::span<const std::uint8_t> span() const { return bytes_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  friend bool operator==(const SecretBuffer& a, const std::vector<std::uint8_t>& b) {
    return a.bytes_ == b;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace zuli
