// libFuzzer target: every input is one relay frame; see round_trip.hpp for
// the property checked. Built by fuzz/run, not by the CMake build.
#include "round_trip.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view frame(reinterpret_cast<const char*>(data), size);
  std::string fault = zuli::fuzz::round_trip_fault(frame);
  if (!fault.empty()) {
    std::fprintf(stderr, "round trip broken: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
