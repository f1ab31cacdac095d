#include "sync/credential_store.hpp"

#include "records/json_writer.hpp"

#include <libsecret/secret.h>

namespace kalvex::sync {

namespace {

const SecretSchema* kalvex_schema() {
  static const SecretSchema schema = {
      "com.kalvex.app.Setting",
      SECRET_SCHEMA_NONE,
      {
          {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return "credential store: " + text;
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> load(std::string_view name) override {
    const std::string attr(name);
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(kalvex_schema(), nullptr, &error, "setting",
                                                attr.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (secret == nullptr) return std::optional<std::string>();
    std::string value(secret);
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  std::expected<void, std::string> save(std::string_view name, std::string_view secret) override {
    const std::string attr(name);
    const std::string value(secret);
    GError* error = nullptr;
    const gboolean ok =
        secret_password_store_sync(kalvex_schema(), SECRET_COLLECTION_DEFAULT, "Kalvex cloud API key",
                                   value.c_str(), nullptr, &error, "setting", attr.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    if (!ok) return std::unexpected(std::string("credential store: the secret was not stored"));
    return {};
  }

  std::expected<void, std::string> erase(std::string_view name) override {
    const std::string attr(name);
    GError* error = nullptr;
    secret_password_clear_sync(kalvex_schema(), nullptr, &error, "setting", attr.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error));
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> open_secret_service() {
  // No session bus means no store; asking libsecret anyway would try to launch a bus.
  const gchar* runtime_dir = g_getenv("XDG_RUNTIME_DIR");
  const bool bus_socket =
      runtime_dir != nullptr &&
      g_file_test((std::string(runtime_dir) + "/bus").c_str(), G_FILE_TEST_EXISTS);
  const gchar* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if ((address == nullptr || *address == '\0') && !bus_socket) return nullptr;
  auto store = std::make_unique<SecretServiceStore>();
  // A lookup answers only when a service really is on the bus.
  if (!store->load("kalvex-probe")) return nullptr;
  return store;
}

std::string reveal_cloud_key(CredentialStore* store, std::string row_value) {
  if (!row_value.empty() || store == nullptr) return row_value;
  auto secret = store->load(kCloudKeySetting);
  if (secret && *secret) return std::move(**secret);
  return row_value;
}

std::string reveal_in_settings_json(CredentialStore* store, std::string json) {
  if (store == nullptr) return json;
  // Inside a JSON string every quote is escaped, so this text after "{" or "," can only be the
  // member itself.
  const std::string member = "\"cloud_api_key\":\"\"";
  std::size_t at = 0;
  while ((at = json.find(member, at)) != std::string::npos) {
    if (at > 0 && (json[at - 1] == '{' || json[at - 1] == ',')) break;
    at += member.size();
  }
  if (at == std::string::npos) return json;
  const std::string secret = reveal_cloud_key(store, "");
  if (secret.empty()) return json;
  std::string value;
  records::append_json_string(value, secret);
  json.replace(at + member.size() - 2, 2, value);
  return json;
}

std::string conceal_cloud_key(CredentialStore* store, std::string_view value) {
  if (store == nullptr) return std::string(value);
  if (value.empty()) {
    // An empty key is no secret: the row's empty text says the same whatever the store does.
    (void)store->erase(kCloudKeySetting);
    return {};
  }
  if (store->save(kCloudKeySetting, value)) return {};
  return std::string(value);
}

}  // namespace kalvex::sync
