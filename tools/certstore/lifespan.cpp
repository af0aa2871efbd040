// kMaxDays days in seconds still fit the library's 32-bit lifespan
// (24855 * 86400 is just below 2^31).
#include "lifespan.h"

#include <CLI/CLI.hpp>

#include "number_check.h"
#include "store/feature.h"

namespace certstore {

void DaysOption(CLI::App& command, std::optional<std::uint32_t>& days, const char* help) {
  command.add_option("--days", days, std::string(help) + ": 1 to " + std::to_string(kMaxDays) + " (default 3650)")
      ->type_name("DAYS")
      ->transform(WholeNumber(1, kMaxDays));
}

std::uint32_t LifespanSeconds(const std::optional<std::uint32_t>& days) {
  if (!days) return tovcert::store::GetDefaultLifespanSeconds();
  return *days * 24u * 3600u;
}

}  // namespace certstore
