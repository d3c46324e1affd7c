// The GTK 3 / WebKitGTK 4.1 backend, built as libmorvane-gui.so so that the
// program's command-line paths never load a window library.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <libnotify/notify.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <string>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "framework/backend.h"

namespace framework {
namespace {

struct GtkWindowParts {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, GtkWidget*> menu_items;
  bool destroying = false;
  std::string pending_url;      // a hidden window's page, loaded when it is first shown
  bool caret_released = false;  // the view's focus is away to restart its caret
  ContextMenuFilter context_menu;
  KeyFilter keys;
};

class GtkBackend;

struct SignalTarget {
  GtkBackend* backend;
  std::string label;
};

// The engine's entries under the names the program's filter knows.
const char* context_menu_name(WebKitContextMenuItem* item) {
  if (webkit_context_menu_item_is_separator(item)) return "separator";
  switch (webkit_context_menu_item_get_stock_action(item)) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
      return "openLink";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      return "openLinkInNewWindow";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
      return "saveLinkAs";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
      return "copyLinkLocation";
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
      return "openImageInNewWindow";
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
      return "saveImageAs";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
      return "copyImage";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
      return "copyImageLocation";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      return "back";
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      return "forward";
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      return "stop";
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      return "reload";
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
      return "copy";
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
      return "cut";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
      return "paste";
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return "pasteAsPlainText";
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
      return "delete";
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return "selectAll";
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
      return "emoji";
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
      return "spellingGuess";
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return "inspectElement";
    case WEBKIT_CONTEXT_MENU_ACTION_CUSTOM:
      return "custom";
    default:
      return "other";
  }
}

// Whether a system tray holds the X11 screen's tray selection (false off X11).
bool x11_system_tray_held();

// A render node is what a GPU driver offers for drawing; without one, GL is a software
// rasterizer.
bool gpu_render_node_present() {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override {
    if (caret_timer_ != 0) g_source_remove(caret_timer_);
    if (tray_watch_ != 0) g_source_remove(tray_watch_);
    g_cancellable_cancel(caret_cancel_);
    g_object_unref(caret_cancel_);
  }

  Result init(BackendHost& host, const BackendConfig& config) override {
    host_ = &host;
    config_ = config;
    main_ = std::this_thread::get_id();
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    context_ = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context_, config_.asset_scheme.c_str(),
                                           &GtkBackend::on_scheme_request, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.asset_scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                config_.asset_scheme.c_str());
    if (config_.proxy) {
      auto* settings = webkit_network_proxy_settings_new(config_.proxy->c_str(), nullptr);
      webkit_website_data_manager_set_network_proxy_settings(
          webkit_web_context_get_website_data_manager(context_), WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
          settings);
      webkit_network_proxy_settings_free(settings);
    }
    if (config_.trusted_cert_file && config_.trusted_cert_host) {
      GError* err = nullptr;
      GTlsCertificate* cert =
          g_tls_certificate_new_from_file(config_.trusted_cert_file->c_str(), &err);
      if (cert == nullptr) {
        std::string text = err->message;
        g_error_free(err);
        return std::unexpected("cannot read the test certificate: " + text);
      }
      webkit_web_context_allow_tls_certificate_for_host(context_, cert,
                                                        config_.trusted_cert_host->c_str());
      g_object_unref(cert);
    }
    if (config_.automation) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(&GtkBackend::on_automation_started), this);
    }
    notify_ready_ = notify_init(config_.app_name.c_str());
    for (const auto& png : config_.window_icons) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
      bool ok = loader != nullptr &&
                gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                        png.size(), nullptr) &&
                gdk_pixbuf_loader_close(loader, nullptr);
      if (GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
        icons_ = g_list_append(icons_, g_object_ref(image));
      if (loader != nullptr) g_object_unref(loader);
    }
    if (icons_ != nullptr) gtk_window_set_default_icon_list(icons_);
    start_caret_clock();
    return {};
  }

  std::vector<int> window_icon_sizes(const std::string& label) const override {
    std::vector<int> sizes;
    auto it = windows_.find(label);
    if (it == windows_.end()) return sizes;
    GList* list = gtk_window_get_icon_list(GTK_WINDOW(it->second->window));
    if (list == nullptr) list = gtk_window_get_default_icon_list();
    for (GList* l = list; l != nullptr; l = l->next)
      sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(l->data)));
    g_list_free(list);
    return sizes;
  }

  void post(std::function<void()> task) override {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  void run() override {
    main_ = std::this_thread::get_id();
    gtk_main();
  }

  void quit() override {
    post([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  Result create_window(const WindowSpec& desc) override {
    const auto& c = desc.config;
    if (windows_.contains(c.label)) return std::unexpected("window exists: " + c.label);
    auto w = std::make_unique<GtkWindowParts>();
    w->label = c.label;
    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), c.title.c_str());
    if (icons_ != nullptr) gtk_window_set_icon_list(GTK_WINDOW(w->window), icons_);
    gtk_window_set_default_size(GTK_WINDOW(w->window), c.width, c.height);
    gtk_window_set_resizable(GTK_WINDOW(w->window), c.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(w->window), c.always_on_top);
    gtk_window_set_decorated(GTK_WINDOW(w->window), c.decorations);
    gtk_window_set_deletable(GTK_WINDOW(w->window), c.closable);
    if (c.center) gtk_window_set_position(GTK_WINDOW(w->window), GTK_WIN_POS_CENTER);
    if (c.maximized) gtk_window_maximize(GTK_WINDOW(w->window));
    if (c.fullscreen) gtk_window_fullscreen(GTK_WINDOW(w->window));
    if (!c.maximizable || !c.minimizable)
      gtk_window_set_type_hint(GTK_WINDOW(w->window), GDK_WINDOW_TYPE_HINT_DIALOG);

    auto* ucm = webkit_user_content_manager_new();
    auto* script =
        webkit_user_script_new(config_.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    auto* target = new SignalTarget{this, c.label};
    std::string signal = "script-message-with-reply-received::" + config_.bridge_channel;
    g_signal_connect_data(
        ucm, signal.c_str(), G_CALLBACK(&GtkBackend::on_script_message), target,
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm, config_.bridge_channel.c_str(), nullptr);
    // Every view shares one web process: the windows show pages of the same origin, and
    // each process of its own would hold some 60 MiB for a window that is mostly hidden.
    WebKitWebView* related = process_anchor();
    // Without a GPU, compositing runs each change (a caret's blink) through a software GL
    // pass over the whole window, some 100 ms of CPU, and holds a GL context, buffers and
    // rasterizer threads in the web process; painted on the CPU the same change takes a few
    // milliseconds. With a GPU the engine's own choice stands. Given at creation: the engine
    // cannot leave compositing once the page has it.
    auto* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE, nullptr);
    if (!gpu_render_node_present())
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    w->view = WEBKIT_WEB_VIEW(
        related != nullptr
            ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                           ucm, "settings", settings, nullptr)
            : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                           ucm, "settings", settings, "is-controlled-by-automation",
                           config_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);

    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    if (desc.menu)
      gtk_box_pack_start(GTK_BOX(box), build_menu_bar(*w, *desc.menu), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(w->view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(w->window), box);

    g_signal_connect_data(
        w->view, "notify::uri", G_CALLBACK(&GtkBackend::on_uri), new SignalTarget{this, c.label},
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    g_signal_connect_data(
        w->view, "decide-policy", G_CALLBACK(&GtkBackend::on_decide_policy),
        new SignalTarget{this, c.label},
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    // Before the key filter, which may stop the key.
    g_signal_connect_data(
        w->window, "key-press-event", G_CALLBACK(&GtkBackend::on_caret_key),
        new SignalTarget{this, c.label},
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    g_signal_connect(w->view, "key-press-event", G_CALLBACK(&GtkBackend::on_caret_input), this);
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(&GtkBackend::on_caret_input), this);
    g_signal_connect(w->window, "focus-in-event", G_CALLBACK(&GtkBackend::on_caret_input), this);
    g_signal_connect_data(
        w->window, "delete-event", G_CALLBACK(&GtkBackend::on_delete),
        new SignalTarget{this, c.label},
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    g_signal_connect_data(
        w->window, "destroy", G_CALLBACK(&GtkBackend::on_destroy), new SignalTarget{this, c.label},
        [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(box);
    // A hidden window's page waits for its first showing: until then its window and view
    // exist at the cost of a blank page.
    if (c.visible) {
      webkit_web_view_load_uri(w->view, c.url.c_str());
      gtk_widget_show(w->window);
    } else {
      w->pending_url = c.url;
    }
    windows_[c.label] = std::move(w);
    return {};
  }

  Result destroy_window(const std::string& label) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    w->destroying = true;
    gtk_widget_destroy(w->window);
    return {};
  }

  Result set_title(const std::string& label, const std::string& title) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
    return {};
  }

  Result set_visible(const std::string& label, bool visible) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    if (visible) {
      load_pending(*w);
      gtk_widget_show(w->window);
    } else
      gtk_widget_hide(w->window);
    return {};
  }

  Result focus(const std::string& label) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    load_pending(*w);
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    return {};
  }

  Result unminimize(const std::string& label) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
  }

  Result minimize(const std::string& label) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_iconify(GTK_WINDOW(w->window));
    return {};
  }

  Result set_size(const std::string& label, int width, int height) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    gtk_window_resize(GTK_WINDOW(w->window), width, height);
    return {};
  }

  Result set_min_size(const std::string& label, int width, int height) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    return {};
  }

  Result navigate(const std::string& label, const std::string& url) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    w->pending_url.clear();
    webkit_web_view_load_uri(w->view, url.c_str());
    return {};
  }

  Result eval(const std::string& label, const std::string& script) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return {};
  }

  Result set_menu_item_enabled(const std::string& label, const std::string& id,
                               bool enabled) override {
    auto* item = menu_item(label, id);
    if (item == nullptr) return std::unexpected("no menu item " + id + " in window " + label);
    gtk_widget_set_sensitive(item, enabled);
    return {};
  }

  Result set_menu_item_text(const std::string& label, const std::string& id,
                            const std::string& text) override {
    auto* item = menu_item(label, id);
    if (item == nullptr) return std::unexpected("no menu item " + id + " in window " + label);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    return {};
  }

  Result set_context_menu_filter(const std::string& label, ContextMenuFilter filter) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    if (!w->context_menu)
      g_signal_connect_data(
          w->view, "context-menu", G_CALLBACK(&GtkBackend::on_context_menu),
          new SignalTarget{this, label},
          [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
          GConnectFlags(0));
    w->context_menu = std::move(filter);
    return {};
  }

  // On the window, which sees a key before its webview does: a stopped key
  // goes to the webview (so the page gets it) and no further.
  Result set_key_filter(const std::string& label, KeyFilter filter) override {
    auto* w = find(label);
    if (w == nullptr) return missing(label);
    if (!w->keys)
      g_signal_connect_data(
          w->window, "key-press-event", G_CALLBACK(&GtkBackend::on_key_press),
          new SignalTarget{this, label},
          [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
          GConnectFlags(0));
    w->keys = std::move(filter);
    return {};
  }

  Result set_tray(const TraySpec& desc) override {
    // The indicator looks icons up by name, in a folder it is given: a file
    // path becomes its folder and the file's name without the extension.
    std::filesystem::path file(desc.icon);
    std::string name = file.is_absolute() ? file.stem().string() : desc.icon;
    if (indicator_ == nullptr) {
      indicator_ = app_indicator_new(config_.app_name.c_str(), name.c_str(),
                                     APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
      g_signal_connect(indicator_, "connection-changed",
                       G_CALLBACK(&GtkBackend::on_tray_connection), this);
      // An X11 tray that goes tells nobody: its selection is looked at.
      tray_watch_ = g_timeout_add_seconds(1, &GtkBackend::on_tray_watch, this);
    }
    if (file.is_absolute())
      app_indicator_set_icon_theme_path(indicator_, file.parent_path().c_str());
    app_indicator_set_icon_full(indicator_, name.c_str(), desc.tooltip.c_str());
    // AppIndicator has no tooltip; its title is what hosts show instead.
    app_indicator_set_title(indicator_, desc.tooltip.c_str());
    GtkWidget* menu = gtk_menu_new();
    GtkWidget* first = nullptr;
    for (auto& it : desc.items) {
      GtkWidget* item = it.id.empty() ? gtk_separator_menu_item_new()
                                      : gtk_menu_item_new_with_label(it.text.c_str());
      gtk_widget_set_sensitive(item, it.enabled);
      if (!it.id.empty()) {
        if (first == nullptr) first = item;
        g_object_set_data_full(G_OBJECT(item), "morvane-id", g_strdup(it.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(&GtkBackend::on_tray_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // The target is an item of the menu about to go: the indicator would
    // look up its parent after the old menu is freed.
    app_indicator_set_secondary_activate_target(indicator_, nullptr);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // A middle click on the indicator is the nearest thing to a click.
    if (first != nullptr) app_indicator_set_secondary_activate_target(indicator_, first);
    return {};
  }

  // A status-notifier host takes the indicator over the session bus;
  // without one the indicator falls back to an X11 system tray icon, which
  // shows only where a tray holds the screen's selection.
  bool tray_shown() const override {
    if (indicator_ == nullptr) return false;
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    if (connected) return true;
    return x11_system_tray_held();
  }

  Result remove_tray() override {
    if (tray_watch_ != 0) g_source_remove(std::exchange(tray_watch_, 0));
    tray_was_shown_ = false;
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
      indicator_ = nullptr;
    }
    return {};
  }

  void show_dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                   const std::string& title, const std::string& text,
                   const std::vector<std::string>& labels,
                   std::function<void(bool)> done) override {
    if (!on_main_thread()) {
      post([this, owner, kind, icon, title, text, labels, done = std::move(done)]() mutable {
        show_dialog(owner, kind, icon, title, text, labels, std::move(done));
      });
      return;
    }
    bool labelled = labels.size() == 2;
    GtkWindow* parent = nullptr;
    if (auto it = windows_.find(owner); it != windows_.end() && !it->second->destroying)
      parent = GTK_WINDOW(it->second->window);
    GtkWidget* d = gtk_message_dialog_new(
        parent, GTK_DIALOG_MODAL,
        icon == DialogIcon::Question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
        labelled                    ? GTK_BUTTONS_NONE
        : kind == DialogKind::YesNo ? GTK_BUTTONS_YES_NO
                                    : GTK_BUTTONS_OK,
        "%s", text.c_str());
    if (labelled) {
      gtk_dialog_add_button(GTK_DIALOG(d), labels[1].c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), labels[0].c_str(), GTK_RESPONSE_ACCEPT);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    }
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    auto* heap = new std::function<void(bool)>(std::move(done));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
          auto* fn = static_cast<std::function<void(bool)>*>(data);
          auto call = std::move(*fn);
          *fn = nullptr;
          gtk_widget_destroy(GTK_WIDGET(dialog));
          if (call)
            call(response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK ||
                 response == GTK_RESPONSE_ACCEPT);
        }),
        heap,
        [](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(d);
  }

  Result notify(const std::string& title, const std::string& body) override {
    if (!notify_ready_) return std::unexpected("notifications are not available");
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* err = nullptr;
    bool ok = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!ok) {
      std::string text = err != nullptr ? err->message : "notification failed";
      if (err != nullptr) g_error_free(err);
      return std::unexpected(text);
    }
    return {};
  }

  std::string webview_version() const override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }

 private:
  GtkWindowParts* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  static Result missing(const std::string& label) {
    return std::unexpected("no window labelled " + label);
  }
  GtkWidget* menu_item(const std::string& label, const std::string& id) {
    auto* w = find(label);
    if (w == nullptr) return nullptr;
    auto it = w->menu_items.find(id);
    return it == w->menu_items.end() ? nullptr : it->second;
  }

  GtkWidget* build_menu_bar(GtkWindowParts& w, const MenuBarSpec& desc) {
    GtkWidget* bar = gtk_menu_bar_new();
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w.window), accel);
    for (auto& sub : desc.submenus) {
      GtkWidget* top = gtk_menu_item_new_with_mnemonic(sub.text.c_str());
      GtkWidget* menu = gtk_menu_new();
      for (auto& it : sub.items) {
        GtkWidget* item = it.id.empty() ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_mnemonic(it.text.c_str());
        gtk_widget_set_sensitive(item, it.enabled);
        if (!it.id.empty()) {
          w.menu_items[it.id] = item;
          g_object_set_data_full(G_OBJECT(item), "morvane-id", g_strdup(it.id.c_str()), g_free);
          g_signal_connect_data(
              item, "activate", G_CALLBACK(&GtkBackend::on_menu_item),
              new SignalTarget{this, w.label},
              [](gpointer data, GClosure*) { delete static_cast<SignalTarget*>(data); },
              GConnectFlags(0));
          guint key = 0;
          GdkModifierType mods{};
          if (!it.accelerator.empty()) gtk_accelerator_parse(it.accelerator.c_str(), &key, &mods);
          if (key != 0)
            gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
      }
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
      gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    g_object_unref(accel);
    return bar;
  }

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string host;
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
      if (const char* h = g_uri_get_host(parsed)) host = h;
      g_uri_unref(parsed);
    }
    AssetResponse r = self->host_->on_asset_request(host, path != nullptr ? path : "/");
    auto* body = new std::string(std::move(r.body));
    GInputStream* stream = g_memory_input_stream_new_from_data(
        body->data(), static_cast<gssize>(body->size()), [](gpointer) {});
    g_object_set_data_full(G_OBJECT(stream), "morvane-body", body,
                           [](gpointer p) { delete static_cast<std::string*>(p); });
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, r.mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [name, value] : r.headers)
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    auto* w = t->backend->find(t->label);
    std::string page = w != nullptr && webkit_web_view_get_uri(w->view) != nullptr
                           ? webkit_web_view_get_uri(w->view)
                           : "";
    std::string body;
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      body = text;
      g_free(text);
    }
    JSCContext* js = jsc_value_get_context(value);
    g_object_ref(js);
    webkit_script_message_reply_ref(reply);
    auto once = std::make_shared<bool>(false);
    t->backend->host_->on_script_message(t->label, page, std::move(body),
                                         [js, reply, once](std::string envelope) {
                                           if (*once) return;
                                           *once = true;
                                           JSCValue* v = jsc_value_new_string(js, envelope.c_str());
                                           webkit_script_message_reply_return_value(reply, v);
                                           g_object_unref(v);
                                           webkit_script_message_reply_unref(reply);
                                           g_object_unref(js);
                                         });
    return TRUE;
  }

  static void on_uri(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    t->backend->host_->on_uri_changed(t->label, uri != nullptr ? uri : "");
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!t->backend->host_->on_navigation(t->label, uri != nullptr ? uri : "")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                  WebKitHitTestResult*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    auto* w = t->backend->find(t->label);
    if (w == nullptr || !w->context_menu) return FALSE;
    std::vector<WebKitContextMenuItem*> items;
    std::vector<std::string> names;
    for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
      items.push_back(item);
      names.emplace_back(context_menu_name(item));
    }
    auto remove = w->context_menu(names);
    std::sort(remove.begin(), remove.end(), std::greater<>());
    remove.erase(std::unique(remove.begin(), remove.end()), remove.end());
    for (std::size_t i : remove)
      if (i < items.size()) webkit_context_menu_remove(menu, items[i]);
    return FALSE;  // the engine shows what is left
  }

  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    auto* w = t->backend->find(t->label);
    if (w == nullptr || !w->keys) return FALSE;
    KeyPress key;
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(event->keyval));
    key.key = name != nullptr ? name : "";
    key.control = (event->state & GDK_CONTROL_MASK) != 0;
    key.shift = (event->state & GDK_SHIFT_MASK) != 0;
    key.alt = (event->state & GDK_MOD1_MASK) != 0;
    key.super = (event->state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    if (!w->keys(key)) return FALSE;
    gtk_widget_event(GTK_WIDGET(w->view), reinterpret_cast<GdkEvent*>(event));
    return TRUE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    return t->backend->host_->on_close_requested(t->label) ? FALSE : TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    auto* self = t->backend;
    std::string label = t->label;
    auto it = self->windows_.find(label);
    if (it == self->windows_.end()) return;
    self->windows_.erase(it);
    self->host_->on_window_destroyed(label);
  }

  static void on_menu_item(GtkMenuItem* item, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "morvane-id"));
    t->backend->host_->on_menu_item(t->label, id != nullptr ? id : "");
  }

  // The tray was shown and is no more: its status-notifier host or the X11
  // tray it fell back on went.
  void check_tray() {
    bool shown = tray_shown();
    if (std::exchange(tray_was_shown_, shown) && !shown)
      host_->on_tray_event({TrayEventKind::HostGone, ""});
  }
  static void on_tray_connection(AppIndicator*, gboolean, gpointer data) {
    static_cast<GtkBackend*>(data)->check_tray();
  }
  static gboolean on_tray_watch(gpointer data) {
    static_cast<GtkBackend*>(data)->check_tray();
    return G_SOURCE_CONTINUE;
  }

  static void on_tray_item(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "morvane-id"));
    self->host_->on_tray_event({TrayEventKind::MenuItem, id != nullptr ? id : ""});
  }

  // The driver's session drives the window the test variable names.
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->config_.app_name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkBackend::on_automation_create_view),
                     self);
  }

  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    auto* w = self->find(self->config_.automation_window);
    if (w == nullptr && !self->windows_.empty()) w = self->windows_.begin()->second.get();
    return w != nullptr ? w->view : nullptr;
  }

  static void load_pending(GtkWindowParts& w) {
    if (w.pending_url.empty()) return;
    std::string url = std::move(w.pending_url);
    w.pending_url.clear();
    webkit_web_view_load_uri(w.view, url.c_str());
  }

  // A view of a live window that a new view can take its web process from; "main" first, as
  // it outlives the others.
  WebKitWebView* process_anchor() {
    if (auto* w = find("main"); w != nullptr && !w->destroying) return w->view;
    for (const auto& [label, w] : windows_)
      if (!w->destroying) return w->view;
    return nullptr;
  }

  // The engine blinks a focused field's caret for as long as the field has the focus, and
  // every blink repaints the page. GTK's own carets stop after the blink time-out without
  // input; the pages' carets do the same here: when the time-out passes without a key, a
  // click or the focus coming back, the blink's cycle grows longer than any session, and at
  // the next input it is the setting's again.
  void start_caret_clock() {
    gboolean blink = FALSE;
    gint timeout = 0;
    g_object_get(gtk_settings_get_default(), "gtk-cursor-blink", &blink, "gtk-cursor-blink-timeout",
                 &timeout, "gtk-cursor-blink-time", &caret_blink_ms_, nullptr);
    if (!blink) {
      // A caret that is not to blink is kept still by its cycle too: with the blink off, the
      // engine would wake the page at every frame for as long as a field has the focus.
      g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time",
                   kSteadyBlinkMs, nullptr);
      return;
    }
    if (timeout <= 0 || timeout == G_MAXINT || caret_blink_ms_ >= kSteadyBlinkMs) return;
    caret_timeout_us_ = gint64{timeout} * G_USEC_PER_SEC;
    caret_input_at_ = g_get_monotonic_time();
    arm_caret_timer(caret_timeout_us_);
  }

  void arm_caret_timer(gint64 delay_us) {
    caret_timer_ = g_timeout_add_full(G_PRIORITY_LOW, static_cast<guint>(delay_us / 1000) + 1,
                                      &GtkBackend::on_caret_timer, this, nullptr);
  }

  static gboolean on_caret_timer(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->caret_timer_ = 0;
    gint64 left = self->caret_input_at_ + self->caret_timeout_us_ - g_get_monotonic_time();
    if (left > 0)
      self->arm_caret_timer(left);
    else
      self->set_caret_blink(false);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_caret_input(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    if (self->caret_timeout_us_ == 0) return FALSE;
    self->caret_input_at_ = g_get_monotonic_time();
    if (self->caret_stopped_) self->set_caret_blink(true);
    if (self->caret_timer_ == 0) self->arm_caret_timer(self->caret_timeout_us_);
    return FALSE;
  }

  // The blink is stopped by its cycle's length, not by the blink setting: a caret whose
  // blinking the engine is told to stop is drawn steady but wakes the page at every frame.
  // The engine takes a new cycle only at the caret's next change, which may fall in a hidden
  // phase; so each change also starts the focused view's caret anew, shown, by taking the
  // view's focus and giving it back. The field keeps the page's focus. Each step waits for
  // the page's answer: the setting reaches the web process before the focus leaves, and the
  // page has seen the focus leave before it comes back (two changes in one go merge into
  // none).
  static constexpr gint kSteadyBlinkMs = 1'000'000'000;

  void set_caret_blink(bool blink) {
    caret_stopped_ = !blink;
    ++caret_setting_;
    g_object_set(gtk_settings_get_default(), "gtk-cursor-blink-time",
                 blink ? caret_blink_ms_ : kSteadyBlinkMs, nullptr);
    for (const auto& [label, w] : windows_)
      if (!w->destroying && gtk_window_get_focus(GTK_WINDOW(w->window)) == GTK_WIDGET(w->view))
        ask_page_focus(label, CaretStep::Release, caret_setting_, 0);
  }

  enum class CaretStep { Release, Return };
  static constexpr int kCaretAsks = 200;

  struct CaretAsk {
    GtkBackend* backend;
    std::string label;
    CaretStep step;
    unsigned setting;  // the blink setting's change this restart is for
    int asked;
  };

  void ask_page_focus(const std::string& label, CaretStep step, unsigned setting, int asked) {
    auto* w = find(label);
    if (w == nullptr || w->destroying) return;
    // In a world of its own, where no script of the page can have replaced the call.
    static constexpr char kScript[] = "document.hasFocus()";
    webkit_web_view_evaluate_javascript(w->view, kScript, sizeof kScript - 1, "caret", nullptr,
                                        caret_cancel_, &GtkBackend::on_page_focus,
                                        new CaretAsk{this, label, step, setting, asked + 1});
  }

  static void on_page_focus(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CaretAsk> ask(static_cast<CaretAsk*>(data));
    GError* err = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &err);
    if (value == nullptr) {
      // Cancelled, as the backend is gone; or the page could not answer.
      bool gone = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(err);
      if (!gone) ask->backend->return_caret_focus(ask->label, ask->setting);
      return;
    }
    bool focused = jsc_value_to_boolean(value);
    g_object_unref(value);
    auto* self = ask->backend;
    auto* w = self->find(ask->label);
    if (w == nullptr || w->destroying) return;
    auto* window = GTK_WINDOW(w->window);
    if (ask->step == CaretStep::Release) {
      // A page without the focus shows no caret; a window whose focus moved on, or a later
      // change with a restart of its own, leaves the caret be.
      if (!focused || ask->setting != self->caret_setting_ ||
          gtk_window_get_focus(window) != GTK_WIDGET(w->view))
        return;
      w->caret_released = true;
      gtk_window_set_focus(window, nullptr);
      self->ask_page_focus(ask->label, CaretStep::Return, ask->setting, 0);
    } else if (focused && w->caret_released && ask->asked < kCaretAsks) {
      self->ask_page_focus(ask->label, CaretStep::Return, ask->setting, ask->asked);
    } else {
      self->return_caret_focus(ask->label, ask->setting);
    }
  }

  void return_caret_focus(const std::string& label, unsigned setting) {
    auto* w = find(label);
    if (w == nullptr || w->destroying || !w->caret_released) return;
    w->caret_released = false;
    // Whatever took the focus meanwhile keeps it.
    if (gtk_window_get_focus(GTK_WINDOW(w->window)) == nullptr)
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
    // A change made while the focus was away may have reached the page too late.
    if (setting != caret_setting_) ask_page_focus(label, CaretStep::Release, caret_setting_, 0);
  }

  // A key while the view's focus is away for its caret goes to the view, not nowhere.
  static gboolean on_caret_key(GtkWidget*, GdkEvent*, gpointer data) {
    auto* t = static_cast<SignalTarget*>(data);
    if (auto* w = t->backend->find(t->label); w != nullptr && w->caret_released)
      t->backend->return_caret_focus(t->label, t->backend->caret_setting_);
    return FALSE;
  }

  BackendHost* host_ = nullptr;
  BackendConfig config_;
  std::thread::id main_;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<GtkWindowParts>> windows_;
  AppIndicator* indicator_ = nullptr;
  GList* icons_ = nullptr;  // of GdkPixbuf, held for the life of the backend
  bool notify_ready_ = false;
  gint64 caret_timeout_us_ = 0;  // 0: the caret's blinking is left to the settings
  gint64 caret_input_at_ = 0;
  gint caret_blink_ms_ = 0;  // the setting's blink cycle
  guint caret_timer_ = 0;
  guint tray_watch_ = 0;
  bool tray_was_shown_ = false;
  bool caret_stopped_ = false;
  unsigned caret_setting_ = 0;                        // counts the blink setting's changes
  GCancellable* caret_cancel_ = g_cancellable_new();  // the page focus questions in flight
};

}  // namespace
}  // namespace framework

// Apart at the end: Xlib's macros (KeyPress, None, Status...) would clash
// with the names above.
#include <gdk/gdkx.h>

namespace framework {
namespace {

bool x11_system_tray_held() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  int screen = gdk_x11_screen_get_screen_number(gdk_display_get_default_screen(display));
  std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
  Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection.c_str());
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

}  // namespace
}  // namespace framework

extern "C" __attribute__((visibility("default"))) framework::Backend* morvane_gui_create_backend() {
  return new framework::GtkBackend();
}
