#include "binding/record_conversion.h"

#include <cstring>
#include <utility>

#include "binding/record_conversion_messages.h"
#include "core/formatting/format.h"

namespace Brox {

namespace Messages = RecordConversionMessages;

// Keeps a function out of the frames of its callers. The record walks recurse once per nested
// record; everything that is not needed on the way down (the conversions of leaf fields, the
// formatting of messages) lives in functions of its own, so that each level of a walk costs
// only the few locals of RecordFromProperty or WriteRecord, in every build (the sanitizer build
// gives each local of every inlined branch its own guarded slot).
#if defined(_MSC_VER)
#define BROX_OUT_OF_LINE __declspec(noinline)
#else
#define BROX_OUT_OF_LINE __attribute__((noinline))
#endif

namespace {

// Calls visitor(std::type_identity<T>{}) with the built-in native form T of a scalar kind
// (1..14); returns false for any other kind.
template <typename Visitor>
bool VisitScalarKind(BindingTypeKind kind, Visitor&& visitor) {
    // The visitor is instantiated for all fourteen types, so its body must compile for each of
    // them. For a kind outside the list it isn't called at all; the built-in field conversions
    // ignore the returned value because IsBuiltin has already kept such kinds away from them.
    switch (kind) {
        case BindingTypeKind::Bool:
            visitor(std::type_identity<bool>{});
            return true;
        case BindingTypeKind::Int8:
            visitor(std::type_identity<std::int8_t>{});
            return true;
        case BindingTypeKind::UInt8:
            visitor(std::type_identity<std::uint8_t>{});
            return true;
        case BindingTypeKind::Int16:
            visitor(std::type_identity<std::int16_t>{});
            return true;
        case BindingTypeKind::UInt16:
            visitor(std::type_identity<std::uint16_t>{});
            return true;
        case BindingTypeKind::Int32:
            visitor(std::type_identity<std::int32_t>{});
            return true;
        case BindingTypeKind::UInt32:
            visitor(std::type_identity<std::uint32_t>{});
            return true;
        case BindingTypeKind::Int64:
            visitor(std::type_identity<std::int64_t>{});
            return true;
        case BindingTypeKind::UInt64:
            visitor(std::type_identity<std::uint64_t>{});
            return true;
        case BindingTypeKind::Float:
            visitor(std::type_identity<float>{});
            return true;
        case BindingTypeKind::Double:
            visitor(std::type_identity<double>{});
            return true;
        case BindingTypeKind::String:
            visitor(std::type_identity<std::string>{});
            return true;
        case BindingTypeKind::Object:
            visitor(std::type_identity<BindingProperty>{});
            return true;
        case BindingTypeKind::Blob:
            visitor(std::type_identity<BindingBlob>{});
            return true;
        default:
            return false;
    }
}

// The records the current thread's conversions are inside; a walk enters one level per record
// (writing and reading alike), through the built-in conversions and field converters.
thread_local std::uint32_t recordNesting = 0;

// Holds one level of recordNesting for as long as it lives. The destructor decrements even when
// the limit was exceeded, matching the unconditional increment, so the count returns to its
// earlier value on every exit. Copying is deleted because a copy would decrement a second time.
class NestingLevel {
public:
    // Counts first, then compares: the record that brings the count to exactly kMaxRecordNesting
    // is still within, and the next one inside it is not. The answer is stored, so deeper levels
    // entered later don't change it.
    NestingLevel() noexcept : within_(++recordNesting <= kMaxRecordNesting) {}
    ~NestingLevel() { --recordNesting; }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    bool Within() const noexcept { return within_; }

private:
    bool within_;
};

// The failures of the record walks, formatted out of line.
BROX_OUT_OF_LINE void ReportUnregisteredOut(BindingResult& status) {
    // The writing walk carries no path, so this message, unlike its reading counterpart, cannot
    // say where the failure happened.
    status.SetError(Messages::kUnregisteredStructureOut);
}

BROX_OUT_OF_LINE void ReportUnregisteredIn(BindingResult& result, const char* path) {
    result.SetError(Format(Messages::kUnregisteredStructureIn, path));
}

BROX_OUT_OF_LINE void ReportNotStructure(BindingResult& result, const char* path,
                                         const BindingTypeDescriptor& descriptor) {
    result.SetError(Format(Messages::kRecordNotStructure, path, descriptor.name));
}

BROX_OUT_OF_LINE void ReportRequiredField(BindingResult& result, const char* path,
                                          const BindingTypeDescriptor& descriptor,
                                          const BindingFieldDescriptor& field) {
    // Path names the enclosing record and field.name the missing member: for a record read as
    // "address" that lacks "zip", the message receives "address", the record type's name and
    // "zip".
    result.SetError(Format(Messages::kRequiredFieldMissing, path, descriptor.name, field.name));
}

BROX_OUT_OF_LINE void ReportNestedTooDeepOut(BindingResult& status) {
    status.SetError(Format(Messages::kNestedTooDeepOut, kMaxRecordNesting));
}

BROX_OUT_OF_LINE void ReportNestedTooDeepIn(BindingResult& result, const char* path) {
    result.SetError(Format(Messages::kNestedTooDeepIn, path, kMaxRecordNesting));
}

bool IsScalar(BindingTypeKind kind) {
    // Relies on the declaration order of BindingTypeKind. A kind inserted between Bool and Blob
    // would count as scalar here and would then need its own case in VisitScalarKind, or its
    // fields would be skipped without an error.
    return kind >= BindingTypeKind::Bool && kind <= BindingTypeKind::Blob;
}

// Whether the built-in conversions take the field (writing: `reading` false).
bool IsBuiltin(const BindingFieldDescriptor& field, bool reading) {
    // A custom conversion overrides the kind, even for a plain scalar. The field then depends on
    // its converter, and without one the walk reports it as unregistered.
    if (field.customConversion) {
        return false;
    }
    const BindingTypeIdentifier& type = field.type;
    switch (type.kind) {
        case BindingTypeKind::Enum:
            // Without its descriptor the native size is unknown here; the field's converter
            // knows the native type.
            return type.descriptor != nullptr;
        // True even when the descriptor is null: the nested walk tests for that itself and reports
        // the unregistered structure.
        case BindingTypeKind::Struct:
            return true;
        // The element kind decides, not the container. A vector of Int32 is taken here, while a
        // vector of enumerations or records has a non-scalar element kind and goes to the field's
        // converter.
        case BindingTypeKind::Vector:
        case BindingTypeKind::Map:
            return IsScalar(type.elementKind);
        // Must come before the default, since Blob lies inside the scalar range and would be
        // accepted for reading too. A blob field is written by the built-in conversion but read by
        // its converter.
        case BindingTypeKind::Blob:
            return !reading;
        default:
            return IsScalar(type.kind);
    }
}

// Converts one field with the built-in conversions, writing; records are written by the
// caller (WriteRecord), so this never recurses.
BROX_OUT_OF_LINE void WriteBuiltinField(BindingResult& status, BindingProperty& target,
                                        const BindingFieldDescriptor& field, const void* storage,
                                        const BindingTypeRegistry* registry) {
    const BindingTypeIdentifier& type = field.type;
    switch (type.kind) {
        case BindingTypeKind::Enum:
            // The descriptor is dereferenced without a test because IsBuiltin accepts an
            // enumeration only when it has one.
            target.SetEnum(internal::LoadEnumNumber(storage, type.descriptor->nativeSize),
                           type.descriptor->identity);
            return;
        case BindingTypeKind::Vector:
            // The tag turns the run-time element kind back into a static type, so the untyped
            // storage can be cast. The cast is valid only if the native field really is a
            // std::vector of that element type; a descriptor that disagrees with the declaration
            // gives undefined behaviour.
            VisitScalarKind(type.elementKind, [&](auto tag) {
                using Element = typename decltype(tag)::type;
                internal::WriteValue(status, target,
                                     *static_cast<const std::vector<Element>*>(storage),
                                     type.descriptor, registry);
            });
            return;
        case BindingTypeKind::Map:
            VisitScalarKind(type.elementKind, [&](auto tag) {
                using Element = typename decltype(tag)::type;
                internal::WriteValue(
                    status, target,
                    *static_cast<const std::unordered_map<std::string, Element>*>(storage),
                    type.descriptor, registry);
            });
            return;
        default:
            VisitScalarKind(type.kind, [&](auto tag) {
                using Scalar = typename decltype(tag)::type;
                internal::WriteValue(status, target, *static_cast<const Scalar*>(storage),
                                     type.descriptor, registry);
            });
            return;
    }
}

// Converts one field with the built-in conversions, reading; records are read by the caller
// (RecordFromProperty), so this never recurses.
BROX_OUT_OF_LINE void ReadBuiltinField(BindingResult& result, const BindingFieldDescriptor& field,
                                       void* storage, const BindingProperty& input,
                                       const BindingTypeRegistry* registry, std::uint32_t context) {
    const BindingTypeIdentifier& type = field.type;
    // The path is the field's own name, not a chain from the outermost record, so an error deep
    // inside nested records names just the innermost field.
    const char* path = field.name.c_str();
    switch (type.kind) {
        case BindingTypeKind::Enum:
            // ToEnum returns 0 when it fails, and that 0 is stored as well. The field's former
            // value is therefore lost on an error, and only the result tells this 0 from a
            // converted one.
            internal::StoreEnumNumber(storage, type.descriptor->nativeSize,
                                      ToEnum(result, input, path, type.descriptor));
            return;
        case BindingTypeKind::Vector:
            VisitScalarKind(type.elementKind, [&](auto tag) {
                using Element = typename decltype(tag)::type;
                internal::ReadValue(result, *static_cast<std::vector<Element>*>(storage), input,
                                    path, type.descriptor, registry, context);
            });
            return;
        case BindingTypeKind::Map:
            VisitScalarKind(type.elementKind, [&](auto tag) {
                using Element = typename decltype(tag)::type;
                internal::ReadValue(
                    result, *static_cast<std::unordered_map<std::string, Element>*>(storage), input,
                    path, type.descriptor, registry, context);
            });
            return;
        default:
            VisitScalarKind(type.kind, [&](auto tag) {
                using Scalar = typename decltype(tag)::type;
                internal::ReadValue(result, *static_cast<Scalar*>(storage), input, path,
                                    type.descriptor, registry, context);
            });
            return;
    }
}

// Converts one field into `target`, by the built-in conversions or the field's converter.
// Inlined into WriteRecord and WriteOmittable; its record case is the walk's recursion.
inline void WriteField(BindingResult& status, BindingProperty& target,
                       const BindingFieldDescriptor& field, const void* storage,
                       const BindingTypeRegistry* registry) {
    if (IsBuiltin(field, false)) {
        // Records are split off here, not in WriteBuiltinField, so that the recursion passes
        // through no extra frame.
        if (field.type.kind == BindingTypeKind::Struct) {
            internal::WriteRecord(status, target, storage, field.type.descriptor, registry);
        } else {
            WriteBuiltinField(status, target, field, storage, registry);
        }
    } else if (field.converter != nullptr) {
        field.converter->WriteInto(status, target, storage, field.type.descriptor, registry);
    } else {
        ReportUnregisteredOut(status);
    }
}

// A field flagged OmitIfDefault: converted on its own, and its member made only when the
// converted value is not a default one.
BROX_OUT_OF_LINE void WriteOmittable(BindingResult& status, BindingProperty& target,
                                     const BindingFieldDescriptor& field, const void* storage,
                                     const BindingTypeRegistry* registry) {
    BindingResult converted;
    WriteField(converted, converted.Value(), field, storage, registry);
    status.Update(converted);
    status.IfSucceeded([&] {
        if (!converted.IsDefault()) {
            target.Member(field.name) = std::move(converted.Value());
        }
    });
}

// Reads one field of a record from its member, by the built-in conversions or the field's
// converter. Inlined into RecordFromProperty; its record case is the walk's recursion.
inline void ReadField(BindingResult& result, void* storage, const BindingProperty& member,
                      const char* path, const BindingTypeDescriptor& descriptor,
                      const BindingFieldDescriptor& field, const BindingTypeRegistry* registry,
                      std::uint32_t context) {
    if (member.IsEmpty()) {
        if ((field.flags & Required) != 0) {
            ReportRequiredField(result, path, descriptor, field);
        }
        return;
    }
    if (IsBuiltin(field, true)) {
        if (field.type.kind == BindingTypeKind::Struct) {
            RecordFromProperty(registry, result, storage, member, field.name.c_str(),
                               field.type.descriptor, context);
        } else {
            ReadBuiltinField(result, field, storage, member, registry, context);
        }
    } else if (field.converter != nullptr) {
        field.converter->FromProperty(result, storage, member, field.name.c_str(),
                                      field.type.descriptor, registry, context);
    } else {
        ReportUnregisteredIn(result, field.name.c_str());
    }
}

}  // namespace

namespace internal {

// Size picks the widest integer that fits, so 8 and above read eight bytes, 4 to 7 four, 2 and 3
// two, and anything less one. The bytes are copied with memcpy, which needs neither alignment nor
// a matching type. Narrow values are sign-extended: the single byte 0xFF loads as -1.
std::int32_t LoadEnumNumber(const void* native, std::uint32_t size) noexcept {
    if (size >= 8) {
        std::int64_t value;
        std::memcpy(&value, native, sizeof(value));
        // Keeps the low 32 bits, as the property side holds enumeration numbers as 32-bit values:
        // 4294967301 (2^32 + 5) becomes 5.
        return static_cast<std::int32_t>(value);
    }
    if (size >= 4) {
        std::int32_t value;
        std::memcpy(&value, native, sizeof(value));
        return value;
    }
    if (size >= 2) {
        std::int16_t value;
        std::memcpy(&value, native, sizeof(value));
        return value;
    }
    std::int8_t value;
    std::memcpy(&value, native, sizeof(value));
    return value;
}

// Uses the same size thresholds as LoadEnumNumber, and the two must stay in step for a number to
// survive a round trip.
void StoreEnumNumber(void* native, std::uint32_t size, std::int32_t number) noexcept {
    if (size >= 8) {
        // Widened first so that all eight bytes are written. Copying just four would leave half of
        // the native value stale, and -1 needs its sign carried into the upper half.
        const std::int64_t value = number;
        std::memcpy(native, &value, sizeof(value));
    } else if (size >= 4) {
        std::memcpy(native, &number, sizeof(number));
    } else if (size >= 2) {
        const auto value = static_cast<std::int16_t>(number);
        std::memcpy(native, &value, sizeof(value));
    } else {
        // Only the low byte is kept, so the number has to fit the native size: 300 would be stored
        // as 44.
        const auto value = static_cast<std::int8_t>(number);
        std::memcpy(native, &value, sizeof(value));
    }
}

BROX_OUT_OF_LINE void ReportRequired(BindingResult& result, const char* path) {
    // Used where no record descriptor is at hand, so the message has the path alone, unlike
    // ReportRequiredField.
    result.SetError(Format(Messages::kValueRequired, path));
}

BROX_OUT_OF_LINE void ReportVectorNotCollection(BindingResult& result, const char* path) {
    result.SetError(Format(Messages::kVectorNotCollection, path));
}

BROX_OUT_OF_LINE void ReportMapNotStructure(BindingResult& result, const char* path) {
    result.SetError(Format(Messages::kMapNotStructure, path));
}

void WriteRecord(BindingResult& status, BindingProperty& target, const void* record,
                 const BindingTypeDescriptor* descriptor, const BindingTypeRegistry* registry) {
    if (descriptor == nullptr) {
        ReportUnregisteredOut(status);
        return;
    }
    const NestingLevel level;
    if (!level.Within()) {
        ReportNestedTooDeepOut(status);
        return;
    }
    target.Clear();
    target.MakeStructure();
    const auto* base = static_cast<const unsigned char*>(record);
    for (const BindingFieldDescriptor& field : descriptor->fields) {
        const void* storage = base + field.offset;
        status.IfSucceeded([&] {
            if ((field.flags & OmitIfDefault) != 0) {
                WriteOmittable(status, target, field, storage, registry);
            } else {
                WriteField(status, target.Member(field.name), field, storage, registry);
            }
        });
    }
}

}  // namespace internal

void RecordToProperty(const BindingTypeRegistry* registry, BindingResult& result,
                      const void* record, const BindingTypeDescriptor* descriptor) {
    // Clears any error left from an earlier use; without this, WriteRecord would stop before the
    // first field. RecordFromProperty does the opposite and respects an error already present,
    // because it also serves as the nested step of a larger read.
    result.Reset();
    internal::WriteRecord(result, result.Value(), record, descriptor, registry);
}

void RecordFromProperty(const BindingTypeRegistry* registry, BindingResult& result, void* record,
                        const BindingProperty& input, const char* path,
                        const BindingTypeDescriptor* descriptor, std::uint32_t context) {
    result.IfSucceeded([&] {
        if (descriptor == nullptr) {
            ReportUnregisteredIn(result, path);
            return;
        }
        if (input.Kind() != BindingPropertyKind::Structure) {
            ReportNotStructure(result, path, *descriptor);
            return;
        }
        const NestingLevel level;
        if (!level.Within()) {
            ReportNestedTooDeepIn(result, path);
            return;
        }
        auto* base = static_cast<unsigned char*>(record);
        for (const BindingFieldDescriptor& field : descriptor->fields) {
            result.IfSucceeded([&] {
                ReadField(result, base + field.offset, input.FindMember(field.name), path,
                          *descriptor, field, registry, context);
            });
        }
    });
}

void EnumToProperty(BindingResult& result, const void* native,
                    const BindingTypeDescriptor* descriptor) {
    result.Reset();
    // The descriptor is indispensable here: it supplies the native size for loading and the
    // identity stored with the number.
    if (descriptor == nullptr) {
        result.SetError(Messages::kUnregisteredStructureOut);
        return;
    }
    result.SetEnum(internal::LoadEnumNumber(native, descriptor->nativeSize), descriptor->identity);
}

std::int32_t ToEnum(BindingResult& result, const BindingProperty& input, const char* path,
                    const BindingTypeDescriptor* descriptor) {
    return result.IfSucceeded([&]() -> std::int32_t {
        const char* enumName = descriptor != nullptr ? descriptor->name.c_str() : "";
        auto declared = [descriptor](std::int64_t number) {
            return number >= std::numeric_limits<std::int32_t>::min() &&
                   number <= std::numeric_limits<std::int32_t>::max() &&
                   BindingTypeRegistry::IsEnumValue(descriptor, number);
        };
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                internal::ReportRequired(result, path);
                return 0;
            case BindingPropertyKind::Signed: {
                const std::int64_t number = input.GetSigned();
                if (declared(number)) {
                    return static_cast<std::int32_t>(number);
                }
                result.SetError(Format(Messages::kInvalidEnumValue, number, enumName, path));
                return 0;
            }
            case BindingPropertyKind::Unsigned: {
                const std::uint64_t number = input.GetUnsigned();
                if (number <=
                        static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) &&
                    declared(static_cast<std::int64_t>(number))) {
                    return static_cast<std::int32_t>(number);
                }
                result.SetError(Format(Messages::kInvalidEnumValue, number, enumName, path));
                return 0;
            }
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                if (descriptor != nullptr) {
                    if (auto found = descriptor->values.find(text);
                        found != descriptor->values.end()) {
                        return found->second.number;
                    }
                }
                // A numeric text names the value of that number; any message of the number reading
                // is replaced by the enumeration's own.
                BindingResult number;
                const std::int64_t parsed =
                    ToSigned(number, input, path, std::numeric_limits<std::int32_t>::min(),
                             std::numeric_limits<std::int32_t>::max(), enumName);
                if (number.Succeeded() && declared(parsed)) {
                    return static_cast<std::int32_t>(parsed);
                }
                result.SetError(Format(Messages::kInvalidEnumValue, text, enumName, path));
                return 0;
            }
            case BindingPropertyKind::Enum: {
                const std::int32_t number = input.GetEnum().number;
                if (declared(number)) {
                    return number;
                }
                result.SetError(Format(Messages::kInvalidEnumValue, number, enumName, path));
                return 0;
            }
            default:
                result.SetError(Format(Messages::kEnumInvalidType, path, input.KindName()));
                return 0;
        }
    });
}

}  // namespace Brox
