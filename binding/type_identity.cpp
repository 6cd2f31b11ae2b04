#include "binding/type_identity.h"

namespace Brox {

namespace {

// Names of the type kinds, indexed by kind; index 0 is the empty text.
constexpr const char* kTypeKindNames[kBindingTypeKindCount] = {
    "",       "bool",   "int8",   "uint8",  "int16",    "uint16", "int32",
    "uint32", "int64",  "uint64", "float",  "double",   "string", "object",
    "blob",   "vector", "enum",   "struct", "callback", "map",
};

}  // namespace

const char* BindingTypeKindName(BindingTypeKind kind) noexcept {
    const auto index = static_cast<std::uint32_t>(kind);
    return index < kBindingTypeKindCount ? kTypeKindNames[index] : "";
}

}  // namespace Brox
