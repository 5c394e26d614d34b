// What a Wi-Fi scan yields, whatever tool produced it, and the scanning facility's
// interface. Everything here is platform-free; each platform's facility lives in a
// source of its own.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kelti::wifi {

// One access point, every field as text, as the pages receive it.
struct AccessPoint {
  std::string mac;           // BSSID, letters in the tool's case
  std::string ssid;          // empty for a hidden network
  std::string channel;       // as the tool shows it
  std::string signal_level;  // dBm estimate, e.g. "-60"
  std::string security;      // empty for an open network

  bool operator==(const AccessPoint&) const = default;
};

inline constexpr std::string_view kScanFailedPrefix = "Wi-Fi scan failed: ";

// A scan that could not be made: the rejection text the page receives, kScanFailedPrefix
// and why.
inline Failure<std::string> scan_failed(std::string_view why) {
  return fail(std::string(kScanFailedPrefix) + std::string(why));
}

// The most a scanning tool may print; a tool that prints more is ended and the scan refused.
// A real listing of a hundred access points is some tens of kilobytes.
inline constexpr std::size_t kListingLimit = std::size_t{4} << 20;

using ScanResult = Result<std::vector<AccessPoint>>;

class Scanner {
 public:
  virtual ~Scanner() = default;
  // One scan; blocks until the platform's tool has finished.
  virtual ScanResult scan() = 0;
};

// The facility of the platform the program was built for.
std::unique_ptr<Scanner> make_system_scanner();

// Signal quality in percent to dBm: p / 2 - 100, truncating toward zero.
std::string signal_level_from_percent(int percent);

// A whole number from 0 to 100 written in decimal digits, and nothing else.
bool parse_percent(std::string_view text, int& percent);

// Six pairs of hexadecimal digits separated by colons.
bool is_hardware_address(std::string_view text);

// Whether a network name as a tool shows it can be a real one: at most 32 characters, for
// an SSID's 32 octets. Characters, not the text's bytes: a tool that shows a name's octets
// in another code page (Latin-1, say) makes up to three UTF-8 bytes of each, but never more
// than one character.
bool is_possible_ssid(std::string_view ssid);

// Takes the next line off `rest`: the text before its line break, "\n" or "\r\n" (netsh
// writes the second, and a listing may have passed through either system).
std::string_view next_line(std::string_view& rest);

// One line of nmcli's terse output (--terse --escape yes): its fields, split at the colons
// that are not escaped, with the escapes (a backslash before a colon or a backslash) removed.
std::vector<std::string> split_terse_fields(std::string_view line);

// A terse field as the pages expect it: some nmcli versions write "--" for a value that is
// not there (a hidden network's name, no security) even in terse mode.
std::string without_placeholder(const std::string& field);

// The first lines of a tool's message (its first paragraph) on one line, cut to a few
// hundred bytes: for a rejection text, which must stay short whatever the tool printed.
// Empty when the tool printed nothing but blanks.
std::string first_lines(std::string_view message);

// What a tool printed in place of its listing, for a rejection text: its first lines, or
// "<tool> printed no listing" when it printed nothing.
std::string printed_instead(std::string_view output, std::string_view tool);

}  // namespace kelti::wifi
