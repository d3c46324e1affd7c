// A backend without a window system, for tests and for runs under a test
// variable: windows are records, pages are whatever the test says they do.
//
//   auto backend = framework::make_headless_backend();
//   auto* page = backend.get();                       // keep for driving it
//   auto app = framework::Builder().build(ctx, std::move(backend));
//   auto answer = page->send_script_message("main", R"({"cmd":"x"})").get();
//
// The calling thread of `init` is the main thread until `run` is called
// from another one; `run` executes posted tasks until `quit`.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "framework/backend.h"

namespace framework {

class HeadlessBackend : public Backend {
 public:
  // What a page at the window's address would post; the envelope text.
  virtual std::future<std::string> send_script_message(const std::string& label,
                                                       std::string body) = 0;
  // The scripts evaluated in the window so far.
  virtual std::vector<std::string> evaluated(const std::string& label) = 0;
  virtual std::string bridge_script() = 0;
  // As if the user pressed the window's close button.
  virtual std::future<bool> request_close(const std::string& label) = 0;
  virtual void select_menu_item(const std::string& label, const std::string& id) = 0;
  virtual void tray_event(const TrayEvent& event) = 0;
  // As if the desktop had (the default) or lacked a host for the tray; a
  // host that goes while the tray is set is a HostGone tray event.
  virtual void set_tray_host(bool present) = 0;
  virtual AssetResponse fetch(const std::string& host, const std::string& path) = 0;
  // As if the user opened a context menu with these entries: what stays.
  virtual std::vector<std::string> context_menu(const std::string& label,
                                                std::vector<std::string> names) = 0;
  // As if the user pressed a key in the window: true when the filter stopped it.
  virtual bool key_stopped(const std::string& label, const KeyPress& key) = 0;
  // Runs everything posted so far (from the main thread, when `run` is not used).
  virtual void drain() = 0;
};

std::unique_ptr<HeadlessBackend> make_headless_backend();

}  // namespace framework
