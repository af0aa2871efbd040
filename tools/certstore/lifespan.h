// How long the certificates that certstore makes are valid: the --days
// option of the commands that make them, and the lifespan it stands for.
#pragma once

#include <cstdint>
#include <optional>

namespace CLI {
class App;
}

namespace certstore {

// The largest --days a certificate can be made with.
inline constexpr std::uint32_t kMaxDays = 24855;

// DaysOption declares --days (1 to kMaxDays) on `command`, bound to
// `days`; its help text is `help` followed by the range and the default.
void DaysOption(CLI::App& command, std::optional<std::uint32_t>& days, const char* help = "Validity in days");

// LifespanSeconds turns --days into seconds (the library's default
// lifespan when absent).
std::uint32_t LifespanSeconds(const std::optional<std::uint32_t>& days);

}  // namespace certstore
