#include "envshim/config.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>

#include <nlohmann/json.hpp>

#include "util/ascii.h"

namespace vmq::envshim {
namespace {

using Json = nlohmann::json;

enum class Kind { Null, Boolean, Number, String, Array, Object };

// The article is part of the text, so the result fits directly after "must be an object, not".
const char* KindName(Kind k) {
  switch (k) {
    case Kind::Null: return "null";
    case Kind::Boolean: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "an array";
    case Kind::Object: return "an object";
  }
  return "a value";
}

// Fills a Config straight from the parser's events, without building a document tree, so that
// key order, letter case and repeated keys are seen exactly as written.
class ConfigReader final : public nlohmann::json_sax<Json> {
 public:
  // Keeps a reference, so the Config must outlive the reader.
  explicit ConfigReader(Config& out) : out_(out) {}

  const std::string& Error() const { return error_; }

  bool null() override { return Scalar(Kind::Null, nullptr); }
  bool boolean(bool) override { return Scalar(Kind::Boolean, nullptr); }
  bool number_integer(number_integer_t) override { return Scalar(Kind::Number, nullptr); }
  bool number_unsigned(number_unsigned_t) override { return Scalar(Kind::Number, nullptr); }
  bool number_float(number_float_t, const string_t&) override { return Scalar(Kind::Number, nullptr); }
  // Hands over the address of the parser's own buffer so that Scalar can move the text out instead
  // of copying it.
  bool string(string_t& val) override { return Scalar(Kind::String, &val); }
  // Needed because the base class declares it pure virtual; the parser raises it for binary
  // formats, not for JSON text.
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return Open(Kind::Object); }
  bool start_array(std::size_t) override { return Open(Kind::Array); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  // Only remembers the key; the callback for its value acts on it. Outside a skipped value keys
  // occur in just two states, so the else branch is always an Environment element.
  bool key(string_t& val) override {
    if (skipDepth_ > 0) return true;
    if (state_ == State::Top) {
      if (util::EqualFold(val, "Environment")) field_ = Field::Environment;
      else if (util::EqualFold(val, "Stdin")) field_ = Field::Stdin;
      else field_ = Field::Unknown;
    } else {
      if (util::EqualFold(val, "Name")) field_ = Field::Name;
      else if (util::EqualFold(val, "Value")) field_ = Field::Value;
      else field_ = Field::Unknown;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    // Drop the library's "[json.exception.parse_error.101] " tag; the rest says where and what.
    std::string_view text = ex.what();
    if (!text.empty() && text.front() == '[') {
      const size_t close = text.find("] ");
      if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return Fail(std::string(text));
  }

 private:
  // Document is before the outer object, Top inside it, EnvList inside the Environment array,
  // Element inside one of its objects, Done after the end. Skipped values have no state of their
  // own.
  enum class State { Document, Top, EnvList, Element, Done };
  enum class Field { Unknown, Environment, Stdin, Name, Value };

  // Returns false so that a callback can return it directly, which stops the parser. The first
  // message is kept.
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Path of the element being read. Valid only in State::Element, where Open has already appended
  // it; on an empty list size() - 1 would wrap. With two elements and field_ at Name it gives
  // "Environment[1].Name".
  std::string Where() const {
    std::string where = "Environment[" + std::to_string(out_.Environment.size() - 1) + "]";
    if (field_ == Field::Name) where += ".Name";
    if (field_ == Field::Value) where += ".Value";
    return where;
  }

  bool WrongType(std::string_view where, const char* want, Kind got) {
    return Fail(util::Sprintf("field %s must be %s, not %s", where, want, KindName(got)));
  }

  // Handles any value that is not a container. text is non-null only for Kind::String, so it may
  // be dereferenced only after that check.
  bool Scalar(Kind kind, std::string* text) {
    if (skipDepth_ > 0) return true;
    switch (state_) {
      case State::Document:
        return Fail(util::Sprintf("the document must be an object, not %s", KindName(kind)));
      case State::Top:
        if (field_ == Field::Environment) {
          if (kind != Kind::Null) return WrongType("Environment", "an array", kind);
          // A null drops the list that an earlier Environment key may have filled.
          out_.Environment.clear();
        } else if (field_ == Field::Stdin) {
          if (kind == Kind::String) out_.Stdin = std::move(*text);
          else if (kind != Kind::Null) return WrongType("Stdin", "a string", kind);
        }
        return true;
      case State::EnvList:
        if (kind != Kind::Null) {
          // The bad element has not been appended, so size() is its own index: in [{},7] one
          // element is stored when 7 arrives, giving Environment[1].
          return WrongType("Environment[" + std::to_string(out_.Environment.size()) + "]", "an object", kind);
        }
        // A null still takes a slot, which keeps later indexes equal to positions in the input.
        out_.Environment.emplace_back();
        return true;
      case State::Element:
        if (field_ == Field::Name || field_ == Field::Value) {
          if (kind == Kind::String) {
            auto& slot = field_ == Field::Name ? out_.Environment.back().Name : out_.Environment.back().Value;
            slot = std::move(*text);
          } else if (kind != Kind::Null) {
            return WrongType(Where(), "a string", kind);
          }
        }
        return true;
      case State::Done:
        break;
    }
    return Fail("unexpected value after the document");
  }

  bool Open(Kind kind) {
    if (skipDepth_ > 0) {
      // Counting replaces a stack of states: for {"x":[[1]]} the depth goes 1, 2, 1, 0, and only
      // at 0 do keys and values count again.
      ++skipDepth_;
      return true;
    }
    switch (state_) {
      case State::Document:
        if (kind != Kind::Object) return Fail(util::Sprintf("the document must be an object, not %s", KindName(kind)));
        state_ = State::Top;
        return true;
      case State::Top:
        if (field_ == Field::Environment) {
          if (kind != Kind::Array) return WrongType("Environment", "an array", kind);
          out_.Environment.clear();
          state_ = State::EnvList;
          return true;
        }
        if (field_ == Field::Stdin) return WrongType("Stdin", "a string", kind);
        skipDepth_ = 1;
        return true;
      case State::EnvList:
        if (kind != Kind::Object) {
          return WrongType("Environment[" + std::to_string(out_.Environment.size()) + "]", "an object", kind);
        }
        // Append first: Scalar writes to back() and Where() counts from the end, so both rely on
        // the current element being last.
        out_.Environment.emplace_back();
        // For the first element field_ still holds Environment from the enclosing key.
        field_ = Field::Unknown;
        state_ = State::Element;
        return true;
      case State::Element:
        if (field_ == Field::Name || field_ == Field::Value) return WrongType(Where(), "a string", kind);
        skipDepth_ = 1;
        return true;
      case State::Done:
        break;
    }
    return Fail("unexpected value after the document");
  }

  bool Close() {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    switch (state_) {
      case State::Top: state_ = State::Done; break;
      case State::EnvList: state_ = State::Top; break;
      case State::Element: state_ = State::EnvList; break;
      case State::Document:
      case State::Done: return Fail("unbalanced document");
    }
    field_ = Field::Unknown;
    return true;
  }

  Config& out_;
  std::string error_;
  State state_ = State::Document;
  Field field_ = Field::Unknown;
  size_t skipDepth_ = 0;  // > 0 while inside a value of an unknown key
};

// Bytes a string may hold as they are: printable ASCII but for '"' and '\\'.
constexpr auto kPlainTable = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

// Length of the well-formed UTF-8 sequence (RFC 3629) that starts at p, or 0.
size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const auto in = [](unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; };
  const size_t left = static_cast<size_t>(end - p);
  const unsigned char c = p[0];
  if (in(c, 0xC2, 0xDF)) return left >= 2 && in(p[1], 0x80, 0xBF) ? 2 : 0;
  if (in(c, 0xE0, 0xEF)) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    return left >= 3 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) ? 3 : 0;
  }
  if (in(c, 0xF0, 0xF4)) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    return left >= 4 && in(p[1], lo, hi) && in(p[2], 0x80, 0xBF) && in(p[3], 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// QuickReader reads the documents the hosting server writes in one pass over the text, with
// the rules of ConfigReader. It gives up on anything it cannot take without doubt (every error,
// a byte order mark, a NUL byte, numbers with an exponent or of more than 300 digits), and the
// complete reader then has the last word, with its messages. Unknown values of any depth are
// skipped with a stack of one bit per level, never on the call stack.
class QuickReader {
 public:
  explicit QuickReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool Read(Config& out) {
    SkipSpace();
    const bool read = Object([&](std::string_view key) {
      if (util::EqualFold(key, "Environment")) return Environment(out.Environment);
      if (util::EqualFold(key, "Stdin")) return StringOrNull(out.Stdin);
      return SkipValue();
    });
    SkipSpace();
    return read && p_ == end_;
  }

 private:
  bool Eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  void SkipSpace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool Literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string, at its opening quote. With `out`, its decoded text replaces out's; without, it is
  // only checked. With `raw`, a string without escapes is given as a view of the text instead.
  bool String(std::string* out, std::string_view* raw = nullptr) {
    if (!Eat('"')) return false;
    const char* start = p_;
    bool decoding = false;
    for (;;) {
      p_ = SkipPlain(p_, end_);
      if (p_ == end_) return false;
      const unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (!decoding) {
          if (raw) *raw = std::string_view(start, static_cast<size_t>(p_ - start));
          else if (out) out->assign(start, static_cast<size_t>(p_ - start));
        } else {
          out->append(start, static_cast<size_t>(p_ - start));
        }
        ++p_;
        return true;
      }
      if (c >= 0x80) {
        const size_t n = Utf8Length(reinterpret_cast<const unsigned char*>(p_), reinterpret_cast<const unsigned char*>(end_));
        if (n == 0) return false;
        p_ += n;
        continue;
      }
      if (c != '\\') return false;  // a control character
      if (out && !decoding) {
        out->clear();
        decoding = true;
      }
      if (decoding) out->append(start, static_cast<size_t>(p_ - start));
      ++p_;
      if (p_ == end_) return false;
      const char e = *p_++;
      char simple = 0;
      switch (e) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!Hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!Eat('\\') || !Eat('u') || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          if (decoding) AppendUtf8(*out, cp);
          break;
        }
        default: return false;
      }
      if (decoding && simple != 0) *out += simple;
      start = p_;
    }
  }

  bool Hex4(uint32_t& value) {
    if (end_ - p_ < 4) return false;
    for (int i = 0; i < 4; ++i) {
      const int d = HexValue(*p_++);
      if (d < 0) return false;
      value = value << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }

  // Skips printable ASCII, sixteen bytes at a time where it can.
  static const char* SkipPlain(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // As signed bytes, the control characters and every byte from 0x80 up are below 0x20.
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
      if (const int mask = _mm_movemask_epi8(special)) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
#endif
    while (p != end && kPlainTable[static_cast<unsigned char>(*p)]) ++p;
    return p;
  }

  // An object key and its colon; the view is into the text or, with escapes, into key_.
  bool Key(std::string_view& key) {
    std::string_view raw;
    if (p_ == end_ || *p_ != '"') return false;
    key_.clear();
    if (!String(&key_, &raw)) return false;
    key = raw.data() != nullptr ? raw : std::string_view(key_);
    SkipSpace();
    if (!Eat(':')) return false;
    SkipSpace();
    return true;
  }

  bool StringOrNull(std::string& out) {
    if (p_ != end_ && *p_ == 'n') return Literal("null");
    return String(&out);
  }

  bool Environment(std::vector<EnvironmentValue>& list) {
    if (p_ != end_ && *p_ == 'n') {
      if (!Literal("null")) return false;
      list.clear();
      return true;
    }
    if (!Eat('[')) return false;
    list.clear();
    SkipSpace();
    if (Eat(']')) return true;
    for (;;) {
      if (p_ != end_ && *p_ == 'n') {
        if (!Literal("null")) return false;
        list.emplace_back();
      } else if (!Element(list.emplace_back())) {
        return false;
      }
      SkipSpace();
      if (Eat(',')) {
        SkipSpace();
        continue;
      }
      return Eat(']');
    }
  }

  bool Element(EnvironmentValue& value) {
    return Object([&](std::string_view key) {
      if (util::EqualFold(key, "Name")) return StringOrNull(value.Name);
      if (util::EqualFold(key, "Value")) return StringOrNull(value.Value);
      return SkipValue();
    });
  }

  // An object, at its opening brace; member(key) reads the value of each member.
  template <typename Member>
  bool Object(Member member) {
    if (!Eat('{')) return false;
    SkipSpace();
    if (Eat('}')) return true;
    for (;;) {
      std::string_view key;
      if (!Key(key) || !member(key)) return false;
      SkipSpace();
      if (Eat(',')) {
        SkipSpace();
        continue;
      }
      return Eat('}');
    }
  }

  bool Number() {
    Eat('-');
    const char* digits = p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    if (!Eat('0')) {
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    // Beyond 300 digits the complete reader may find the number too large for a double.
    if (p_ - digits > 300) return false;
    if (Eat('.')) {
      if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return p_ == end_ || (*p_ != 'e' && *p_ != 'E');
  }

  bool Scalar() {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"': return String(nullptr);
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default: return Number();
    }
  }

  // Checks one value of any kind and depth and steps over it.
  bool SkipValue() {
    open_.clear();
    for (;;) {
      if (p_ == end_) return false;
      if (*p_ == '{' || *p_ == '[') {
        const bool array = *p_++ == '[';
        SkipSpace();
        if (!Eat(array ? ']' : '}')) {
          open_.push_back(array);
          if (!array && !SkipKey()) return false;
          continue;
        }
      } else if (!Scalar()) {
        return false;
      }
      // A value is complete: close what ends after it, then go on to the next one.
      for (;;) {
        if (open_.empty()) return true;
        SkipSpace();
        if (Eat(',')) {
          SkipSpace();
          if (!open_.back() && !SkipKey()) return false;
          break;
        }
        if (!Eat(open_.back() ? ']' : '}')) return false;
        open_.pop_back();
      }
    }
  }

  bool SkipKey() {
    if (p_ == end_ || *p_ != '"' || !String(nullptr)) return false;
    SkipSpace();
    if (!Eat(':')) return false;
    SkipSpace();
    return true;
  }

  const char* p_;
  const char* end_;
  std::string key_;         // a key that holds escapes, decoded
  std::vector<bool> open_;  // the containers SkipValue is inside
};

}  // namespace

util::Result<Config> FullDecodeConfig(std::string_view text) {
  Config config;
  ConfigReader reader(config);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
      return util::Fail(util::Error(reader.Error().empty() ? "invalid document" : reader.Error()));
    }
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
  // The parser takes a NUL byte outside a string for the end of the input, so a document that
  // parsed and holds one has it after its end (inside a string it is refused as unescaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    const size_t line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const size_t lineStart = before.rfind('\n');
    const size_t column = nul - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return util::Fail(util::Errorf(
        "parse error at line %d, column %d: syntax error while parsing value - unexpected NUL byte; expected end of input",
        line, column));
  }
  return config;
}

std::optional<Config> QuickDecodeConfig(std::string_view text) {
  Config config;
  if (!QuickReader(text).Read(config)) return std::nullopt;
  return config;
}

util::Result<Config> DecodeConfig(std::string_view text) {
  if (auto config = QuickDecodeConfig(text)) return std::move(*config);
  return FullDecodeConfig(text);
}

}  // namespace vmq::envshim
