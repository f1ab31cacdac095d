#pragma once
// Where the cloud key rests. With an OS credential store (the Secret Service on Linux) the key
// lives there and the settings row holds an empty text; without one the row keeps the value,
// in a database file that only its owner may read.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kalvex::sync {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored secret under `name`; nullopt when there is none.
  virtual std::expected<std::optional<std::string>, std::string> load(std::string_view name) = 0;
  virtual std::expected<void, std::string> save(std::string_view name, std::string_view secret) = 0;
  virtual std::expected<void, std::string> erase(std::string_view name) = 0;
};

// The Secret Service of the session bus, or null when none answers (no session bus, or no
// service on it: a headless machine).
std::unique_ptr<CredentialStore> open_secret_service();

// The settings key whose value is a secret.
inline constexpr std::string_view kCloudKeySetting = "cloud_api_key";

inline bool is_secret_setting(std::string_view key) { return key == kCloudKeySetting; }

// The value the screens and the upload see for the cloud key, given what its settings row
// holds. A row that holds a value wins (it was written while no store was there); otherwise
// the store's secret, or the row's empty text.
std::string reveal_cloud_key(CredentialStore* store, std::string row_value);

// `get_all_settings`'s object (compact JSON, as the settings code writes it) with the cloud
// key's empty row value replaced by the store's secret.
std::string reveal_in_settings_json(CredentialStore* store, std::string json);

// Puts `value` into the store and returns what the settings row is to hold: an empty text
// when the store took it, the value itself when there is no store or it refused.
std::string conceal_cloud_key(CredentialStore* store, std::string_view value);

}  // namespace kalvex::sync
