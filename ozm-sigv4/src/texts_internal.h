// Date and hex texts written into the caller's buffer, so that the signer's
// fixed-size texts take no heap buffer of their own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ozm_sigv4::detail {

// Room for the longest date-time text (a year of ten digits and a sign).
inline constexpr std::size_t kUtcTextMax = 32;

// YYYYMMDD, or with "T" HHMMSS "Z"; gives the length written.
std::size_t put_utc_text(char* out, std::chrono::system_clock::time_point t, bool with_time);

// 2 * n lower-case hex digits.
void put_hex_lower(const std::uint8_t* in, std::size_t n, char* out);

}  // namespace ozm_sigv4::detail
