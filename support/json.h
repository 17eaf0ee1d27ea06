// A small JSON reader, for what sway's IPC answers (swaymsg -t get_tree, get_outputs...).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xsupport {

// One JSON value: null, a boolean, a number, a string, an array or an object. Looking up what
// is not there (a missing member, an index past the end, a member of a non-object) gives a null
// value rather than throwing, so a path through a tree reads in one expression.
class Json {
public:
  enum class Type { null, boolean, number, string, array, object };

  Json() = default;
  // Reads a whole JSON text; throws std::runtime_error saying where it is not JSON.
  static Json parse(const std::string &text);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::null; }
  bool isObject() const { return type_ == Type::object; }
  bool isArray() const { return type_ == Type::array; }
  bool isString() const { return type_ == Type::string; }
  bool isNumber() const { return type_ == Type::number; }

  // The value as that type, or the fallback when it is another type.
  bool boolean(bool fallback = false) const;
  double number(double fallback = 0) const;
  long integer(long fallback = 0) const; // a number, rounded toward zero
  std::string string(const std::string &fallback = "") const;

  // The elements of an array (none for another type) and the members of an object. Not of a
  // value about to go: a loop over Json::parse(text).elements() would read freed memory.
  const std::vector<Json> &elements() const &;
  const std::map<std::string, Json> &members() const &;
  const std::vector<Json> &elements() const && = delete;
  const std::map<std::string, Json> &members() const && = delete;
  bool has(const std::string &name) const;
  const Json &operator[](const std::string &name) const;
  const Json &operator[](size_t index) const;
  size_t size() const; // elements of an array or members of an object; 0 otherwise

private:
  friend class JsonReader;
  Type type_ = Type::null;
  bool boolean_ = false;
  double number_ = 0;
  std::string string_;
  std::shared_ptr<std::vector<Json>> elements_;
  std::shared_ptr<std::map<std::string, Json>> members_;
};

} // namespace xsupport
