#pragma once
// Small readers over nlohmann JSON shared by the cloud client and the model: the "text" of
// a value as the cloud answers read it, and whole numbers that may arrive as text.

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace CloudJson {

using Json = nlohmann::ordered_json;

inline QString toQ(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline std::string toStd(const QString& s) { return s.toUtf8().toStdString(); }

// Text of a value: a string as it stands, other scalars in their JSON spelling, objects and
// arrays as compact JSON text, null as an empty text.
inline QString text(const Json& v) {
  if (v.is_string()) return toQ(v.get_ref<const std::string&>());
  if (v.is_null()) return QString();
  return toQ(v.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// A whole number given as a JSON number or as decimal text; nothing for anything else.
inline std::optional<qint64> wholeNumber(const Json& v) {
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (d == static_cast<double>(static_cast<qint64>(d))) return static_cast<qint64>(d);
    return std::nullopt;
  }
  if (v.is_string()) {
    bool ok = false;
    const qint64 n = text(v).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// Number of members of an object or elements of an array; 0 for anything else.
inline size_t memberCount(const Json& v) {
  return (v.is_object() || v.is_array()) ? v.size() : 0;
}

inline bool has(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }
inline bool hasNonNull(const Json& obj, const char* key) {
  return has(obj, key) && !obj.at(key).is_null();
}

// Parses an answer text; a text that is not JSON gives nothing.
inline std::optional<Json> parse(const QByteArray& bytes) {
  Json j = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

}  // namespace CloudJson
