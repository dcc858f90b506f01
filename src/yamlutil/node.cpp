/*
 * Turns YAML text into trees of shared nodes and also builds such trees directly from values. The
 * reader pulls events from libyaml, keeps open collections on a stack and attaches each finished
 * node to its parent, or makes it the root. Every node carries running totals for its subtree, so
 * an alias can be charged its full expanded size without walking it. Each call to next() yields
 * one document; after a failure, later calls repeat the same error. The input text is viewed, not
 * copied, so it must stay alive while the reader is in use.
 */
#include "yamlutil/yaml.hpp"

#include <yaml.h>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/quote.hpp"

namespace tarvo::yamlutil {

// Scalars use value, sequences items and mappings entries; the other two stay empty. Line and
// column count from 1 for nodes that were read and stay 0 for nodes built in code.
struct Node::Data {
  NodeKind kind = NodeKind::None;
  ScalarStyle style = ScalarStyle::Any;
  int line = 0;
  int column = 0;
  // Counts levels including this one: a scalar is 1 and [[x]] is 3.
  int height = 1;
  // Number of nodes in the subtree, where a shared subtree counts again at each place it appears.
  std::uint64_t weight = 1;
  // One per node plus the length of scalar text, so "abc" counts 4. It measures expanded content,
  // not the memory in use.
  std::uint64_t bytes = 1;
  std::string tag;
  std::string value;
  std::vector<Node> items;
  std::vector<Entry> entries;
};

namespace {

// Accessors return references, so a Node without data needs objects of static lifetime to refer
// to.
const std::string kEmpty;
const std::vector<Node> kNoItems;
const std::vector<Node::Entry> kNoEntries;

// The subtraction cannot wrap, so overflow is detected before adding. Totals can double with each
// level of aliases, and a wrapped total would slip under the limits.
std::uint64_t addSaturated(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The memory of one document's nodes: handed out in growing chunks, never
// given back one node at a time, freed whole when its last node goes. A
// document's nodes live and die together, and a read then costs no heap
// call per node. Only the reader allocates; the last release may happen on
// any thread.
class NodePool {
 public:
  NodePool() = default;
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;

  // The alignment must be a power of two for the rounding mask to work: with used_ at 13 and align
  // 8, (13 + 7) & ~7 gives 16. The storage returned is uninitialised.
  void* allocate(std::size_t bytes, std::size_t align) {
    // Chunks start aligned for any type, so offsets are aligned as such.
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (chunks_.empty() || at + bytes > size_) {
      // Chunks double from 4 KiB up to 1 MiB. A larger request gets a chunk of exactly its own
      // size, and whatever was left in the previous chunk goes unused.
      size_ = std::max(bytes, chunks_.empty() ? kFirstChunk : std::min(size_ * 2, kLargestChunk));
      chunks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size_));
      at = 0;
    }
    used_ = at + bytes;
    // Growing the vector moves the owning pointers and not the chunks, so addresses handed out
    // earlier stay valid.
    return chunks_.back().get() + at;
  }

 private:
  static constexpr std::size_t kFirstChunk = 4096;
  static constexpr std::size_t kLargestChunk = std::size_t{1} << 20;
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::size_t size_ = 0;
  std::size_t used_ = 0;
};

template <class T>
struct PoolAllocator {
  using value_type = T;
  // allocate_shared keeps a copy of the allocator beside each node, so every pooled node holds the
  // pool alive and the last one to go releases it.
  std::shared_ptr<NodePool> pool;

  explicit PoolAllocator(std::shared_ptr<NodePool> p) : pool(std::move(p)) {}
  // Needed because allocate_shared rebinds the allocator to its own internal type, which combines
  // the reference counts with the node.
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}

  // The chunks are plain byte arrays, which are not guaranteed to suit types with stricter
  // alignment than this.
  static_assert(alignof(T) <= alignof(std::max_align_t));
  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T), alignof(T))); }
  // Gives back no storage, but the node's destructor has already run by now and freed its strings
  // and vectors.
  void deallocate(T*, std::size_t) {}
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool == other.pool;
  }
};

}  // namespace

// Nodes built here come from the ordinary heap, not a pool. The size is taken from d->value
// because the parameter has been moved from by then.
Node Node::Scalar(std::string value, std::string tag, ScalarStyle style) {
  auto d = std::make_shared<Data>();
  d->kind = NodeKind::Scalar;
  d->style = style;
  d->tag = std::move(tag);
  d->value = std::move(value);
  d->bytes = addSaturated(1, d->value.size());
  return Node(std::move(d));
}

// The explicit tag marks the node as a string even when its text looks like a number or null.
Node Node::String(std::string value) {
  return Scalar(std::move(value), std::string(kStrTag), ScalarStyle::Any);
}

// This is a real scalar spelled "null", so kind() is Scalar, unlike a Node without data, whose
// kind is None.
Node Node::Null() { return Scalar("null"); }

Node Node::Sequence(std::vector<Node> items) {
  auto d = std::make_shared<Data>();
  d->kind = NodeKind::Sequence;
  // Totals are gathered before the vector is moved away. Two scalars "a" and "bc" give weight 3,
  // bytes 1 + 2 + 3 = 6 and height 2.
  for (const Node& n : items) {
    d->weight = addSaturated(d->weight, n.weight());
    d->bytes = addSaturated(d->bytes, n.bytes());
    d->height = std::max(d->height, n.height() + 1);
  }
  d->items = std::move(items);
  return Node(std::move(d));
}

Node Node::Mapping(std::vector<Entry> entries) {
  auto d = std::make_shared<Data>();
  d->kind = NodeKind::Mapping;
  // Keys count as much as values do, and a key may itself be a collection, so its height matters
  // too. Repeated keys are not checked here; the reader does that for parsed text.
  for (const Entry& e : entries) {
    d->weight = addSaturated(d->weight, addSaturated(e.first.weight(), e.second.weight()));
    d->bytes = addSaturated(d->bytes, addSaturated(e.first.bytes(), e.second.bytes()));
    d->height = std::max({d->height, e.first.height() + 1, e.second.height() + 1});
  }
  d->entries = std::move(entries);
  return Node(std::move(d));
}

NodeKind Node::kind() const { return d_ ? d_->kind : NodeKind::None; }

// Covers both a Node without data and a scalar that resolves to null. An empty sequence or mapping
// is not null.
bool Node::isNull() const {
  if (!d_) return true;
  return d_->kind == NodeKind::Scalar && ResolveScalar(*this).type == ScalarType::Null;
}

const std::string& Node::value() const { return d_ ? d_->value : kEmpty; }
const std::string& Node::tag() const { return d_ ? d_->tag : kEmpty; }
ScalarStyle Node::style() const { return d_ ? d_->style : ScalarStyle::Any; }
const std::vector<Node>& Node::items() const { return d_ ? d_->items : kNoItems; }
const std::vector<Node::Entry>& Node::entries() const { return d_ ? d_->entries : kNoEntries; }
int Node::line() const { return d_ ? d_->line : 0; }
int Node::column() const { return d_ ? d_->column : 0; }
int Node::height() const { return d_ ? d_->height : 0; }
std::uint64_t Node::weight() const { return d_ ? d_->weight : 0; }
std::uint64_t Node::bytes() const { return d_ ? d_->bytes : 0; }

// Searches in order and returns the first scalar key with this text, ignoring its tag and style.
// The result points into this node's data and must not outlive it; it is nullptr when there is no
// match or the node is not a mapping.
const Node* Node::find(std::string_view key) const {
  for (const Entry& e : entries()) {
    if (e.first.isScalar() && e.first.value() == key) return &e.second;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// One event, deleted on every exit.
struct Event {
  yaml_event_t e{};
  // Set after a successful parse, so the destructor does not delete an event that was never filled
  // in.
  bool live = false;
  ~Event() {
    if (live) yaml_event_delete(&e);
  }
};

// libyaml leaves an absent tag or anchor as a null pointer, which becomes an empty string here.
std::string text(const yaml_char_t* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

ScalarStyle styleOf(yaml_scalar_style_t s) {
  switch (s) {
    case YAML_SINGLE_QUOTED_SCALAR_STYLE: return ScalarStyle::SingleQuoted;
    case YAML_DOUBLE_QUOTED_SCALAR_STYLE: return ScalarStyle::DoubleQuoted;
    case YAML_LITERAL_SCALAR_STYLE: return ScalarStyle::Literal;
    case YAML_FOLDED_SCALAR_STYLE: return ScalarStyle::Folded;
    default: return ScalarStyle::Plain;
  }
}

}  // namespace

struct DocumentReader::Impl {
  std::string_view bytes;
  yaml_parser_t parser{};
  bool started = false;
  bool done = false;
  std::optional<Error> failed;

  // A collection being read.
  struct Frame {
    // Stays mutable while children arrive; the end event turns it into a node that points to const
    // data.
    std::shared_ptr<Node::Data> data;
    // Registered when the collection closes, so an alias to a collection from inside itself finds
    // no anchor of that collection and no cycle can form.
    std::string anchor;
    std::optional<Node> key;  // mapping: key waiting for its value
  };
  std::vector<Frame> stack;
  std::unordered_map<std::string, Node> anchors;
  std::uint64_t aliasExpansion = 0;
  std::uint64_t aliasBytes = 0;
  std::optional<Node> root;
  std::shared_ptr<NodePool> pool;

  explicit Impl(std::string_view b) : bytes(b) {}

  // Places the node and its reference counts in the current document's pool. Strings and vectors
  // inside it still use the heap.
  std::shared_ptr<Node::Data> newData() {
    return std::allocate_shared<Node::Data>(PoolAllocator<Node::Data>(pool));
  }
  ~Impl() {
    if (started) yaml_parser_delete(&parser);
  }

  Error syntaxError() const {
    const char* problem = parser.problem ? parser.problem : "unknown syntax error";
    switch (parser.error) {
      case YAML_MEMORY_ERROR:
        return Error("yaml: out of memory");
      case YAML_READER_ERROR: {
        // For these errors libyaml gives a byte offset instead of a line, so the line is one plus
        // the newlines before it. Clamping the offset keeps the count inside the input.
        std::size_t end = std::min(parser.problem_offset, bytes.size());
        long line = 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end), '\n');
        return Error(fmt::format("yaml: line {}: {}", line, problem));
      }
      default:
        return Error(fmt::format("yaml: line {}: {}", parser.problem_mark.line + 1, problem));
    }
  }

  static Error at(const yaml_mark_t& m, std::string_view what) {
    return Error(fmt::format("yaml: line {}: {}", m.line + 1, what));
  }

  // YAML lets an anchor be defined again. Later aliases see the new node, while nodes already
  // placed keep the old one.
  void remember(const std::string& anchor, const Node& n) {
    if (!anchor.empty()) anchors.insert_or_assign(anchor, n);
  }

  // With no open collection the node becomes the root. In a mapping, nodes arrive alternately: the
  // first is parked in key, the second completes the entry. Totals are updated before n is moved.
  void add(Node n) {
    if (stack.empty()) {
      root = std::move(n);
      return;
    }
    Frame& f = stack.back();
    Node::Data& d = *f.data;
    d.weight = addSaturated(d.weight, n.weight());
    d.bytes = addSaturated(d.bytes, n.bytes());
    d.height = std::max(d.height, n.height() + 1);
    if (d.kind == NodeKind::Sequence) {
      d.items.push_back(std::move(n));
    } else if (!f.key) {
      f.key = std::move(n);
    } else {
      d.entries.emplace_back(std::move(*f.key), std::move(n));
      f.key.reset();
    }
  }

  // Scalar keys compare by their text.
  static std::optional<Error> duplicateKey(const Node::Data& d) {
    auto report = [](const Node& k, const Node& first) {
      return Error(fmt::format("yaml: line {}: mapping key {} already defined at line {}", k.line(),
                               quote(k.value()), first.line()));
    };
    const auto& es = d.entries;
    // Up to eight entries need at most 28 comparisons, so no hash table is built. Both branches
    // report the earliest repeat together with the first occurrence of its text.
    if (es.size() <= 8) {
      for (std::size_t i = 1; i < es.size(); ++i) {
        if (!es[i].first.isScalar()) continue;
        for (std::size_t j = 0; j < i; ++j) {
          if (es[j].first.isScalar() && es[j].first.value() == es[i].first.value()) {
            return report(es[i].first, es[j].first);
          }
        }
      }
      return std::nullopt;
    }
    // The views point at text owned by the key nodes, which stay in place because es is not
    // changed here.
    std::unordered_map<std::string_view, std::size_t> seen;
    for (std::size_t i = 0; i < es.size(); ++i) {
      if (!es[i].first.isScalar()) continue;
      auto [it, fresh] = seen.emplace(es[i].first.value(), i);
      if (!fresh) return report(es[i].first, es[it->second].first);
    }
    return std::nullopt;
  }

  // Yields the document's root, an empty optional at the end of the stream, or an error. The
  // parser keeps its position between calls, so each call continues where the last one stopped.
  Result<std::optional<Node>> readDocument() {
    if (!started) {
      if (bytes.size() > kMaxDocumentBytes) {
        return Fail(fmt::format("yaml: document larger than {} MiB", kMaxDocumentBytes >> 20));
      }
      if (!yaml_parser_initialize(&parser)) return Fail("yaml: out of memory");
      started = true;
      yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    // Anchors and alias totals belong to one document, so an alias cannot reach back into an
    // earlier one.
    stack.clear();
    anchors.clear();
    aliasExpansion = 0;
    aliasBytes = 0;
    root.reset();
    // A fresh pool for each document means that keeping a node from one does not hold on to the
    // memory of the next.
    pool = std::make_shared<NodePool>();
    // The allowance grows with the input, and the minimum leaves small documents room for ordinary
    // use of aliases.
    const std::uint64_t aliasByteBudget =
        std::max(kMinAliasBytes, kAliasBytesPerByte * static_cast<std::uint64_t>(bytes.size()));
    for (;;) {
      // Declared inside the loop so that each event is released before the next one is parsed;
      // anything kept from it must be copied first.
      Event ev;
      if (!yaml_parser_parse(&parser, &ev.e)) return Fail(syntaxError());
      ev.live = true;
      const yaml_mark_t& mark = ev.e.start_mark;
      switch (ev.e.type) {
        case YAML_STREAM_END_EVENT:
          done = true;
          return std::optional<Node>();
        case YAML_DOCUMENT_END_EVENT:
          if (!root) return Fail(at(mark, "document without content"));
          return std::optional<Node>(std::move(*root));
        case YAML_ALIAS_EVENT: {
          std::string name = text(ev.e.data.alias.anchor);
          auto it = anchors.find(name);
          if (it == anchors.end()) return Fail(at(mark, fmt::format("unknown anchor '{}' referenced", name)));
          const Node& target = it->second;
          // The target is shared, but it is charged as if copied, because code walking the tree
          // meets it at each use. Ten aliases to a list of ten scalars, weight 11 each, add 110.
          aliasExpansion = addSaturated(aliasExpansion, target.weight());
          aliasBytes = addSaturated(aliasBytes, target.bytes());
          if (aliasExpansion > kMaxAliasExpansion || aliasBytes > aliasByteBudget) {
            return Fail(at(mark, "document contains excessive aliasing"));
          }
          // The alias brings its own levels with it, so its height is added to the collections
          // already open around it.
          if (static_cast<std::size_t>(target.height()) + stack.size() > static_cast<std::size_t>(kMaxDepth)) {
            return Fail(at(mark, fmt::format("nesting deeper than {} levels", kMaxDepth)));
          }
          add(target);
          break;
        }
        case YAML_SCALAR_EVENT: {
          const auto& s = ev.e.data.scalar;
          auto d = newData();
          d->kind = NodeKind::Scalar;
          d->style = styleOf(s.style);
          d->tag = text(s.tag);
          // Copies by length because a scalar may contain a zero byte, for example from an escape.
          d->value.assign(reinterpret_cast<const char*>(s.value), s.length);
          d->bytes = addSaturated(1, s.length);
          d->line = static_cast<int>(mark.line) + 1;
          d->column = static_cast<int>(mark.column) + 1;
          if (stack.size() + 1 > static_cast<std::size_t>(kMaxDepth)) {
            return Fail(at(mark, fmt::format("nesting deeper than {} levels", kMaxDepth)));
          }
          Node n(std::move(d));
          remember(text(s.anchor), n);
          add(std::move(n));
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          // Checked before pushing, so the stack cannot grow past kMaxDepth however deeply the
          // input nests.
          if (stack.size() + 1 > static_cast<std::size_t>(kMaxDepth)) {
            return Fail(at(mark, fmt::format("nesting deeper than {} levels", kMaxDepth)));
          }
          bool seq = ev.e.type == YAML_SEQUENCE_START_EVENT;
          auto d = newData();
          d->kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
          d->tag = text(seq ? ev.e.data.sequence_start.tag : ev.e.data.mapping_start.tag);
          d->line = static_cast<int>(mark.line) + 1;
          d->column = static_cast<int>(mark.column) + 1;
          stack.push_back(Frame{std::move(d),
                                text(seq ? ev.e.data.sequence_start.anchor : ev.e.data.mapping_start.anchor), {}});
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          // The frame leaves the stack before the finished node is added, so that add() attaches
          // it to the parent and not to itself.
          Frame f = std::move(stack.back());
          stack.pop_back();
          if (f.data->kind == NodeKind::Mapping) {
            // Runs when a mapping closes, so a duplicate in an inner mapping is reported before
            // one in the mapping around it.
            if (auto err = duplicateKey(*f.data)) return Fail(std::move(*err));
          }
          Node n(std::shared_ptr<const Node::Data>(std::move(f.data)));
          remember(f.anchor, n);
          add(std::move(n));
          break;
        }
        default:  // stream and document start
          break;
      }
    }
  }
};

// Stores the view; parsing starts with the first call to next(), which also reports an input that
// is too large.
DocumentReader::DocumentReader(std::string_view bytes) : impl_(std::make_unique<Impl>(bytes)) {}
DocumentReader::~DocumentReader() = default;

Result<std::optional<Node>> DocumentReader::next() {
  // A failed parser is not used again: the stored error is returned on every later call. Once the
  // stream has ended, later calls return an empty optional.
  if (impl_->failed) return Fail(*impl_->failed);
  if (impl_->done) return std::optional<Node>();
  auto r = impl_->readDocument();
  if (!r) impl_->failed = r.error();
  return r;
}

}  // namespace tarvo::yamlutil
