// BindingProperty: the dynamic value of the binding layer (BindingResult, the value with a
// success flag that conversions and parses return, is in binding/binding_result.h).
//
// Kinds. A value is one of (BindingPropertyKind, names from BindingPropertyKindName):
//   empty      "empty"      nothing (a new value, a cleared value, null in JSON)
//   bool       "bool"       a boolean
//   signed     "signed"     a signed 64-bit integer (32-bit inputs are sign-extended)
//   unsigned   "unsigned"   an unsigned 64-bit integer (32-bit inputs are zero-extended)
//   float      "float"      a 64-bit floating-point number (32-bit inputs are widened)
//   string     "string"     an interned, NUL-terminated text (no embedded NUL)
//   blob       "blob"       a vector of bytes
//   enum       "enum"       a BindingEnumRecord: a number and the enumeration's TypeIdentity
//   collection "collection" elements (values) in insertion order
//   structure  "structure"  members (name → value), ordered by name in unsigned byte order
//                           ("B" < "a" < "b"; a name that begins another comes first)
// A value changes kind only through a setter, MakeCollection, MakeStructure, Member, Element,
// Clear, copy or move. Member() on a non-structure and Element() on a non-collection discard
// the previous contents.
//
// Trees and ownership. A default-constructed value is an empty root. A root owns the tree's
// BindingPropertyHeap (binding/property_heap.h), created by the first operation that needs
// storage (setting the empty string does not) and destroyed with the root; every element and
// member of the tree is a value inside the tree that draws its storage from that heap and owns
// none. Headers, member nodes, enum records and string entries are heap cells; element arrays
// and blob bytes are general memory (counting allocator). The root must outlive every reference
// into its tree. References to elements go stale when their collection grows (Element,
// AppendElement, Reserve move the elements); references to members stay valid until the member
// or its structure is removed.
//
// Copying and moving (the places that copy trees are named here; keep them off hot paths):
//   - copy construction makes a new root holding a deep copy;
//   - copy assignment deep-copies the source (of any tree) into this value's tree, releasing the
//     previous contents afterwards (so `root = root.Member("a")` is safe);
//   - move between two roots exchanges contents and heaps, then clears the source: cheap and
//     cannot fail;
//   - any other move (either side inside a tree) deep-copies and then clears the source; it may
//     throw std::bad_alloc, which is why the move operations are not noexcept: a
//     std::vector<BindingProperty> copies its elements when it grows, so reserve it first.
// Clearing, destroying and copying are iterative: trees may be nested a million levels deep.
// Destroying a root frees only the tree's general memory (element arrays, blob bytes; none at
// all when the tree has no collection or blob) and then its heap, which gives back every page
// at once; Clear() releases every cell into the heap, which stays.
//
// Lookups. ElementAt and FindMember never fail and never change the value: they return the
// element or member, or a reference to the process-wide shared empty value (SharedEmpty()),
// which is const. Element and Member create what is missing.
//
// Failures. Reserve (and Element) beyond kMaxElements raise std::length_error; memory
// exhaustion raises std::bad_alloc. Nothing else fails; conversion failures are values in a
// BindingResult.
//
// Threading: no locks. A tree (a root and every value in it) is used by one thread at a time;
// different trees may be used on different threads at once.
//
//   Brox::BindingProperty root;
//   root.Member("name").SetString("Ann");
//   root.Member("scores").Element(2).SetSigned(7);    // a collection of three; two empty
//   root.FindMember("name").GetString();             // "Ann"
//   root.FindMember("missing").IsEmpty();            // true (the shared empty value)
//   for (const auto& [name, value] : root.Members()) { /* "name", then "scores" */ }
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/property_heap.h"
#include "binding/type_identity.h"

namespace Brox {

// The kind of a dynamic value, one byte.
enum class BindingPropertyKind : std::uint8_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,
    Blob = 6,
    Enum = 7,
    Collection = 8,
    Structure = 9,
};

// "empty", "bool", "signed", "unsigned", "float", "string", "blob", "enum", "collection",
// "structure"; the empty text for any other kind byte.
const char* BindingPropertyKindName(BindingPropertyKind kind) noexcept;

// An enumeration value: its number and the enumeration's type identity (through which the
// registry finds the enumeration's descriptor and the number's name). `type` is not owned.
struct BindingEnumRecord {
    std::int32_t number = 0;
    const TypeIdentity* type = nullptr;

    friend bool operator==(const BindingEnumRecord&, const BindingEnumRecord&) = default;
};

// The byte vector of blob values.
using BindingBlob = std::vector<std::uint8_t>;

class BindingProperty;
struct BindingMemberName;

namespace internal {
// The header of a collection (a heap cell): its links on the heap's list of collections (the
// next link queues it instead while its tree is released) and the element array, in general
// memory.
struct CollectionHeader : OwnerLinks {
    BindingProperty* begin = nullptr;
    BindingProperty* end = nullptr;
    BindingProperty* capacity = nullptr;
};
struct StructureHeader;
struct PropertyAccess;
// Tag of the constructor of values inside a tree.
struct TreeValueTag {};
// The member map of structures with its iterators and ranges, and the member order
// (binding/internal/member_map.h).
template <bool IsConst>
class MemberIterator;
template <typename Iterator>
class MemberRange;
inline int CompareNames(std::string_view a, std::string_view b) noexcept;
}  // namespace internal

// A structure member: its name and its value.
using BindingMember = std::pair<const BindingMemberName, BindingProperty>;

// The members of a structure, in name order: `for (auto& [name, value] : property.Members())`.
// Each range has begin() and end() (bidirectional iterators over BindingMember items), size()
// and empty(); a default-constructed range is empty. Through a BindingMemberRange values may be
// changed, names may not; a BindingConstMemberRange reads only.
using BindingMemberRange = internal::MemberRange<internal::MemberIterator<false>>;
using BindingConstMemberRange = internal::MemberRange<internal::MemberIterator<true>>;

class BindingProperty {
public:
    // The largest number of elements of a collection: 0x0FFFFFFF.
    static constexpr std::size_t kMaxElements = 0x0FFFFFFF;

    // ---- construction, copy, move, destruction ------------------------------------------

    // An empty root: owns its (not yet created) heap.
    constexpr BindingProperty() noexcept = default;
    // A new root holding a deep copy of `other` (of any tree).
    BindingProperty(const BindingProperty& other);
    // A new root. From a root: takes its contents and heap (the source ends an empty root
    // without heap). From a value inside a tree: a deep copy, then the source is cleared.
    BindingProperty(BindingProperty&& other);
    // Deep copy of `other` into this value's tree; the previous contents are released after
    // the copy is made. Self-assignment and assignment from a value inside this one are safe.
    BindingProperty& operator=(const BindingProperty& other);
    // Between two roots: exchange contents and heaps, then clear the source. Otherwise: deep
    // copy into this value's tree, then clear the source. Either way the source ends empty.
    BindingProperty& operator=(BindingProperty&& other);
    // A root destroys its tree and its heap; a value inside a tree releases its contents.
    ~BindingProperty() {
        if (ownsHeap_ != 0 || kind_ != BindingPropertyKind::Empty) {
            Destroy();
        }
    }

    // A value inside the tree of `heap` (owns heap 0). For container code; values made this
    // way must be cleared before their heap goes away.
    BindingProperty(internal::TreeValueTag, BindingPropertyHeap* heap) noexcept
        : heap_(heap), ownsHeap_(0) {}

    // Releases the contents into the heap and makes the value empty. The heap (and whether the
    // value owns it) stays.
    void Clear() noexcept {
        if (kind_ != BindingPropertyKind::Empty) {
            ReleaseContents();
        }
    }

    // ---- setters (each replaces the previous contents) -----------------------------------

    void SetBool(bool value) noexcept {
        Clear();
        payload_.bits = 0;
        payload_.boolean = value;
        kind_ = BindingPropertyKind::Bool;
    }
    // 32-bit arguments widen at the call: signed ones sign-extended, unsigned ones zero-extended.
    void SetSigned(std::int64_t value) noexcept {
        Clear();
        payload_.signedValue = value;
        kind_ = BindingPropertyKind::Signed;
    }
    void SetUnsigned(std::uint64_t value) noexcept {
        Clear();
        payload_.unsignedValue = value;
        kind_ = BindingPropertyKind::Unsigned;
    }
    // A 32-bit float argument is widened exactly.
    void SetFloat(double value) noexcept {
        Clear();
        payload_.floatValue = value;
        kind_ = BindingPropertyKind::Float;
    }
    // The text up to its first NUL is interned in the tree's heap. The empty text (or a null
    // pointer) becomes the shared empty entry and creates no heap. The text may belong to this
    // tree, even to this value.
    void SetString(const char* text);
    void SetString(std::string_view text);
    // The text of `name`, an entry of this tree (a member's name, or from Heap()->Intern): one
    // more reference on it, no hashing or copying.
    void SetString(BindingMemberName name) noexcept;
    // Copies the bytes.
    void SetBlob(const BindingBlob& bytes);
    void SetBlob(const std::uint8_t* data, std::size_t size);
    // Takes over the vector's storage; `bytes` is left empty.
    void SetBlob(BindingBlob&& bytes);
    void SetEnum(const BindingEnumRecord& record);
    void SetEnum(std::int32_t number, const TypeIdentity* type) { SetEnum({number, type}); }

    // ---- containers ------------------------------------------------------------------------

    // A collection is left unchanged; any other value is cleared and becomes an empty one.
    BindingProperty& MakeCollection();
    // A structure is left unchanged; any other value is cleared and becomes an empty one.
    BindingProperty& MakeStructure();
    // On a collection: room for `count` elements (std::length_error above kMaxElements). On
    // other kinds: nothing.
    void Reserve(std::size_t count);

    // MakeCollection, then appends empty elements until `index` exists; returns the element.
    // std::length_error when index >= kMaxElements.
    BindingProperty& Element(std::size_t index) {
        if (kind_ == BindingPropertyKind::Collection &&
            index <
                static_cast<std::size_t>(payload_.collection->end - payload_.collection->begin)) {
            return payload_.collection->begin[index];
        }
        return ElementSlow(index);
    }
    // MakeCollection, then appends one empty element and returns it.
    BindingProperty& AppendElement();  // defined below the class
    // The element if this is a collection and index < Size(), else SharedEmpty().
    const BindingProperty& ElementAt(std::size_t index) const noexcept {
        if (kind_ == BindingPropertyKind::Collection &&
            index <
                static_cast<std::size_t>(payload_.collection->end - payload_.collection->begin)) {
            return payload_.collection->begin[index];
        }
        return SharedEmpty();
    }
    // The elements of a collection in order (empty for other kinds). The span goes stale when
    // the collection grows.
    std::span<BindingProperty> Elements() noexcept;
    std::span<const BindingProperty> Elements() const noexcept;

    // MakeStructure, then the member `name` (up to its first NUL), inserted empty if absent.
    // The name may belong to this tree, even to this value. A null pointer is the empty name.
    BindingProperty& Member(std::string_view name);
    BindingProperty& Member(const char* name);
    // The member named by the text of the string value `name` (another kind names the empty
    // name). A name of this tree is taken as its entry: no hashing, no comparison of the whole
    // text and one more reference instead of a look-up in the string table, so a long name
    // used many times costs its length once. A name of another tree is interned with its
    // stored hash.
    BindingProperty& Member(const BindingProperty& name);
    // The member `name`, an entry of this tree (a member's name, or from Heap()->Intern), as
    // Member(const BindingProperty&) takes a name of this tree.
    BindingProperty& MemberNamed(BindingMemberName name);
    // The member if this is a structure that has it, else SharedEmpty(). Does not allocate.
    const BindingProperty& FindMember(std::string_view name) const noexcept;
    const BindingProperty& FindMember(const char* name) const noexcept;
    // As FindMember(name's text); a name of this tree is matched by its entry.
    const BindingProperty& FindMember(const BindingProperty& name) const noexcept;
    // As FindMember, for `name` an entry of this tree: matched by the entry.
    const BindingProperty& FindMemberNamed(BindingMemberName name) const noexcept;
    bool HasMember(std::string_view name) const noexcept;
    // Removes a member of a structure with its value; false when there is none.
    bool RemoveMember(std::string_view name) noexcept;
    // The members of a structure in name order (empty for other kinds); each item is a
    // BindingMember.
    BindingMemberRange Members() noexcept;
    BindingConstMemberRange Members() const noexcept;

    // ---- queries ---------------------------------------------------------------------------

    BindingPropertyKind Kind() const noexcept { return kind_; }
    const char* KindName() const noexcept { return BindingPropertyKindName(kind_); }
    bool IsEmpty() const noexcept { return kind_ == BindingPropertyKind::Empty; }
    // 0 for empty; bytes of a string or blob; elements of a collection; members of a
    // structure; 1 for bool, signed, unsigned, float and enum.
    std::size_t Size() const noexcept;
    // bool: its value; signed, unsigned: not 0; float: not equal to 0.0; string: exactly "true"
    // or "1"; blob, collection, structure: not empty; enum: number not 0; empty: false.
    bool IsTrue() const noexcept;
    // empty: true; bool: false; signed, unsigned: 0; float: equal to 0.0 (so -0.0 too, NaN
    // not); enum: number 0; string, blob, collection, structure: Size() 0; unknown kinds: true.
    bool IsDefault() const noexcept;
    // 1 for a root, 0 for a value inside a tree.
    bool OwnsHeap() const noexcept { return ownsHeap_ != 0; }
    // The tree's heap, or null while nothing needed one.
    BindingPropertyHeap* Heap() const noexcept { return heap_; }

    // ---- typed getters: the payload when the kind matches exactly, else the default --------

    bool GetBool(bool defaultValue = false) const noexcept {
        return kind_ == BindingPropertyKind::Bool ? payload_.boolean : defaultValue;
    }
    std::int64_t GetSigned(std::int64_t defaultValue = 0) const noexcept {
        return kind_ == BindingPropertyKind::Signed ? payload_.signedValue : defaultValue;
    }
    std::uint64_t GetUnsigned(std::uint64_t defaultValue = 0) const noexcept {
        return kind_ == BindingPropertyKind::Unsigned ? payload_.unsignedValue : defaultValue;
    }
    double GetFloat(double defaultValue = 0.0) const noexcept {
        return kind_ == BindingPropertyKind::Float ? payload_.floatValue : defaultValue;
    }
    // The interned entry of a string (never null for a string).
    const BindingStringEntry* GetStringEntry(
        const BindingStringEntry* defaultValue = nullptr) const noexcept {
        return kind_ == BindingPropertyKind::String ? payload_.string : defaultValue;
    }
    // The NUL-terminated text of a string; valid while the string value is unchanged.
    const char* GetString(const char* defaultValue = "") const noexcept {
        return kind_ == BindingPropertyKind::String ? payload_.string->Text() : defaultValue;
    }
    std::string_view GetStringView(std::string_view defaultValue = {}) const noexcept {
        return kind_ == BindingPropertyKind::String ? payload_.string->View() : defaultValue;
    }
    const BindingBlob& GetBlob(const BindingBlob& defaultValue = EmptyBlob()) const noexcept;
    BindingEnumRecord GetEnum(const BindingEnumRecord& defaultValue = {}) const noexcept;

    // The process-wide empty value that lookups return when they find nothing.
    static const BindingProperty& SharedEmpty() noexcept;
    // A process-wide empty byte vector (the default of GetBlob).
    static const BindingBlob& EmptyBlob() noexcept;

private:
    friend struct internal::PropertyAccess;
    friend class BindingResult;

    union Payload {
        bool boolean;
        std::int64_t signedValue;
        std::uint64_t unsignedValue;
        double floatValue;
        const BindingStringEntry* string;
        BindingBlob* blob;
        BindingEnumRecord* enumRecord;
        internal::CollectionHeader* collection;
        internal::StructureHeader* structure;
        std::uint64_t bits;
    };

    BindingPropertyHeap& EnsureHeap() { return heap_ != nullptr ? *heap_ : CreateHeap(); }
    BindingPropertyHeap& CreateHeap();
    void SetStringEntry(const BindingStringEntry* entry) noexcept {
        Clear();
        payload_.bits = 0;
        payload_.string = entry;
        kind_ = BindingPropertyKind::String;
    }
    // Finds or inserts the member `name` (hashed: `hash`) of this structure. `known`: this
    // tree's entry of the name, or null.
    BindingProperty& InsertMember(std::string_view name, std::uint32_t hash,
                                  const BindingStringEntry* known);
    BindingProperty& InsertKnownMember(const BindingStringEntry* entry);
    void GrowTo(std::size_t count);
    void ReleaseContents() noexcept;
    void Destroy() noexcept;
    BindingProperty& ElementSlow(std::size_t index);
    BindingProperty& AppendElementSlow();

    Payload payload_{.bits = 0};
    BindingPropertyHeap* heap_ = nullptr;
    BindingPropertyKind kind_ = BindingPropertyKind::Empty;
    std::uint8_t ownsHeap_ = 1;
};

#if defined(__i386__) || defined(_M_IX86)
static_assert(sizeof(void*) == 4, "the i386 build must have 4-byte pointers");
static_assert(sizeof(BindingProperty) == 16, "a value is 16 bytes on the target");
#endif

inline BindingProperty& BindingProperty::AppendElement() {
    if (kind_ == BindingPropertyKind::Collection) {
        internal::CollectionHeader& header = *payload_.collection;
        if (header.end != header.capacity) {
            BindingProperty* element = ::new (static_cast<void*>(header.end))
                BindingProperty(internal::TreeValueTag{}, heap_);
            ++header.end;
            return *element;
        }
    }
    return AppendElementSlow();
}

// The name of a structure member: the tree's interned entry of the name.
struct BindingMemberName {
    const BindingStringEntry* entry;

    const char* Text() const noexcept { return entry->Text(); }
    std::string_view View() const noexcept { return entry->View(); }
};

// Member order: unsigned byte order of the names, like strcmp. Also compares with plain texts,
// so lookups borrow the caller's text.
struct BindingMemberOrder {
    using is_transparent = void;
    bool operator()(const BindingMemberName& a, const BindingMemberName& b) const noexcept {
        return internal::CompareNames(a.View(), b.View()) < 0;
    }
    bool operator()(const BindingMemberName& a, std::string_view b) const noexcept {
        return internal::CompareNames(a.View(), b) < 0;
    }
    bool operator()(std::string_view a, const BindingMemberName& b) const noexcept {
        return internal::CompareNames(a, b.View()) < 0;
    }
};

}  // namespace Brox

// The member map, its iterators and ranges, and the member order's comparison.
#include "binding/internal/member_map.h"
