// The fixed texts of the dynamic value (binding/property.h): what its standard exceptions carry.
// Keep every text exactly as it is; callers may print or compare them.
//
// Constants only; usable from any thread.
#pragma once

namespace Brox::PropertyMessages {

// std::length_error's text when a collection would grow beyond BindingProperty::kMaxElements
// (Reserve, Element, and the growth of appending).
inline constexpr char kCollectionTooLong[] = "collection longer than 0x0FFFFFFF elements";

}  // namespace Brox::PropertyMessages
