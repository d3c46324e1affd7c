// A resolved endpoint: where a request goes, the headers it must carry
// there and what else the resolver said (auth schemes and the like).
//
//   Endpoint e = EndpointBuilder{}.url("https://sso.eu.example").header("x-a", "1")
//                    .property("authSchemes", DocumentValue::array({...})).build();
//
// Building without a URL is a caller's fault and stops the program.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ozm_tolvek_types/debug.h"
#include "ozm_tolvek_types/config_bag.h"
#include "ozm_tolvek_types/number.h"
#include "ozm_tolvek_types/type_erased.h"

namespace ozm_tolvek_types {

// A value of the document model.
struct DocumentValue {
  using Array = std::vector<DocumentValue>;
  using Object = std::map<std::string, DocumentValue>;
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> value = nullptr;

  static DocumentValue null() { return {}; }
  static DocumentValue boolean(bool b) { return DocumentValue{b}; }
  static DocumentValue number(Number n) { return DocumentValue{n}; }
  static DocumentValue string(std::string s) { return DocumentValue{std::move(s)}; }
  static DocumentValue array(Array a) { return DocumentValue{std::move(a)}; }
  static DocumentValue object(Object o) { return DocumentValue{std::move(o)}; }

  const Object* as_object() const { return std::get_if<Object>(&value); }
  const Array* as_array() const { return std::get_if<Array>(&value); }
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  // Null, Bool(true), Number(PosInt(1)), String("x"), Array([..]), Object({..})
  void debug(DebugWriter& w) const;
};

struct Endpoint {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  std::string url;
  std::map<std::string, std::vector<std::string>> headers;
  std::map<std::string, DocumentValue> properties;

  void debug(DebugWriter& w) const;  // Endpoint { url: .., headers: .., properties: .. }
};

class EndpointBuilder {
 public:
  EndpointBuilder& url(std::string u) {
    e_.url = std::move(u);
    return *this;
  }
  EndpointBuilder& header(std::string name, std::string value) {
    e_.headers[std::move(name)].push_back(std::move(value));
    return *this;
  }
  EndpointBuilder& property(std::string key, DocumentValue v) {
    e_.properties.insert_or_assign(std::move(key), std::move(v));
    return *this;
  }
  Endpoint build();  // stops with "URL was unset" on an empty URL

 private:
  Endpoint e_;
};

// The parameters given to an endpoint resolver.
struct EndpointResolverParams {
  static constexpr StoreMode store_mode = StoreMode::Replace;
  TypeErasedBox inner;
  std::map<std::string, TypeErasedBox> property;

  static EndpointResolverParams empty();
  void debug(DebugWriter& w) const;  // EndpointResolverParams { inner: .., property: {..} }
};

}  // namespace ozm_tolvek_types
