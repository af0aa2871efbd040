// kMaxDays days in seconds still fit the library's 32-bit lifespan
// (24855 * 86400 is just below 2^31).
#include "lifespan.h"

#include <CLI/CLI.hpp>

#include "store/feature.h"

namespace certstore {

void DaysOption(CLI::App& command, std::optional<std::uint32_t>& days, const char* help) {
  command.add_option("--days", days, help)->check(CLI::Range(1u, kMaxDays));
}

std::uint32_t LifespanSeconds(const std::optional<std::uint32_t>& days) {
  if (!days) return tovcert::store::GetDefaultLifespanSeconds();
  return *days * 24u * 3600u;
}

}  // namespace certstore
