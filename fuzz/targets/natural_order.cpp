// Natural ordering of file names: a consistent order for any two names.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/naming.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovalin::app;
  const std::string all(reinterpret_cast<const char*>(data), size);
  // The input splits at its first NUL into two names: a before it, b after it, with b empty when
  // there is no NUL.
  const auto cut = all.find('\0');
  const std::string a = all.substr(0, cut);
  const std::string b = cut == std::string::npos ? std::string() : all.substr(cut + 1);
  (void)has_media_extension(a);
  (void)natural_chunks(a);
  const auto ab = natural_path_cmp(a, b);
  const auto ba = natural_path_cmp(b, a);
  // Swapping the arguments must flip the sign of the result and keep equality.
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();  // antisymmetric
  if (natural_path_cmp(a, a) != 0) __builtin_trap();                    // reflexive
  return 0;
}
