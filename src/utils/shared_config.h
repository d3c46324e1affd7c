// The program's profile sections in the cloud's shared configuration file
// (~/.ozm/config), by one reading of that file that listing, writing and
// removing all take. A header is a line that opens with '[' after any
// blanks, as the list reads it (the SDK would take an indented one for more
// of the value above it); it names the profile the list shows and also the
// one the SDK would take it for ("[profile  alpha]" and "[ profile alpha ]"
// are both profile alpha to the SDK). A section holds the lines the SDK
// reads into it, up to the next header. So a rewrite replaces every section
// the list shows for the profile and every one the SDK merges into it.
//
//   auto text = vorn::shared_config::with_profile(file, "alpha", {{"region", "us-west-2"}});
//   if (!text) return text.error().why;  // the file is left alone
//
// Every line that belongs to no replaced section stays byte for byte.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "utils/ini.h"

namespace vorn::shared_config {

// Why a rewrite leaves the file as it is: the cloud's tools cannot read it
// as it stands (`unreadable`, with the line and the SDK's error), or they
// can and the rewrite would change how they read what stays.
struct Refusal {
  bool unreadable = false;
  std::string why;
};

// The text without the named profiles' sections: each header and its lines
// up to its last property line (comments and blank lines after that stay,
// and a blank line before it goes when one follows it too); fails where
// the SDK would read what is left differently. `removed` counts the sections that went. A file the SDK refuses
// loses the "[profile <name>]" sections of the plain INI reading of
// ini::Document instead; fails, unreadable, with the SDK's error text when
// that reading refuses it too.
std::expected<std::string, Refusal> without_profiles(std::string_view text,
                                                     const std::vector<std::string>& names,
                                                     std::size_t* removed = nullptr);

// The text without the profile's sections and with "[profile <name>]" and
// `entries` ("key=value" lines) at its end, after a blank line. `name` must
// be a name the SDK takes as written and each value one it reads back as
// written (`reads_back`). A file the SDK refuses gets the section by the
// plain INI reading of ini::Document ("=" or ":", headers trimmed); fails,
// unreadable, with the SDK's error text when that reading refuses it too.
std::expected<std::string, Refusal> with_profile(std::string_view text, std::string_view name,
                                                 const ini::Entries& entries);

// Whether the SDK reads "key=<value>" back with exactly this value: no
// blanks at either end, no comment sign after white space, no line break.
bool reads_back(std::string_view value);

}  // namespace vorn::shared_config
