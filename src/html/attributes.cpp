// The attributes of elements: stored from the tokenizer's current tag, a
// repeated name dropped in constant time per attribute, and looked up.
#include <algorithm>
#include <bit>

#include "html/builder.hpp"
#include "html/names.hpp"

namespace tarvo::html {
namespace {

// How many attributes a tag stores between looks at the context.
constexpr std::size_t kAttributesPerCheck = 4096;
// Up to this many attributes on a tag, each name is compared with those before it.
constexpr std::size_t kFewAttributes = 8;
// How far ahead of the attribute being stored its name set's slot is fetched.
constexpr std::size_t kPrefetchAhead = 16;

}  // namespace

void NameSet::reset(std::size_t expected) {
  used_ = 0;
  // Sized for the names expected, up to a few thousand: a tag that repeats
  // one name a million times needs no more, and growing costs constant time
  // per name.
  expected = std::min<std::size_t>(expected, 4096);
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, expected + expected / 3 + 1));
  // A table sized for one huge tag is not kept for the small ones after it.
  if (slots_.size() > 4 * size && slots_.size() > 4096) decltype(slots_)().swap(slots_);
  slots_.assign(size, Slot{});
}

void NameSet::grow() {
  // The old slots hold all that is needed to place their names again.
  decltype(slots_) old(2 * std::max<std::size_t>(slots_.size(), 8));
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.index == 0) continue;
    std::size_t at = slot.tag & mask;
    while (slots_[at].index != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

std::string_view TreeBuilder::tokenKey(std::size_t i, std::string& buffer) {
  if (tok.attrKeyIsRaw(i)) return tok.attrKeyRaw(i);
  buffer.clear();
  tok.appendAttrKey(i, buffer);
  return buffer;
}

std::uint64_t TreeBuilder::tokenKeyHash(std::size_t i) { return NameSet::hash(tokenKey(i, keyBuffers[1])); }

void TreeBuilder::storeValue(std::size_t i, AttrRecord& r) {
  if (tok.attrValueIsRaw(i)) {
    const std::string_view v = tok.attrValueRaw(i);
    r.valueOffset = static_cast<std::uint32_t>(v.data() - tree.input.data());
    r.valueLength = static_cast<std::uint32_t>(v.size());
    return;
  }
  scratch.clear();
  tok.appendAttrValue(i, scratch);
  r.valueOffset = static_cast<std::uint32_t>(tree.strings.size());
  r.valueLength = static_cast<std::uint32_t>(scratch.size()) | kInStrings;
  tree.strings.append(scratch.data(), scratch.size());
}

void TreeBuilder::storeAttributes(Node& e, Namespace ns) {
  const std::size_t count = tok.attributeCount();
  if (count == 0) return;
  const std::uint32_t self = e.self_;
  const bool unknown = e.nameId_ == Node::kUnknownName;
  // An unknown name's block starts with a header: the first record and the count.
  std::uint32_t header = kNone;
  if (unknown) {
    header = static_cast<std::uint32_t>(tree.attrs.size());
    tree.attrs.push(AttrRecord{});
  }
  const auto first = static_cast<std::uint32_t>(tree.attrs.size());
  // A few names are compared with each other; many go through the name set.
  const bool few = count <= kFewAttributes;
  if (!few) names.reset(count);
  std::uint64_t ahead[kPrefetchAhead];  // the hashes of the names to come
  for (std::size_t i = 0; !few && i < std::min(count, kPrefetchAhead); ++i) ahead[i] = tokenKeyHash(i);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kAttributesPerCheck == kAttributesPerCheck - 1 && tok.contextEnded()) break;
    const std::string_view key = tokenKey(i, keyBuffers[0]);
    // A repeated name: the first one counts.
    bool added = true;
    if (few) {
      for (std::size_t j = 0; j < i && added; ++j) added = tokenKey(j, keyBuffers[1]) != key;
    } else {
      const std::uint64_t h = ahead[i % kPrefetchAhead];
      if (i + kPrefetchAhead < count) {
        ahead[i % kPrefetchAhead] = tokenKeyHash(i + kPrefetchAhead);
        names.prefetch(ahead[i % kPrefetchAhead]);
      }
      added = names.insert(static_cast<std::uint32_t>(i), h,
                           [&](std::uint32_t other) { return tokenKey(other, keyBuffers[1]) == key; });
    }
    if (!added) continue;
    bool raw = tok.attrKeyIsRaw(i);

    AttrRecord r{};
    std::string_view stored = key;
    if (ns != Namespace::HTML) {
      std::string_view adjusted;
      if (ns == Namespace::SVG) adjusted = svgAttributeAdjusted(key);
      else if (key == "definitionurl") adjusted = "definitionURL";
      if (ForeignAttribute f = foreignAttribute(key); f.ns != AttributeNamespace::None) {
        adjusted = f.local;
        r.ns = static_cast<std::uint8_t>(f.ns);
      }
      if (!adjusted.empty()) {
        stored = adjusted;
        raw = false;
      }
    }
    const std::size_t nameLength = std::min<std::size_t>(stored.size(), 0xFFFF);
    r.nameLength = static_cast<std::uint16_t>(nameLength);
    if (raw) {
      r.nameOffset = static_cast<std::uint32_t>(stored.data() - tree.input.data());
    } else {
      r.nameOffset = static_cast<std::uint32_t>(tree.strings.size());
      r.nameInStrings = 1;
      tree.strings.append(stored.data(), nameLength);
    }
    storeValue(i, r);
    tree.attrs.push(r);
  }
  const auto added = static_cast<std::uint32_t>(tree.attrs.size() - first);
  Node& n = node(self);
  if (unknown) {
    tree.attrs[header].nameOffset = first;
    tree.attrs[header].valueOffset = added;
    n.b_ = header;
  } else {
    n.a_ = first;
    n.b_ = added;
  }
}

void TreeBuilder::addMissingAttributes(std::uint32_t element) {
  const std::size_t count = tok.attributeCount();
  if (count == 0 || element == kNone) return;
  Node& e = node(element);
  const std::size_t had = e.attributeCount();
  // The element's names, then the token's that are new, each once.
  // Names number below `had` are the element's, the token's follow.
  names.reset(had + count);
  auto nameOf = [&](std::uint32_t index, std::string& buffer) {
    return index < had ? node(element).attributeAt(index).name : tokenKey(index - had, buffer);
  };
  auto add = [&](std::uint32_t index) {
    const std::string_view name = nameOf(index, keyBuffers[0]);
    return names.insert(index, NameSet::hash(name),
                        [&](std::uint32_t other) { return nameOf(other, keyBuffers[1]) == name; });
  };
  for (std::size_t j = 0; j < had; ++j) add(static_cast<std::uint32_t>(j));
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % kAttributesPerCheck == kAttributesPerCheck - 1 && tok.contextEnded()) return;
    if (add(static_cast<std::uint32_t>(had + i))) missing.push_back(i);
  }
  if (missing.empty()) return;
  // A new block: the old records, then the token's missing ones.
  const auto first = static_cast<std::uint32_t>(tree.attrs.size());
  for (std::size_t j = 0; j < had; ++j) {
    const std::uint32_t from = (e.nameId_ != Node::kUnknownName ? e.a_ : tree.attrs[e.b_].nameOffset) + j;
    const AttrRecord r = tree.attrs[from];
    tree.attrs.push(r);
  }
  for (std::size_t i : missing) {
    AttrRecord r{};
    const std::string_view key = tokenKey(i, keyBuffers[0]);
    r.nameOffset = static_cast<std::uint32_t>(tree.strings.size());
    r.nameLength = static_cast<std::uint16_t>(std::min<std::size_t>(key.size(), 0xFFFF));
    r.nameInStrings = 1;
    tree.strings.append(key.data(), r.nameLength);
    storeValue(i, r);
    tree.attrs.push(r);
  }
  Node& n = node(element);
  const auto total = static_cast<std::uint32_t>(had + missing.size());
  if (n.nameId_ != Node::kUnknownName) {
    n.a_ = first;
    n.b_ = total;
  }
}

bool TreeBuilder::attributePresentOn(std::uint32_t element, std::string_view name) {
  const Node& e = node(element);
  for (std::size_t i = 0, n = e.attributeCount(); i < n; ++i) {
    const Attribute a = e.attributeAt(i);
    if (a.ns == AttributeNamespace::None && a.name == name) return true;
  }
  return false;
}

std::string_view TreeBuilder::attrValue(std::uint32_t element, std::string_view name) {
  const Node& e = node(element);
  for (std::size_t i = 0, n = e.attributeCount(); i < n; ++i) {
    const Attribute a = e.attributeAt(i);
    if (a.ns == AttributeNamespace::None && a.name == name) return a.value;
  }
  return {};
}

}  // namespace tarvo::html
