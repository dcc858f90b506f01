// YAML node tree and document reader.
//
// A Node is a cheap handle to an immutable node: copies share the subtree,
// so an alias in a document costs one handle, not a copy. The reader turns a
// byte stream into one root node per document, refusing duplicate mapping
// keys, excessive aliasing, nesting deeper than kMaxDepth and inputs larger
// than kMaxDocumentBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tarvo::yamlutil {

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

}  // namespace tarvo::yamlutil
