// The decoders of outside input, each as a fuzz target: one call with the
// input's bytes, which must end without a sanitizer report whatever the
// bytes are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marlune_fuzz {

struct Target {
  const char* name;
  void (*run)(std::span<const std::uint8_t> input);
  std::size_t max_len;  // longer mutants are cut to this
};

const std::vector<Target>& targets();

}  // namespace marlune_fuzz
