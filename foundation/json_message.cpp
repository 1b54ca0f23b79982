/*
 * Builds, writes and reads the JSON messages of the program without letting malformed input throw.
 * Parsing gives an empty optional for bad text, and the readers text, number and flag find their
 * value through member and turn a missing or unsuitable one into an empty text, the fallback or
 * false. The path functions repeat the member step along a chain of names and array indexes.
 */
#include "foundation/json_message.h"

#include <cctype>

#include "foundation/pipe_protocol.h"

namespace MorvaneJson {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for most negative values and char may be signed, so the bytes are
    // cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

Json command(const QString& word) {
  Json j = Json::object();
  j["command"] = toStd(word);
  return j;
}

Json gatewayMessage(const QString& msg) {
  Json j = Json::object();
  j["msg"] = toStd(msg);
  return j;
}

QByteArray dump(const Json& value, Escape mode) {
  const std::string s = value.dump(-1, ' ', mode == Escape::Ascii, Json::error_handler_t::replace);
  return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

QByteArray line(const Json& value, Escape mode) {
  QByteArray out = dump(value, mode);
  // Line breaks inside strings are escaped by dump, so this one can only be the end of the
  // message.
  out.append("\r\n");
  return out;
}

std::optional<Json> parse(const QByteArray& text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  // With exceptions off, bad text gives a discarded value. The text null is valid and gives a JSON
  // null, not an empty optional.
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

std::optional<Json> parseObject(const QByteArray& text) {
  auto j = parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

// The result points into object and is valid only while that lives unchanged. An exact match wins:
// in {"ID":1,"id":2} the key id finds 2 even when case is ignored.
const Json* member(const Json& object, std::string_view key, bool caseInsensitive) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(key));
  if (exact != object.end()) return &*exact;
  if (!caseInsensitive) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

QString commandWord(const Json& line) {
  const Json* word = member(line, PipeProtocol::kCommandKey);
  return word && word->is_string() ? toQ(word->get_ref<const std::string&>()) : QString();
}

QString text(const Json* value) { return value ? text(*value) : QString(); }

QString text(const Json& value) {
  if (value.is_string()) return toQ(value.get_ref<const std::string&>());
  if (value.is_null()) return QString();
  return toQ(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QString text(const Json& object, std::string_view key, bool caseInsensitive) {
  return text(member(object, key, caseInsensitive));
}

qint64 number(const Json& object, std::string_view key, qint64 fallback, bool caseInsensitive) {
  const Json* v = member(object, key, caseInsensitive);
  if (!v) return fallback;
  if (v->is_number_integer()) return v->get<qint64>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // The range is tested first because converting a double outside qint64 is undefined; the
    // limits lie just inside 2^63, about 9.223e18. So 3.0 gives 3, and 3.5 gives the fallback.
    if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<qint64>(d)))
      return static_cast<qint64>(d);
    return fallback;
  }
  if (v->is_string()) {
    bool ok = false;
    const qint64 n = text(*v).trimmed().toLongLong(&ok);
    return ok ? n : fallback;
  }
  return fallback;
}

bool flag(const Json& object, std::string_view key, bool caseInsensitive) {
  const Json* v = member(object, key, caseInsensitive);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number_integer()) return v->get<qint64>() != 0;
  // The text "2" is false although the number 2 is true.
  const QString t = text(*v).trimmed();
  return t == QLatin1String("1") || t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// For $.a[0].b the loop drops $, enters member a, takes element 0 and returns member b, or null at
// the first step that fails. An empty path or $ alone returns root.
const Json* path(const Json& root, std::string_view jsonPath, bool caseInsensitive) {
  std::string_view p = jsonPath;
  if (p.substr(0, 1) == "$") p.remove_prefix(1);
  const Json* cur = &root;
  while (!p.empty()) {
    if (p.front() == '.') {
      p.remove_prefix(1);
      continue;
    }
    if (p.front() == '[') {
      const size_t close = p.find(']');
      if (close == std::string_view::npos) return nullptr;
      const std::string_view digits = p.substr(1, close - 1);
      if (digits.empty()) return nullptr;
      size_t index = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return nullptr;
        index = index * 10 + static_cast<size_t>(c - '0');
        // Tested after each digit, so a long run of digits is refused before the index can
        // overflow a 64-bit size_t.
        if (index > (1u << 30)) return nullptr;
      }
      if (!cur->is_array() || index >= cur->size()) return nullptr;
      cur = &(*cur)[index];
      p.remove_prefix(close + 1);
      continue;
    }
    const size_t end = p.find_first_of(".[");
    const std::string_view name = p.substr(0, end);
    cur = member(*cur, name, caseInsensitive);
    if (!cur) return nullptr;
    // Without a further separator end is npos, which must not reach remove_prefix, so the whole
    // rest is removed.
    p.remove_prefix(end == std::string_view::npos ? p.size() : end);
  }
  return cur;
}

QString pathText(const Json& root, std::string_view jsonPath, bool caseInsensitive) {
  return text(path(root, jsonPath, caseInsensitive));
}

}  // namespace MorvaneJson
