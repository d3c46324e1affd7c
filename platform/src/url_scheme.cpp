/*
 * Builds a desktop entry that registers a program as the handler of a URL scheme, and writes it to
 * the applications folder. Values pass through up to two layers of escaping: quoting for the Exec
 * line, then the string escapes of the file format. The text is complete before the disk is
 * touched, so a program path that cannot be expressed leaves nothing behind.
 */
#include "platform/url_scheme.h"

#include <fstream>
#include <sstream>

#include "platform/fs_atomic.h"
#include "platform/known_folders.h"
#include "platform/text.h"

namespace platform {
namespace {

// The string escapes every value of a desktop entry goes through.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Returns the argument quoted and escaped for an Exec line, or an error for bad UTF-8 and for
// control characters that have no escape here.
std::expected<std::string, std::error_code> desktop_exec_argument(std::string_view argument) {
  if (!is_utf8(argument))
    return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  std::string quoted = "\"";
  for (char c : argument) {
    unsigned char u = static_cast<unsigned char>(c);
    // Tab, newline and carriage return pass because escape_value can spell them.
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f)
      return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // "%%" is a literal percent, not a field code
    quoted += c;
  }
  quoted += '"';
  // Comes last, so the backslashes added by quoting are doubled as well: a dollar sign becomes \$
  // and then \\$ in the file.
  return escape_value(quoted);
}

std::expected<std::string, std::error_code> scheme_handler_entry(const UrlSchemeHandler& handler) {
  auto program = desktop_exec_argument(handler.program.native());
  if (!program) return std::unexpected(program.error());
  std::string name = escape_value(handler.name);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Name=" + name + "\n";
  // This %u stays single, as the launcher replaces it with the URL; percent signs in the program
  // path were doubled.
  text += "Exec=" + *program + " handle-url --url %u\n";
  text += "NoDisplay=true\n";
  text += "Terminal=false\n";
  text += "MimeType=x-scheme-handler/" + handler.scheme + ";\n";
  return text;
}

std::optional<std::filesystem::path> applications_dir() {
  auto data = local_app_data();
  if (!data) return std::nullopt;
  return *data / "applications";
}

std::optional<std::filesystem::path> mimeapps_list_path() {
  auto config = roaming_app_data();
  if (!config) return std::nullopt;
  return *config / "mimeapps.list";
}

std::expected<std::filesystem::path, std::error_code> write_scheme_handler_entry(
    const UrlSchemeHandler& handler) {
  auto text = scheme_handler_entry(handler);
  if (!text) return std::unexpected(text.error());
  auto dir = applications_dir();
  if (!dir) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected(ec);
  std::filesystem::path path = *dir / handler.desktop_id;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream now;
      now << in.rdbuf();
      // An identical entry is left alone, so repeated registration does not rewrite the file.
      if (now.str() == *text) return path;
    }
  }
  if (auto w = write_file_atomic(path, *text); !w) return std::unexpected(w.error());
  return path;
}

}  // namespace platform
