// Strict YAML decoding into records and the deterministic YAML writer.
//
// A record declares its fields, in file order, with a member template:
//
//   struct Rule {
//     std::vector<std::string> Fields, Include, Exclude;
//     template <class V> void yamlFields(V& v) {
//       v("fields", Fields, yamlutil::OmitEmpty);
//       v("include", Include);
//       v("exclude", Exclude, yamlutil::OmitEmpty);
//     }
//   };
//
// Each field type has a Codec. Built in: std::string, bool, integer and
// floating-point types, std::vector, std::optional, std::map with string
// keys, records, and Node (raw YAML, taken without any key check). Another
// type gets one by specialising Codec<T> with the four members below.
//
// Decoding rules: null in a scalar or record field keeps the prepared
// value, null in a list, map or optional clears it; a mapping overwrites
// the record fields it names and leaves the others; a sequence replaces a
// list. Type errors are collected over the whole document and reported
// together as "yaml: unmarshal errors:\n  line N: ...".
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarvo::yamlutil {

// ---- YAML node tree and document reader.
//
// A Node is a cheap handle to an immutable node: copies share the subtree,
// so an alias in a document costs one handle, not a copy. The reader turns a
// byte stream into one root node per document, refusing duplicate mapping
// keys, excessive aliasing, nesting deeper than kMaxDepth and inputs larger
// than kMaxDocumentBytes.

// Limits on what one document may cost.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;
inline constexpr int kMaxDepth = 1000;
// Nodes that aliases may add to a document when expanded.
inline constexpr std::uint64_t kMaxAliasExpansion = 1'000'000;
// Bytes that aliases may add (see Node::bytes): kAliasBytesPerByte times
// the stream's size, and never less than kMinAliasBytes. Each alias is
// decoded into its own copy, so a long scalar aliased many times costs
// its length each time.
inline constexpr std::uint64_t kAliasBytesPerByte = 4;
inline constexpr std::uint64_t kMinAliasBytes = std::uint64_t{1} << 20;

// Tag of a string scalar in YAML's core schema (written "!!str").
inline constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";

enum class NodeKind { None, Scalar, Sequence, Mapping };

// How a scalar was written. Any: built in code, the writer chooses.
enum class ScalarStyle { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded };

// What a scalar means once its tag, style and text are taken into account.
enum class ScalarType { Null, Bool, Int, Float, String };

struct ScalarValue {
  ScalarType type = ScalarType::String;
  bool boolean = false;
  // Int: the value is -magnitude when negative, else magnitude.
  bool negative = false;
  std::uint64_t magnitude = 0;
  double number = 0;  // Float
};

class Node {
 public:
  using Entry = std::pair<Node, Node>;

  // No node at all (an absent value), distinct from a null scalar.
  Node() = default;

  // A scalar with the given text; an empty tag means "resolve plain text".
  static Node Scalar(std::string value, std::string tag = {}, ScalarStyle style = ScalarStyle::Plain);
  // A string scalar: reads back as this text whatever it holds.
  static Node String(std::string value);
  static Node Null();
  static Node Sequence(std::vector<Node> items);
  static Node Mapping(std::vector<Entry> entries);

  NodeKind kind() const;
  bool isNone() const { return d_ == nullptr; }
  bool isScalar() const { return kind() == NodeKind::Scalar; }
  // No node, or a scalar that means null ("", "~", "null", ...).
  bool isNull() const;

  // Scalar text ("" for other kinds) and tag ("" when implicit; full form,
  // for example "tag:yaml.org,2002:int").
  const std::string& value() const;
  const std::string& tag() const;
  ScalarStyle style() const;
  const std::vector<Node>& items() const;     // sequence
  const std::vector<Entry>& entries() const;  // mapping, in document order
  // The value of the first entry whose key is a scalar with this text.
  const Node* find(std::string_view key) const;

  // 1-based position in the source; 0 for nodes built in code.
  int line() const;
  int column() const;
  // Levels of nesting, 1 for a scalar; nodes the subtree stands for once
  // aliases are expanded, and its size then: 1 per node plus the length
  // of every scalar.
  int height() const;
  std::uint64_t weight() const;
  std::uint64_t bytes() const;

 private:
  struct Data;
  explicit Node(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
  friend class DocumentReader;
};

// The meaning of a scalar node: explicit core tags, then quoting (quoted and
// block scalars are strings), then the plain-text rules of ResolvePlain.
ScalarValue ResolveScalar(const Node& n);
// Plain-scalar resolution: null ("", "~", "null", "Null", "NULL"), bool
// (true/True/TRUE/false/False/FALSE), int (optional sign, decimal, 0x, 0o,
// 0b or legacy leading-0 octal, "_" ignored), float (decimal and exponent
// forms, .inf/.nan spellings), else string.
ScalarValue ResolvePlain(std::string_view text);
// "!!str", "!!int", ... for core tags, the tag itself otherwise; for
// untagged nodes the resolved type ("!!map" and "!!seq" for collections).
std::string ShortTag(const Node& n);

// Reads the documents of one YAML stream in turn. The bytes must outlive
// the reader.
class DocumentReader {
 public:
  explicit DocumentReader(std::string_view bytes);
  ~DocumentReader();
  DocumentReader(const DocumentReader&) = delete;
  DocumentReader& operator=(const DocumentReader&) = delete;

  // The root of the next document, nullopt at the end of the stream, or the
  // error ("yaml: line N: <problem>"). After an error every call returns it.
  Result<std::optional<Node>> next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Records

// Field flags, combined with "|".
enum FieldFlags : unsigned {
  OmitEmpty = 1u << 0,   // not written when empty, false, zero or absent
  DecodeOnly = 1u << 1,  // read, never written (legacy keys)
};

// Collects the type errors of one decode.
class Decoder {
 public:
  explicit Decoder(bool knownFields) : knownFields_(knownFields) {}

  // Whether a mapping key that a record does not declare is an error.
  bool knownFields() const { return knownFields_; }
  // "line N: cannot unmarshal !!str `abc` into int"
  void typeError(const Node& n, std::string_view target);
  // "line N: field <key> not found in type <record>"
  void unknownField(const Node& key, std::string_view record);
  // "line N: <message>"
  void fail(const Node& n, std::string_view message);
  bool failed() const { return !errors_.empty(); }
  // All errors as one: "yaml: unmarshal errors:" and one indented line each.
  Status finish() const;

 private:
  bool knownFields_;
  std::vector<std::string> errors_;
};

// Codec<T> has:
//   static std::string name();                               // for messages
//   static void decode(Decoder&, const Node&, T& out);       // out holds the prepared value
//   static Node encode(const T&);
//   static bool empty(const T&);                             // for OmitEmpty
template <class T>
struct Codec;

namespace detail {

struct AnyFieldVisitor {
  template <class F>
  void operator()(std::string_view, F&, unsigned = 0);
};

// Scalar decoding; each returns nothing when the prepared value stays
// (null) or the node was refused (the error is recorded).
void decodeString(Decoder& d, const Node& n, std::string& out);
void decodeBool(Decoder& d, const Node& n, bool& out);
std::optional<std::int64_t> decodeSigned(Decoder& d, const Node& n, std::int64_t min, std::int64_t max,
                                         std::string_view name);
std::optional<std::uint64_t> decodeUnsigned(Decoder& d, const Node& n, std::uint64_t max, std::string_view name);
std::optional<double> decodeDouble(Decoder& d, const Node& n);
std::optional<float> decodeFloat(Decoder& d, const Node& n);

// Shortest text that reads back as the same value: "1", "0.7", "1e+06",
// ".inf", "-.inf", ".nan".
std::string formatFloat(double v);
std::string formatFloat(float v);

std::string integerName(bool isSigned, std::size_t bits, bool isPlainInt);
// Readable name of a record type for messages.
std::string recordName(const std::type_info& t);

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                  !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> && !std::same_as<T, char16_t> &&
                  !std::same_as<T, char32_t>;

}  // namespace detail

// A type that declares its fields with yamlFields.
template <class T>
concept Record = std::is_class_v<T> && requires(T& t, detail::AnyFieldVisitor& v) { t.yamlFields(v); };

// ---------------------------------------------------------------------------
// Codecs

template <>
struct Codec<std::string> {
  static std::string name() { return "string"; }
  static void decode(Decoder& d, const Node& n, std::string& out) { detail::decodeString(d, n, out); }
  static Node encode(const std::string& v) { return Node::String(v); }
  static bool empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  static std::string name() { return "bool"; }
  static void decode(Decoder& d, const Node& n, bool& out) { detail::decodeBool(d, n, out); }
  static Node encode(bool v) { return Node::Scalar(v ? "true" : "false"); }
  static bool empty(bool v) { return !v; }
};

template <detail::Integer T>
struct Codec<T> {
  static std::string name() {
    return detail::integerName(std::is_signed_v<T>, sizeof(T) * 8, std::is_same_v<T, int>);
  }
  static void decode(Decoder& d, const Node& n, T& out) {
    if constexpr (std::is_signed_v<T>) {
      if (auto v = detail::decodeSigned(d, n, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name())) {
        out = static_cast<T>(*v);
      }
    } else {
      if (auto v = detail::decodeUnsigned(d, n, std::numeric_limits<T>::max(), name())) out = static_cast<T>(*v);
    }
  }
  static Node encode(T v) { return Node::Scalar(std::to_string(v)); }
  static bool empty(T v) { return v == 0; }
};

template <class T>
  requires std::same_as<T, double> || std::same_as<T, float>
struct Codec<T> {
  static std::string name() { return std::same_as<T, double> ? "float64" : "float32"; }
  static void decode(Decoder& d, const Node& n, T& out) {
    std::optional<T> v;
    if constexpr (std::same_as<T, double>) {
      v = detail::decodeDouble(d, n);
    } else {
      v = detail::decodeFloat(d, n);
    }
    if (v) out = *v;
  }
  static Node encode(T v) { return Node::Scalar(detail::formatFloat(v)); }
  static bool empty(T v) { return v == 0; }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string name() { return "[]" + Codec<T>::name(); }
  static void decode(Decoder& d, const Node& n, std::vector<T>& out) {
    if (n.kind() == NodeKind::Sequence) {
      std::vector<T> items;
      items.reserve(n.items().size());
      for (const Node& item : n.items()) {
        T v{};
        Codec<T>::decode(d, item, v);
        items.push_back(std::move(v));
      }
      out = std::move(items);
    } else if (n.isNull()) {
      out.clear();
    } else {
      d.typeError(n, name());
    }
  }
  static Node encode(const std::vector<T>& v) {
    std::vector<Node> items;
    items.reserve(v.size());
    for (const T& e : v) items.push_back(Codec<T>::encode(e));
    return Node::Sequence(std::move(items));
  }
  static bool empty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string name() { return Codec<T>::name(); }
  static void decode(Decoder& d, const Node& n, std::optional<T>& out) {
    if (n.isNull()) {
      out.reset();
      return;
    }
    if (!out) out.emplace();
    Codec<T>::decode(d, n, *out);
  }
  static Node encode(const std::optional<T>& v) { return v ? Codec<T>::encode(*v) : Node::Null(); }
  static bool empty(const std::optional<T>& v) { return !v.has_value(); }
};

// Keys are merged into the prepared map; written sorted by key.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string name() { return "map[string]" + Codec<T>::name(); }
  static void decode(Decoder& d, const Node& n, std::map<std::string, T>& out) {
    if (n.kind() == NodeKind::Mapping) {
      for (const auto& [k, v] : n.entries()) {
        if (!k.isScalar()) {
          d.typeError(k, "string");
          continue;
        }
        std::string key;
        detail::decodeString(d, k, key);
        T value{};
        Codec<T>::decode(d, v, value);
        out.insert_or_assign(std::move(key), std::move(value));
      }
    } else if (n.isNull()) {
      out.clear();
    } else {
      d.typeError(n, name());
    }
  }
  static Node encode(const std::map<std::string, T>& v) {
    std::vector<Node::Entry> entries;
    entries.reserve(v.size());
    for (const auto& [k, e] : v) entries.emplace_back(Node::String(k), Codec<T>::encode(e));
    return Node::Mapping(std::move(entries));
  }
  static bool empty(const std::map<std::string, T>& v) { return v.empty(); }
};

// Raw YAML: taken as it stands, no key checks inside.
template <>
struct Codec<Node> {
  static std::string name() { return "yaml node"; }
  static void decode(Decoder&, const Node& n, Node& out) { out = n; }
  static Node encode(const Node& n) { return n.isNone() ? Node::Null() : n; }
  static bool empty(const Node& n) { return n.isNone(); }
};

namespace detail {

struct FieldDecoder {
  Decoder& d;
  std::string_view key;
  const Node& value;
  bool found = false;
  template <class F>
  void operator()(std::string_view name, F& field, unsigned = 0) {
    if (found || name != key) return;
    found = true;
    Codec<F>::decode(d, value, field);
  }
};

struct FieldEncoder {
  std::vector<Node::Entry>& out;
  template <class F>
  void operator()(std::string_view name, F& field, unsigned flags = 0) {
    if (flags & DecodeOnly) return;
    if ((flags & OmitEmpty) && Codec<F>::empty(field)) return;
    out.emplace_back(Node::String(std::string(name)), Codec<F>::encode(field));
  }
};

struct FieldEmptiness {
  bool empty = true;
  template <class F>
  void operator()(std::string_view, F& field, unsigned flags = 0) {
    if (!(flags & DecodeOnly) && !Codec<F>::empty(field)) empty = false;
  }
};

}  // namespace detail

template <Record T>
struct Codec<T> {
  static std::string name() { return detail::recordName(typeid(T)); }
  static void decode(Decoder& d, const Node& n, T& out) {
    if (n.kind() == NodeKind::Mapping) {
      for (const auto& [k, v] : n.entries()) {
        if (!k.isScalar()) {
          d.typeError(k, "string");
          continue;
        }
        detail::FieldDecoder fd{d, k.value(), v};
        out.yamlFields(fd);
        if (!fd.found && d.knownFields()) d.unknownField(k, name());
      }
    } else if (!n.isNull()) {
      d.typeError(n, name());
    }
  }
  // Writing only reads the fields; yamlFields is declared for both uses.
  static Node encode(const T& v) {
    std::vector<Node::Entry> entries;
    detail::FieldEncoder fe{entries};
    const_cast<T&>(v).yamlFields(fe);
    return Node::Mapping(std::move(entries));
  }
  // Empty when every written field is empty.
  static bool empty(const T& v) {
    detail::FieldEmptiness fe;
    const_cast<T&>(v).yamlFields(fe);
    return fe.empty;
  }
};

// ---------------------------------------------------------------------------
// Entry points

// Decodes the one YAML document in `bytes` into `target`, which holds the
// caller's defaults. Keys a record does not declare are refused at every
// depth (raw Node fields excepted). An input without a document (empty,
// blank or comments only) leaves `target` untouched; a second document
// fails with "unexpected additional YAML document", or with its own syntax
// error when it is malformed. On any failure `target` is left unchanged.
template <class T>
Status DecodeStrict(std::string_view bytes, T& target) {
  DocumentReader reader(bytes);
  auto first = reader.next();
  if (!first) return Fail(first.error());
  if (!*first) return {};
  T copy = target;
  Decoder d(true);
  Codec<T>::decode(d, **first, copy);
  if (auto st = d.finish(); !st) return st;
  auto second = reader.next();
  if (!second) return Fail(second.error());
  if (*second) return Fail("unexpected additional YAML document");
  target = std::move(copy);
  return {};
}

// Decodes a raw node into `target` without the known-fields rule (keys a
// record does not declare are passed over). `target` changes only on success.
template <class T>
Status DecodeNode(const Node& n, T& target) {
  T copy = target;
  Decoder d(false);
  Codec<T>::decode(d, n, copy);
  if (auto st = d.finish(); !st) return st;
  target = std::move(copy);
  return {};
}

// As DecodeNode, with the known-fields rule.
template <class T>
Status DecodeNodeStrict(const Node& n, T& target) {
  T copy = target;
  Decoder d(true);
  Codec<T>::decode(d, n, copy);
  if (auto st = d.finish(); !st) return st;
  target = std::move(copy);
  return {};
}

// Writes a node tree as one block-style document: four-space indentation,
// entries in their order, sequences indented under their key, "[]" and "{}"
// for empty collections, strings plain where they read back unchanged,
// else literal ("|-", "|", "|+") for multi-line text or double-quoted.
// Invalid UTF-8 in a text is written as U+FFFD. Fails on nesting deeper
// than kMaxDepth and on a mapping that holds one key twice.
Result<std::string> EncodeNode(const Node& n);

// The YAML of a value, as EncodeNode writes it.
template <class T>
Result<std::string> Encode(const T& value) {
  return EncodeNode(Codec<T>::encode(value));
}

}  // namespace tarvo::yamlutil
