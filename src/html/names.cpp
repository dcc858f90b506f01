// The builder's name table, the foreign name adjustments and the memory of
// the document's arrays.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>

#include "html/names.hpp"
#include "html/tree.hpp"

namespace tarvo::html {
namespace {

// A name's position is its tag id: the table stores these indices and tagName reads by them. The
// order in tags.inc must therefore agree with the ids in tag.
constexpr std::string_view kTagNames[] = {
#define TARVO_HTML_TAG(id, text) text,
#include "html/tags.inc"
#undef TARVO_HTML_TAG
};

// Known names in an open-addressed table with a cheap hash: a tag is looked
// up for every tag of a document.
struct TagTable {
  // The power of two lets a mask stand in for the remainder. Free slots must remain, because a
  // search for an unknown name ends at the first one.
  static constexpr std::size_t kSize = 1024;  // a power of two, well above the names
  std::uint16_t slots[kSize] = {};
  static constexpr std::size_t hash(std::string_view s) {
    // The length seeds the hash and each byte is mixed in; the low ten bits pick the slot. For "a"
    // that gives slot 354. Upper and lower case hash and compare as different names.
    std::size_t h = s.size() * 0x9E37u;
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
    return h & (kSize - 1);
  }
  constexpr TagTable() {
    // kUnknownName marks a free slot, so no real id may have that value.
    for (auto& slot : slots) slot = Node::kUnknownName;
    for (std::uint16_t i = 0; i < tag::kCount; ++i) {
      // A taken slot sends the name on to the next one, wrapping at the end; find walks the same
      // way. If a text occurred twice, the lower id would be found.
      std::size_t h = hash(kTagNames[i]);
      while (slots[h] != Node::kUnknownName) h = (h + 1) & (kSize - 1);
      slots[h] = i;
    }
  }
  constexpr std::uint16_t find(std::string_view s) const {
    // Spares long names the hashing. If a name of more than 20 characters is added to tags.inc,
    // this limit must grow, or the name will not be found.
    if (s.size() > 20) return Node::kUnknownName;  // longer than any known name
    for (std::size_t h = hash(s);; h = (h + 1) & (kSize - 1)) {
      const std::uint16_t id = slots[h];
      // One test covers both ends of the search: a free slot returns kUnknownName, a match returns
      // its id.
      if (id == Node::kUnknownName || kTagNames[id] == s) return id;
    }
  }
};
// Built by the compiler, so that it is ready before any static initialiser
// looks a name up.
constexpr TagTable kTagTable;

using Map = std::unordered_map<std::string_view, std::string_view>;

// SVG element names whose case the standard restores, by their lower-case
// forms.
const std::unordered_map<std::string, std::string_view>& svgTags() {
  // Built at the first call and not freed, so the views handed out and the map stay valid while
  // the program exits. The keys own their lower-case text, while the values point into kTagNames.
  static const auto* m = [] {
    auto* t = new std::unordered_map<std::string, std::string_view>();
    for (std::uint16_t i = 0; i < tag::kCount; ++i) {
      const std::string_view name = kTagNames[i];
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      // Just names with a capital letter are entered, so a miss means that there is nothing to
      // restore.
      if (lower != name) t->emplace(std::move(lower), name);
    }
    return t;
  }();
  return *m;
}

// Keys must be in lower case, since the lookup compares exactly. Both sides are views of string
// literals, so nothing is copied.
const Map& svgAttributes() {
  static const Map m = {
      {"attributename", "attributeName"},
      {"attributetype", "attributeType"},
      {"basefrequency", "baseFrequency"},
      {"baseprofile", "baseProfile"},
      {"calcmode", "calcMode"},
      {"clippathunits", "clipPathUnits"},
      {"diffuseconstant", "diffuseConstant"},
      {"edgemode", "edgeMode"},
      {"filterunits", "filterUnits"},
      {"glyphref", "glyphRef"},
      {"gradienttransform", "gradientTransform"},
      {"gradientunits", "gradientUnits"},
      {"kernelmatrix", "kernelMatrix"},
      {"kernelunitlength", "kernelUnitLength"},
      {"keypoints", "keyPoints"},
      {"keysplines", "keySplines"},
      {"keytimes", "keyTimes"},
      {"lengthadjust", "lengthAdjust"},
      {"limitingconeangle", "limitingConeAngle"},
      {"markerheight", "markerHeight"},
      {"markerunits", "markerUnits"},
      {"markerwidth", "markerWidth"},
      {"maskcontentunits", "maskContentUnits"},
      {"maskunits", "maskUnits"},
      {"numoctaves", "numOctaves"},
      {"pathlength", "pathLength"},
      {"patterncontentunits", "patternContentUnits"},
      {"patterntransform", "patternTransform"},
      {"patternunits", "patternUnits"},
      {"pointsatx", "pointsAtX"},
      {"pointsaty", "pointsAtY"},
      {"pointsatz", "pointsAtZ"},
      {"preservealpha", "preserveAlpha"},
      {"preserveaspectratio", "preserveAspectRatio"},
      {"primitiveunits", "primitiveUnits"},
      {"refx", "refX"},
      {"refy", "refY"},
      {"repeatcount", "repeatCount"},
      {"repeatdur", "repeatDur"},
      {"requiredextensions", "requiredExtensions"},
      {"requiredfeatures", "requiredFeatures"},
      {"specularconstant", "specularConstant"},
      {"specularexponent", "specularExponent"},
      {"spreadmethod", "spreadMethod"},
      {"startoffset", "startOffset"},
      {"stddeviation", "stdDeviation"},
      {"stitchtiles", "stitchTiles"},
      {"surfacescale", "surfaceScale"},
      {"systemlanguage", "systemLanguage"},
      {"tablevalues", "tableValues"},
      {"targetx", "targetX"},
      {"targety", "targetY"},
      {"textlength", "textLength"},
      {"viewbox", "viewBox"},
      {"viewtarget", "viewTarget"},
      {"xchannelselector", "xChannelSelector"},
      {"ychannelselector", "yChannelSelector"},
      {"zoomandpan", "zoomAndPan"},
  };
  return m;
}

}  // namespace

std::uint16_t lookupTag(std::string_view name) { return kTagTable.find(name); }

// An id past the table, as for an unknown name, gives an empty view instead of reading out of
// bounds.
std::string_view tagName(std::uint16_t id) { return id < tag::kCount ? kTagNames[id] : std::string_view(); }

// An empty result means that the name has no special spelling and the caller keeps its own. The
// argument must already be in lower case.
std::string_view svgTagAdjusted(std::string_view lower) {
  const auto& m = svgTags();
  // The map is keyed by std::string, so the lookup needs a temporary copy of the name.
  const auto it = m.find(std::string(lower));
  return it == m.end() ? std::string_view() : it->second;
}

std::string_view svgAttributeAdjusted(std::string_view lower) {
  const auto& m = svgAttributes();
  const auto it = m.find(lower);
  return it == m.end() ? std::string_view() : it->second;
}

// Splits a prefixed attribute name into its local part and namespace: xlink:href gives href in
// XLink. Names not listed, such as xml:base, return an empty value and so are left unsplit.
ForeignAttribute foreignAttribute(std::string_view name) {
  struct Entry {
    std::string_view name, prefix, local;
    AttributeNamespace ns;
  };
  static constexpr Entry kEntries[] = {
      {"xlink:actuate", "xlink", "actuate", AttributeNamespace::XLink},
      {"xlink:arcrole", "xlink", "arcrole", AttributeNamespace::XLink},
      {"xlink:href", "xlink", "href", AttributeNamespace::XLink},
      {"xlink:role", "xlink", "role", AttributeNamespace::XLink},
      {"xlink:show", "xlink", "show", AttributeNamespace::XLink},
      {"xlink:title", "xlink", "title", AttributeNamespace::XLink},
      {"xlink:type", "xlink", "type", AttributeNamespace::XLink},
      {"xml:lang", "xml", "lang", AttributeNamespace::XML},
      {"xml:space", "xml", "space", AttributeNamespace::XML},
      {"xmlns", "", "xmlns", AttributeNamespace::XMLNS},
      {"xmlns:xlink", "xmlns", "xlink", AttributeNamespace::XMLNS},
  };
  // The shortest entry, xmlns, has five characters and every entry starts with x, so most
  // attributes are turned away without a scan. A new entry that breaks either rule needs this test
  // changed.
  if (name.size() < 5 || name[0] != 'x') return {};
  for (const Entry& e : kEntries) {
    if (e.name == name) return {e.local, e.ns};
  }
  return {};
}

// The way back from foreignAttribute, which returns the namespace but not the prefix. None gives
// an empty view.
std::string_view attributePrefix(AttributeNamespace ns) {
  switch (ns) {
    case AttributeNamespace::XLink: return "xlink";
    case AttributeNamespace::XML: return "xml";
    case AttributeNamespace::XMLNS: return "xmlns";
    case AttributeNamespace::None: break;
  }
  return {};
}

// Below this, arrays are ordinary heap blocks; above it, mappings of their own.
constexpr std::size_t kMapThreshold = 1 << 20;

// Grows a block and returns its new address; pointers into the old one are no longer valid. The
// bytes are moved as they are, so the elements must bear a plain copy. On failure it throws
// std::bad_alloc and the old block still belongs to the caller. The flag mapped tells which kind
// of block it is and has to be kept for the next call and for freeMemory.
void* growMemory(void* old, std::size_t oldBytes, std::size_t usedBytes, std::size_t newBytes, bool& mapped) {
  if (newBytes < kMapThreshold) {
    // A null old is allowed here and makes this the first allocation.
    void* p = std::realloc(old, newBytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  constexpr std::size_t kPage = 4096;
  // Rounds up to whole pages: 1048577 bytes become 1052672. The caller does not learn the rounded
  // size, so the other places that take a size round it in the same way.
  newBytes = (newBytes + kPage - 1) & ~(kPage - 1);
  // Large pages where the system offers them: a page fault per 2 MiB
  // instead of per 4 KiB, which is most of the cost of a large document.
  if (mapped) {
    // The kernel moves the pages without copying their contents, and MREMAP_MAYMOVE lets it pick a
    // new address if there is no room to grow in place.
    void* p = mremap(old, (oldBytes + kPage - 1) & ~(kPage - 1), newBytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    // This is a hint, so its result is not checked; if it is refused, the memory works with
    // ordinary pages.
    madvise(p, newBytes, MADV_HUGEPAGE);
    return p;
  }
  void* p = mmap(nullptr, newBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, newBytes, MADV_HUGEPAGE);
  if (old != nullptr) {
    // The block crosses from the heap to a mapping here. Just the used bytes are copied, and the
    // old block is freed after that.
    std::memcpy(p, old, usedBytes);
    std::free(old);
  }
  // Set once the new mapping is in place, so that a failure above leaves the flag true to the old
  // block.
  mapped = true;
  return p;
}

// bytes must be the size last asked of growMemory, since the rounding below has to cover the same
// pages. For a heap block the size is not used.
void freeMemory(void* p, std::size_t bytes, bool mapped) {
  if (!mapped) {
    std::free(p);
    return;
  }
  constexpr std::size_t kPage = 4096;
  munmap(p, (bytes + kPage - 1) & ~(kPage - 1));
}

}  // namespace tarvo::html
