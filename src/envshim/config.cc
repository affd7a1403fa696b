/*
 * Decodes the configuration JSON in one pass of nlohmann's SAX parser. ConfigReader is a state
 * machine: key() records which field the next value belongs to, then Scalar, Open and Close check
 * that value's type, store it or move between states, while a depth counter swallows values under
 * unknown keys. It writes straight into the Config it was given, so a failed parse can leave that
 * object half filled; DecodeConfig keeps it local and returns it only after both the parse and a
 * final scan for NUL bytes succeed.
 */
#include "envshim/config.h"

#include <algorithm>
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

}  // namespace

util::Result<Config> DecodeConfig(std::string_view text) {
  Config config;
  ConfigReader reader(config);
  try {
    // sax_parse is strict by default and reports text after the object itself, as in "{} {}".
    if (!Json::sax_parse(text.begin(), text.end(), &reader)) {
      return util::Fail(util::Error(reader.Error().empty() ? "invalid document" : reader.Error()));
    }
  } catch (const std::exception& e) {
    // Exceptions thrown during the parse, such as a failed allocation, become an ordinary error
    // result.
    return util::Fail(util::Error(e.what()));
  }
  // The parser takes a NUL byte outside a string for the end of the input, so a document that
  // parsed and holds one has it after its end (inside a string it is refused as unescaped).
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    const std::string_view before = text.substr(0, nul);
    // Line and column count from 1, the column in bytes. For "{}\n \0" the NUL is at offset 4 and
    // the last line feed at 2, so the line is 1 + 1 = 2 and the column 4 - 3 + 1 = 2.
    const size_t line = static_cast<size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
    const size_t lineStart = before.rfind('\n');
    const size_t column = nul - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
    return util::Fail(util::Errorf(
        "parse error at line %d, column %d: syntax error while parsing value - unexpected NUL byte; expected end of input",
        line, column));
  }
  return config;
}

}  // namespace vmq::envshim
