#include "shell/host/compat.h"

#if !WEBKIT_CHECK_VERSION(2, 40, 0)
#error "WebKitGTK 2.40 or later is needed (script message handlers with reply)"
#endif

namespace tolm::shell::compat {

WebKitWebView* newWebView(const std::filesystem::path& dataDir, WebKitUserContentManager* content) {
  const std::string data = (dataDir / "data").string();
  const std::string cache = (dataDir / "cache").string();
  // The GTK 3 library keeps website data on the web context; the network
  // session of the GTK 4 library does not exist here.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(context);
  return view;
}

void setRendering(WebKitSettings* settings, rendering r) {
  webkit_settings_set_hardware_acceleration_policy(
      settings, r == rendering::accelerated ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                            : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  const bool extras = r != rendering::safest;
  webkit_settings_set_enable_webgl(settings, extras);
#if WEBKIT_CHECK_VERSION(2, 46, 0)
  webkit_settings_set_enable_2d_canvas_acceleration(settings, extras);
#endif
}

bool isClipboardRead(WebKitPermissionRequest* request) {
#if WEBKIT_CHECK_VERSION(2, 42, 0)
  return WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request);
#else
  (void)request;
  return false;
#endif
}

}  // namespace tolm::shell::compat
