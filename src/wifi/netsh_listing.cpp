#include "wifi/netsh_listing.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "wifi/netsh_fields.hpp"

namespace kelti::wifi {
namespace {

constexpr std::size_t kAuthenticationPosition = 2;

bool is_whole_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "SSID 12", "BSSID 3": a label that numbers an entry of a list.
bool numbers_an_entry(std::string_view label) {
  auto blank = label.rfind(' ');
  return blank != std::string_view::npos && blank > 0 && is_whole_number(label.substr(blank + 1));
}

std::optional<int> percentage(std::string_view value) {
  value = trim_blanks(value);
  if (!value.ends_with('%'))
    return std::nullopt;
  int percent = 0;
  if (!parse_percent(trim_blanks(value.substr(0, value.size() - 1)), percent))
    return std::nullopt;
  return percent;
}

class ListingReader {
 public:
  void read_line(std::string_view line) {
    const std::size_t indentation = indentation_of(line);
    std::string_view content = line.substr(indentation);
    if (content.empty())
      return;
    auto field = split_netsh_field(content);

    if (indentation == 0) {
      end_access_point();
      network_.reset();
      if (field && numbers_an_entry(field->label)) {
        network_ = Network{std::string(field->value)};
        listing_seen_ = listing_seen_ || is_aligned_field(content);
      }
      read_header_line(content);
      return;
    }
    if (!network_ || !field)
      return;

    auto& entry_indentation = network_->access_point_indentation;
    bool inside_access_point = entry_indentation && indentation > *entry_indentation;
    if (!inside_access_point) {
      end_access_point();
      if (numbers_an_entry(field->label)) {
        entry_indentation = indentation;
        access_point_ = PendingAccessPoint{std::string(trim_blanks(field->value))};
      } else if (++network_->properties_seen == kAuthenticationPosition) {
        network_->security = trim_blanks(field->value);
      }
      return;
    }
    if (!access_point_)
      return;
    // Groups nested deeper still (a load report's station count, say) are not the
    // access point's own figures.
    if (!access_point_->detail_indentation)
      access_point_->detail_indentation = indentation;
    if (indentation > *access_point_->detail_indentation)
      return;
    std::string_view value = trim_blanks(field->value);
    if (!access_point_->percent) {
      if (auto percent = percentage(value)) {
        access_point_->percent = percent;
        return;
      }
    }
    if (!access_point_->channel && is_whole_number(value))
      access_point_->channel = value;
  }

  std::vector<AccessPoint> finish() {
    end_access_point();
    return std::move(access_points_);
  }

  // Whether the tool printed a listing at all, rather than a message in its place.
  bool listing_seen() const { return listing_seen_; }

 private:
  struct Network {
    std::string ssid;
    std::string security{};
    std::size_t properties_seen = 0;
    // Lines indented deeper than an access point's own line describe that access point.
    std::optional<std::size_t> access_point_indentation{};
  };
  struct PendingAccessPoint {
    std::string mac;
    std::optional<int> percent{};
    std::optional<std::string> channel{};
    std::optional<std::size_t> detail_indentation{};
  };

  void end_access_point() {
    if (access_point_ && network_ && is_hardware_address(access_point_->mac) &&
        is_possible_ssid(network_->ssid) && access_point_->percent && access_point_->channel) {
      access_points_.push_back({access_point_->mac, network_->ssid, *access_point_->channel,
                                signal_level_from_percent(*access_point_->percent),
                                network_->security});
    }
    access_point_.reset();
  }

  // The header's two lines. Messages have no such pair: "...(wlansvc) is not running.",
  // the Location notice with its "ms-settings:privacy-location", "...returns error 5:".
  void read_header_line(std::string_view content) {
    if (interface_line_ && content.find(':') == std::string_view::npos &&
        content.find_first_of("0123456789") != std::string_view::npos) {
      listing_seen_ = true;
    }
    const auto colon = content.find(':');
    interface_line_ =
        is_aligned_field(content) && !numbers_an_entry(trim_blanks(content.substr(0, colon)));
  }

  std::optional<Network> network_;
  std::optional<PendingAccessPoint> access_point_;
  std::vector<AccessPoint> access_points_;
  bool interface_line_ = false;
  bool listing_seen_ = false;
};

}  // namespace

ScanResult parse_netsh_listing(std::string_view listing) {
  ListingReader reader;
  for (std::string_view rest = listing; !rest.empty();)
    reader.read_line(next_line(rest));
  auto access_points = reader.finish();
  // Without its header the output is netsh's word on why it could not list (no Location
  // permission, the WLAN service stopped, no wireless interface): the technician is to read
  // it, not an empty list that looks like empty air.
  if (!reader.listing_seen())
    return scan_failed(printed_instead(listing, "netsh"));
  return access_points;
}

}  // namespace kelti::wifi
