// Foreign name adjustments of the tree builder.
#pragma once

#include <string_view>

#include "html/html.hpp"

namespace tarvo::html {

// The SVG element or attribute name with the case the standard restores
// ("clippath" -> "clipPath"), or empty when it keeps its lower case.
std::string_view svgTagAdjusted(std::string_view lower);
std::string_view svgAttributeAdjusted(std::string_view lower);

// A foreign attribute ("xlink:href"): its local name and namespace; ns is
// None for other names.
struct ForeignAttribute {
  std::string_view local;
  AttributeNamespace ns = AttributeNamespace::None;
};
ForeignAttribute foreignAttribute(std::string_view name);
std::string_view attributePrefix(AttributeNamespace ns);

}  // namespace tarvo::html
