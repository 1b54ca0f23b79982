#pragma once
// The one JSON writer and reader of every local pipe, the gateway link and the peer messages.
//
// Key order is part of the wire format (the receiver of a pipe line expects "command" first,
// and peers compare texts), so objects are nlohmann::ordered_json: members come out in the order
// they were added. Two escape modes exist on the wire:
//  - Component (the default): what the programs' JSON component writes. '"', '\' and the
//    control characters below 32 are escaped; every other character, '/' included, is written
//    as it stands, in UTF-8.
//  - Ascii: the "standard writer" of the gateway: as Component, and every character above 127
//    is written as a \uXXXX escape (surrogate pairs beyond the BMP), so the text is pure ASCII.
// Both read back the same: the reader resolves every escape.
//
// Readers follow the pipe rules: member names may match without regard to case, a missing
// member reads as an empty text, scalars read as their text ("12", "true"), and "$.a.b[2].c"
// paths reach nested values.

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace MorvaneJson {

using Json = nlohmann::ordered_json;

enum class Escape { Component, Ascii };

// std::string <-> QString at the library boundary.
inline std::string toStd(const QString& s) { return s.toUtf8().toStdString(); }
inline QString toQ(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A fresh object whose first member is "command" (pipe lines) or "msg" (gateway messages).
Json command(const QString& word);
Json gatewayMessage(const QString& msg);

// Compact text of a value in the given escape mode; invalid UTF-8 in a string is replaced
// rather than thrown about. Never throws.
QByteArray dump(const Json& value, Escape mode = Escape::Component);
// dump() + CR LF: one pipe line.
QByteArray line(const Json& value, Escape mode = Escape::Component);

// Parses one message; nothing when the text is not JSON (or is empty). Never throws.
std::optional<Json> parse(const QByteArray& text);
// Parses one message that must be an object.
std::optional<Json> parseObject(const QByteArray& text);

// The member `key` of an object: exact match first, then (when caseInsensitive) the first
// member whose name equals it without regard to ASCII case. Null when absent or not an object.
const Json* member(const Json& object, std::string_view key, bool caseInsensitive = true);

// The command word of a pipe line: the "command" member, its name matched without regard to
// case like every pipe member, its value taken only when it is a string. Empty otherwise. The
// word itself is compared exactly by whoever reads it.
QString commandWord(const Json& line);

// The text of a value: a string as it stands, numbers and booleans in their JSON spelling,
// objects and arrays as compact JSON, null or missing as an empty text.
QString text(const Json* value);
QString text(const Json& value);
// The text of a member (empty when missing).
QString text(const Json& object, std::string_view key, bool caseInsensitive = true);
// A whole number from a member given as a number or as decimal text; `fallback` when missing
// or not a whole number.
qint64 number(const Json& object, std::string_view key, qint64 fallback = 0, bool caseInsensitive = true);
// A flag member: "1"/"true" (any case) or a true JSON value is true; anything else false.
bool flag(const Json& object, std::string_view key, bool caseInsensitive = true);

// Looks up a path "$.a.b[2].c" (also "$.a.[2]" and "$.a[2]"); members match without regard
// to case when caseInsensitive. Null when any step is missing.
const Json* path(const Json& root, std::string_view jsonPath, bool caseInsensitive = true);
QString pathText(const Json& root, std::string_view jsonPath, bool caseInsensitive = true);

}  // namespace MorvaneJson
