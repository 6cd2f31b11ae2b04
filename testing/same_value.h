// Structural equality of dynamic values for tests, fuzz targets and benchmarks (no GoogleTest):
// equal kinds, equal scalars, equal entries in order. An enumeration value compares by its
// number; floats compare by their bits, so NaN equals itself and 0.0 differs from -0.0.
//
// Pure function; test support only.
#pragma once

#include <cstddef>
#include <cstring>

#include "binding/property.h"

namespace Brox::TestSupport {

// Whether two dynamic values hold the same: equal kinds (an enum compares by number), equal
// scalars, equal entries in order. Floats compare by bits, so NaN equals itself.
inline bool Same(const BindingProperty& a, const BindingProperty& b) {
    if (a.Kind() != b.Kind() || a.Size() != b.Size()) {
        return false;
    }
    switch (a.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            return a.GetBool() == b.GetBool();
        case BindingPropertyKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case BindingPropertyKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case BindingPropertyKind::Float: {
            const double x = a.GetFloat();
            const double y = b.GetFloat();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case BindingPropertyKind::String:
            return a.GetStringView() == b.GetStringView();
        case BindingPropertyKind::Blob:
            return a.GetBlob() == b.GetBlob();
        case BindingPropertyKind::Enum:
            return a.GetEnum().number == b.GetEnum().number;
        case BindingPropertyKind::Collection:
            for (std::size_t i = 0; i < a.Size(); ++i) {
                if (!Same(a.ElementAt(i), b.ElementAt(i))) {
                    return false;
                }
            }
            return true;
        case BindingPropertyKind::Structure: {
            auto other = b.Members().begin();
            for (const auto& [name, value] : a.Members()) {
                if (name.View() != other->first.View() || !Same(value, other->second)) {
                    return false;
                }
                ++other;
            }
            return true;
        }
        default:
            return false;
    }
}

}  // namespace Brox::TestSupport
