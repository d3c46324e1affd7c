/*
 * Passes window, menu and tray calls straight to the inner backend, and keeps a record of dialogs
 * and notifications. When scripted, a dialog is answered from the list and never reaches the inner
 * backend. mutex_ guards the records, answers and snapshot function; writing_ puts the state file
 * writes in order. The snapshot function runs with writing_ held and may come back through
 * add_to_snapshot(), which takes mutex_, so mutex_ must be free whenever write_state() is called.
 */
#include "scripted_backend.h"

#include "platform/fs_atomic.h"

namespace framework::detail {

// Members are set in the order the class declares them: scripted_ comes after state_file_, which
// it reads, and before answers_, which empties the parameter it also reads. Moving scripted_ in
// the class would break that.
ScriptedBackend::ScriptedBackend(std::unique_ptr<Backend> inner, std::vector<std::string> answers,
                                 std::optional<std::filesystem::path> state_file)
    : inner_(std::move(inner)),
      state_file_(std::move(state_file)),
      scripted_(state_file_ || !answers.empty()),
      answers_(std::move(answers)) {}

// The inner backend gets the app's own host, so what it reports to the host does not pass through
// this class.
Backend::Result ScriptedBackend::init(BackendHost& host, const BackendConfig& config) {
  return inner_->init(host, config);
}
void ScriptedBackend::post(std::function<void()> task) {
  inner_->post(std::move(task));
}
bool ScriptedBackend::on_main_thread() const {
  return inner_->on_main_thread();
}
void ScriptedBackend::run() {
  inner_->run();
}
void ScriptedBackend::quit() {
  inner_->quit();
}
Backend::Result ScriptedBackend::create_window(const WindowSpec& desc) {
  return inner_->create_window(desc);
}
Backend::Result ScriptedBackend::destroy_window(const std::string& label) {
  return inner_->destroy_window(label);
}
Backend::Result ScriptedBackend::set_title(const std::string& label, const std::string& title) {
  return inner_->set_title(label, title);
}
Backend::Result ScriptedBackend::set_visible(const std::string& label, bool visible) {
  return inner_->set_visible(label, visible);
}
Backend::Result ScriptedBackend::focus(const std::string& label) {
  return inner_->focus(label);
}
Backend::Result ScriptedBackend::unminimize(const std::string& label) {
  return inner_->unminimize(label);
}
Backend::Result ScriptedBackend::minimize(const std::string& label) {
  return inner_->minimize(label);
}
Backend::Result ScriptedBackend::set_size(const std::string& label, int width, int height) {
  return inner_->set_size(label, width, height);
}
Backend::Result ScriptedBackend::set_min_size(const std::string& label, int width, int height) {
  return inner_->set_min_size(label, width, height);
}
Backend::Result ScriptedBackend::navigate(const std::string& label, const std::string& url) {
  return inner_->navigate(label, url);
}
Backend::Result ScriptedBackend::eval(const std::string& label, const std::string& script) {
  return inner_->eval(label, script);
}
Backend::Result ScriptedBackend::set_menu_item_enabled(const std::string& label,
                                                       const std::string& id, bool enabled) {
  return inner_->set_menu_item_enabled(label, id, enabled);
}
Backend::Result ScriptedBackend::set_menu_item_text(const std::string& label, const std::string& id,
                                                    const std::string& text) {
  return inner_->set_menu_item_text(label, id, text);
}
Backend::Result ScriptedBackend::set_context_menu_filter(const std::string& label,
                                                         ContextMenuFilter filter) {
  return inner_->set_context_menu_filter(label, std::move(filter));
}
Backend::Result ScriptedBackend::set_key_filter(const std::string& label, KeyFilter filter) {
  return inner_->set_key_filter(label, std::move(filter));
}
std::vector<int> ScriptedBackend::window_icon_sizes(const std::string& label) const {
  return inner_->window_icon_sizes(label);
}
Backend::Result ScriptedBackend::set_tray(const TraySpec& desc) {
  return inner_->set_tray(desc);
}
Backend::Result ScriptedBackend::remove_tray() {
  return inner_->remove_tray();
}
bool ScriptedBackend::tray_shown() const {
  return inner_->tray_shown();
}
std::string ScriptedBackend::webview_version() const {
  return inner_->webview_version();
}

void ScriptedBackend::show_dialog(const std::string& owner, DialogKind kind, DialogIcon icon,
                                  const std::string& title, const std::string& text,
                                  const std::vector<std::string>& labels,
                                  std::function<void(bool)> done) {
  // An empty owner is recorded as null, and "buttons" is there only when labels were given.
  nlohmann::json record = {{"kind", kind == DialogKind::YesNo ? "yes-no" : "message"},
                           {"icon", icon == DialogIcon::Question ? "question" : "information"},
                           {"title", title},
                           {"text", text},
                           {"owner", owner.empty() ? nlohmann::json() : nlohmann::json(owner)}};
  if (!labels.empty()) record["buttons"] = labels;
  // The record has no "answer" here, as the user has yet to give one. No state is written, because
  // an unscripted backend has no state file.
  if (!scripted_) {
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(std::move(record));
    }
    return inner_->show_dialog(owner, kind, icon, title, text, labels, std::move(done));
  }
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    // With answers "yes" and "no", the first dialog gets "yes", the second "no" and each later one
    // the default "no".
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.erase(answers_.begin());
    } else {
      answer = "no";
    }
    // The record goes in under the same lock that took the answer, so with several threads the
    // records stay in the order of the answers used.
    record["answer"] = answer;
    dialogs_.push_back(std::move(record));
  }
  // Written before the answer: the answer may end the process.
  write_state();
  // Runs on the calling thread before show_dialog() returns, with no lock held, so the callback
  // may open another dialog. Any answer other than "yes" or "ok" counts as false.
  done(answer == "yes" || answer == "ok");
}

// Unlike a dialog, a notification is passed on even when scripted. It does not write the state
// file itself; the record waits for the next write.
Backend::Result ScriptedBackend::notify(const std::string& title, const std::string& body) {
  {
    std::lock_guard lock(mutex_);
    notifications_.push_back({{"title", title}, {"body", body}});
  }
  return inner_->notify(title, body);
}

void ScriptedBackend::add_to_snapshot(nlohmann::json& snapshot) const {
  std::lock_guard lock(mutex_);
  snapshot["dialogs"] = dialogs_;
  snapshot["notifications"] = notifications_;
}

// Only the first function given is kept, and dialogs use it later to write state on their own. It
// must therefore stay callable for as long as this backend is in use.
void ScriptedBackend::app_changed(const std::function<nlohmann::json()>& snapshot) {
  {
    std::lock_guard lock(mutex_);
    if (!snapshot_) snapshot_ = snapshot;
  }
  write_state();
}

// Copies the function out under mutex_ and calls it after letting go, since taking that mutex
// twice on one thread would deadlock. The JSON goes out on one line, with invalid UTF-8 replaced
// instead of throwing.
void ScriptedBackend::write_state() {
  std::function<nlohmann::json()> snapshot;
  {
    std::lock_guard lock(mutex_);
    snapshot = snapshot_;
  }
  // Before the first app_changed() there is nothing to write with; dialogs shown until then stay
  // in dialogs_ for a later snapshot.
  if (!state_file_ || !snapshot) return;
  // Threads write in turn, each its own fresh snapshot: an older one must
  // never land after a newer one (a dialog's record would be lost).
  std::lock_guard lock(writing_);
  (void)platform::write_file_atomic(
      *state_file_,
      snapshot().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace framework::detail
