// Reads JSON text into a tree of values, strictly by the grammar of RFC 8259.
#include "json.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace xsupport {

namespace {

// What a lookup that finds nothing gives.
const Json &NullValue() {
  static const Json value;
  return value;
}

// The UTF-8 bytes of a code point.
void AppendUtf8(std::string &out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

} // namespace

// The reader over one text; it fills in Json's private fields.
class JsonReader {
public:
  explicit JsonReader(const std::string &text) : text_(text) {}

  // The one value the whole text holds, with nothing but white space around it.
  Json document() {
    Json value = read(0);
    skipSpace();
    if (at_ != text_.size())
      fail("text after the value");
    return value;
  }

private:
  const std::string &text_;
  size_t at_ = 0;
  static constexpr int kDeepest = 512; // nesting past this is refused, not recursed into

  // Throws with the offset the reader stopped at.
  [[noreturn]] void fail(const std::string &what) const {
    throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(at_));
  }

  // Moves past spaces, tabs and line ends.
  void skipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // Takes the word if the text goes on with it.
  bool take(const char *word) {
    size_t length = std::char_traits<char>::length(word);
    if (text_.compare(at_, length, word) != 0)
      return false;
    at_ += length;
    return true;
  }

  // Any value, at a depth of nesting.
  Json read(int depth) {
    if (depth > kDeepest)
      fail("nesting too deep");
    skipSpace();
    if (at_ >= text_.size())
      fail("a value missing");
    Json value;
    char c = text_[at_];
    if (c == '{') {
      readObject(value, depth);
    } else if (c == '[') {
      readArray(value, depth);
    } else if (c == '"') {
      value.type_ = Json::Type::string;
      value.string_ = readString();
    } else if (take("true")) {
      value.type_ = Json::Type::boolean;
      value.boolean_ = true;
    } else if (take("false")) {
      value.type_ = Json::Type::boolean;
    } else if (take("null")) {
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      value.type_ = Json::Type::number;
      value.number_ = readNumber();
    } else {
      fail(std::string("unexpected '") + c + "'");
    }
    return value;
  }

  // An object's members; a name given twice keeps its last value.
  void readObject(Json &value, int depth) {
    value.type_ = Json::Type::object;
    value.members_ = std::make_shared<std::map<std::string, Json>>();
    ++at_;
    skipSpace();
    if (take("}"))
      return;
    while (true) {
      skipSpace();
      if (at_ >= text_.size() || text_[at_] != '"')
        fail("a member's name missing");
      std::string name = readString();
      skipSpace();
      if (!take(":"))
        fail("':' missing");
      (*value.members_)[name] = read(depth + 1);
      skipSpace();
      if (take("}"))
        return;
      if (!take(","))
        fail("',' or '}' missing");
    }
  }

  // An array's elements in order.
  void readArray(Json &value, int depth) {
    value.type_ = Json::Type::array;
    value.elements_ = std::make_shared<std::vector<Json>>();
    ++at_;
    skipSpace();
    if (take("]"))
      return;
    while (true) {
      value.elements_->push_back(read(depth + 1));
      skipSpace();
      if (take("]"))
        return;
      if (!take(","))
        fail("',' or ']' missing");
    }
  }

  // Four hex digits of a \u escape.
  unsigned readHex4() {
    if (at_ + 4 > text_.size())
      fail("a short \\u escape");
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[at_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("a bad \\u escape");
    }
    return code;
  }

  // A string from its opening quote, escapes decoded to UTF-8 (a lone surrogate becomes U+FFFD).
  std::string readString() {
    ++at_;
    std::string out;
    while (true) {
      if (at_ >= text_.size())
        fail("an unterminated string");
      char c = text_[at_++];
      if (c == '"')
        return out;
      if (static_cast<unsigned char>(c) < 0x20)
        fail("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size())
        fail("an unterminated escape");
      char escape = text_[at_++];
      switch (escape) {
      case '"':
      case '\\':
      case '/':
        out += escape;
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        unsigned code = readHex4();
        if (code >= 0xD800 && code < 0xDC00 && text_.compare(at_, 2, "\\u") == 0) {
          size_t back = at_;
          at_ += 2;
          unsigned low = readHex4();
          if (low >= 0xDC00 && low < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          else
            at_ = back;
        }
        if (code >= 0xD800 && code < 0xE000)
          code = 0xFFFD;
        AppendUtf8(out, code);
        break;
      }
      default:
        fail(std::string("a bad escape \\") + escape);
      }
    }
  }

  // A number as the grammar has it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  double readNumber() {
    size_t start = at_;
    auto digits = [&] {
      size_t first = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
        ++at_;
      return at_ > first;
    };
    if (text_[at_] == '-')
      ++at_;
    if (at_ < text_.size() && text_[at_] == '0')
      ++at_;
    else if (!digits())
      fail("a number without digits");
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits())
        fail("a number without digits after '.'");
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-'))
        ++at_;
      if (!digits())
        fail("a number without digits in its exponent");
    }
    double number = 0;
    auto [end, error] = std::from_chars(text_.data() + start, text_.data() + at_, number);
    if (error == std::errc::result_out_of_range)
      number = text_[start] == '-' ? -HUGE_VAL : HUGE_VAL;
    else if (error != std::errc() || end != text_.data() + at_)
      fail("a number that cannot be read");
    return number;
  }
};

// Reads the whole text as one value.
Json Json::parse(const std::string &text) {
  return JsonReader(text).document();
}

// The boolean, if it is one.
bool Json::boolean(bool fallback) const {
  return type_ == Type::boolean ? boolean_ : fallback;
}

// The number, if it is one.
double Json::number(double fallback) const {
  return type_ == Type::number ? number_ : fallback;
}

// The number as a whole one, if it is one that fits.
long Json::integer(long fallback) const {
  // Past long's range the conversion is undefined: such a number is no integer here.
  constexpr double limit = 9.2e18;
  return type_ == Type::number && number_ > -limit && number_ < limit ? static_cast<long>(number_)
                                                                      : fallback;
}

// The string, if it is one.
std::string Json::string(const std::string &fallback) const {
  return type_ == Type::string ? string_ : fallback;
}

// The array's elements, or an empty list.
const std::vector<Json> &Json::elements() const & {
  static const std::vector<Json> none;
  return elements_ ? *elements_ : none;
}

// The object's members, or an empty map.
const std::map<std::string, Json> &Json::members() const & {
  static const std::map<std::string, Json> none;
  return members_ ? *members_ : none;
}

// Whether the object has a member of that name.
bool Json::has(const std::string &name) const {
  return members_ && members_->count(name);
}

// The member of that name, or null.
const Json &Json::operator[](const std::string &name) const {
  if (!members_)
    return NullValue();
  auto found = members_->find(name);
  return found == members_->end() ? NullValue() : found->second;
}

// The element at the index, or null.
const Json &Json::operator[](size_t index) const {
  return elements_ && index < elements_->size() ? (*elements_)[index] : NullValue();
}

// How many elements or members there are.
size_t Json::size() const {
  return elements_ ? elements_->size() : members_ ? members_->size() : 0;
}

} // namespace xsupport
