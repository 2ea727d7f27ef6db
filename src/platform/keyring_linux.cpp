#include "platform/keyring_linux.h"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "base/base64.h"

namespace tolm::platform::keyring {

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tolmvps.Tolmbay.SecretKey",
      SECRET_SCHEMA_NONE,
      {{"data-dir", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

}  // namespace

bool running() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return false;
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kServiceName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &err);
  g_object_unref(bus);
  if (!r) {
    g_clear_error(&err);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

std::optional<std::string> lookup(const std::filesystem::path& dir) {
  GError* err = nullptr;
  gchar* text =
      secret_password_lookup_sync(schema(), nullptr, &err, "data-dir", dir.c_str(), nullptr);
  if (!text) {
    g_clear_error(&err);
    return std::nullopt;
  }
  auto key = base64Decode(text);
  secret_password_free(text);
  if (!key || key->empty()) return std::nullopt;
  return std::move(key).value();
}

bool store(const std::filesystem::path& dir, const std::string& key) {
  GError* err = nullptr;
  const std::string text = base64Encode(key);
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Tolmbay 密钥",
                                           text.c_str(), nullptr, &err, "data-dir", dir.c_str(),
                                           nullptr);
  g_clear_error(&err);
  return ok;
}

}  // namespace tolm::platform::keyring
